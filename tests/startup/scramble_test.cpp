#include "startup/scramble.h"

#include <gtest/gtest.h>

#include <set>

namespace tktsrv {
namespace {

std::string unscrambled(std::string v) {
    UNSCRAMBLE_TEXT(v);
    return v;
}

TEST(Scramble, EveryByteRoundTripsWithEveryMultiplier) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (int k = 1; k <= 9; ++k) {
        std::string v = scramble_with(all, k);
        EXPECT_EQ(unscrambled(v), all) << "k = " << k;
        EXPECT_EQ(unscrambled("\"" + v + "\""), all) << "quoted, k = " << k;
    }
}

TEST(Scramble, FormIsMultiplierThenTableEntriesTimesMultiplier) {
    const auto& T = kScrambleTable;
    EXPECT_EQ(scramble_with("abc", 1), "1," + std::to_string(T[97]) + "," + std::to_string(T[98]) +
                                           "," + std::to_string(T[99]) + ",");
    EXPECT_EQ(scramble_with("abc", 2), "2," + std::to_string(T[97] * 2) + "," +
                                           std::to_string(T[98] * 2) + "," +
                                           std::to_string(T[99] * 2) + ",");
    std::string empty;
    SCRAMBLE_TEXT(empty);
    EXPECT_EQ(empty, "");
}

TEST(Scramble, RandomMultiplierVariesAndAlwaysUnscrambles) {
    std::set<char> multipliers;
    for (int i = 0; i < 60; ++i) {
        std::string v = "\\\\MONITOR\\G";
        SCRAMBLE_TEXT(v);
        ASSERT_GE(v[0], '1');
        ASSERT_LE(v[0], '9');
        multipliers.insert(v[0]);
        EXPECT_EQ(unscrambled(v), "\\\\MONITOR\\G");
    }
    EXPECT_GT(multipliers.size(), 1u);
}

TEST(Scramble, DamagedValuesNeverFail) {
    const auto& T = kScrambleTable;
    const std::string a3 = std::to_string(T[static_cast<unsigned char>('A')] * 3);
    char zero_code = 0;  // the character whose table entry is 0
    for (int c = 0; c < 256; ++c)
        if (T[static_cast<std::size_t>(c)] == 0)
            zero_code = static_cast<char>(c);
    struct Case {
        std::string value, plain;
    } cases[] = {
        {"", ""},
        {"0,12,", ""},  // multiplier must be 1 to 9
        {"x,12,", ""},  // not a digit at all
        {"\"", ""},     // a lone quote
        {"3", ""},      // no numbers
        {"3," + a3 + ",", "A"},
        {"3,," + a3 + ",", std::string(1, zero_code) + "A"},  // an empty number reads as 0
        {"3,7," + a3 + ",", "A"},                             // 7 is not a multiple of 3: dropped
        {"3," + a3, ""},                                      // no comma after the last number
        {"3,99999999999999999999999," + a3 + ",", "A"},       // too large: dropped
        {"3," + std::to_string(256 * 3) + ",", ""},           // beyond the table
        {"3, " + a3 + " ,\r\n", "A"},                         // blanks and line ends are not digits
    };
    for (const auto& c : cases) EXPECT_EQ(unscrambled(c.value), c.plain) << c.value;
}

}  // namespace
}  // namespace tktsrv
