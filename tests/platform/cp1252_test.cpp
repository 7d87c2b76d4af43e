/*
 * Tests windows-1252 conversion to and from UTF-8 and UTF-16 under the three Undefined policies.
 * kRoundTrip keeps every byte, kReplace substitutes, and kRefuse throws Error.
 */
#include "platform/cp1252.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace tktsrv::cp1252 {
namespace {

constexpr unsigned char kUndefinedBytes[] = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

// All 256 byte values, the undefined ones included, survive a trip out and back through both
// encodings under kRoundTrip.
TEST(Cp1252, EveryByteComesBackUnderRoundTrip) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(from_utf8(to_utf8(all, Undefined::kRoundTrip), Undefined::kRoundTrip), all);
    EXPECT_EQ(from_utf16(to_utf16(all, Undefined::kRoundTrip), Undefined::kRoundTrip), all);
}

// kRoundTrip maps each undefined byte to the UTF-16 code unit of the same value and back. kReplace
// gives a fixed three-byte UTF-8 sequence one way and "?" the other. kRefuse throws, numbered 5
// here, even after valid text.
TEST(Cp1252, TheFiveUndefinedBytesPerPolicy) {
    for (unsigned char b : kUndefinedBytes) {
        std::string s(1, static_cast<char>(b));
        SCOPED_TRACE(static_cast<int>(b));
        EXPECT_EQ(to_utf16(s, Undefined::kRoundTrip), std::u16string(1, static_cast<char16_t>(b)));
        EXPECT_EQ(to_utf8(s, Undefined::kReplace), "\xEF\xBF\xBD");
        try {
            to_utf8("ok" + s, Undefined::kRefuse);
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 5);
        }
        // The C1 control coming back from Unicode.
        std::u16string c1(1, static_cast<char16_t>(b));
        EXPECT_EQ(from_utf16(c1, Undefined::kRoundTrip), s);
        EXPECT_EQ(from_utf16(c1, Undefined::kReplace), "?");
        EXPECT_THROW(from_utf16(c1, Undefined::kRefuse), Error);
    }
}

TEST(Cp1252, DefinedCharactersAreTheSameUnderEveryPolicy) {
    const std::string cp =
        "Nota de D\xE9"
        "bito \x80 \x93x\x94 \xF1";
    const std::string utf8 =
        "Nota de D\xC3\xA9"
        "bito \xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D \xC3\xB1";
    for (auto p : {Undefined::kRoundTrip, Undefined::kRefuse, Undefined::kReplace}) {
        EXPECT_EQ(to_utf8(cp, p), utf8);
        EXPECT_EQ(from_utf8(utf8, p), cp);
    }
}

TEST(Cp1252, WhatWindows1252CannotHold) {
    struct Case {
        const char* name;
        std::string utf8;
        std::string lenient;  // under kRoundTrip and kReplace
    };
    const Case cases[] = {
        {"cyrillic letter", "x\xD0\xBA", "x?"},
        {"character outside the basic plane", "\xF0\x9F\x98\x80y", "?y"},
        {"truncated sequence", "a\xC3", "a?"},
        {"overlong slash", "\xC0\xAF", "??"},
        {"encoded surrogate", "\xED\xA0\x80", "???"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(from_utf8(c.utf8, Undefined::kRoundTrip), c.lenient);
        EXPECT_EQ(from_utf8(c.utf8, Undefined::kReplace), c.lenient);
        EXPECT_THROW(from_utf8(c.utf8, Undefined::kRefuse), Error);
    }
    EXPECT_EQ(from_utf16(u"\U0001F600", Undefined::kReplace), "?");
}

// These converters take no policy: truncated UTF-8 gives an empty optional rather than a
// replacement, and characters beyond the basic plane pass through as surrogate pairs.
TEST(Cp1252, StrictUtf8ToUtf16) {
    EXPECT_EQ(utf8_to_utf16("\xE2\x82\xAC\xF0\x9F\x98\x80"), u"\u20AC\U0001F600");
    EXPECT_FALSE(utf8_to_utf16("\xC3").has_value());
    EXPECT_EQ(utf16_to_utf8(u"\u00F1\U0001F600"), "\xC3\xB1\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace tktsrv::cp1252
