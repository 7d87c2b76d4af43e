/*
 * Turns text into a comma-separated list of numbers and back. Each byte is replaced by its entry
 * in a fixed 256-entry substitution table, multiplied by a digit k from 1 to 9, and k is written
 * first. scramble_with encodes with a given k, and SCRAMBLE_TEXT draws k from a generator seeded
 * once. UNSCRAMBLE_TEXT reads k, divides each number back and looks the quotient up in the inverse
 * table. The compile-time permutation check is what makes that inverse exact.
 */
#include "startup/scramble.h"

#include <chrono>
#include <random>

namespace tktsrv {
namespace {

// clang-format off
constexpr std::array<std::uint8_t, 256> kTable = {
     46,  39, 167, 193,  95, 107,  64, 205, 243,  11,  58, 110, 172, 115,  71,  49,
    123,   2, 103,  93,  29,  87,  96, 165, 151,  77, 224, 220,  70,  55, 188, 139,
    159, 245,   0, 130, 153, 233, 132,  86,  50, 253,  26,  19, 179, 198, 111, 254,
    176,  90, 203,  10, 119, 222, 192,  91, 227,  28, 186, 210,   5, 162, 180, 213,
    184,  98, 169,  82, 120, 244, 249, 251, 232,  21, 236,  89,   6, 230,  33, 201,
    221, 202,  47,  83,  20, 149, 241, 150, 234,  14,  73, 190, 225,  56, 127,  84,
    118,  44,  30, 135,  79, 178, 171, 126, 106, 248, 134, 166,  78,  94, 136, 189,
    197,  69, 226, 207, 108, 116, 142, 173,  68, 161,  43, 252,  36, 211,  88, 228,
    101, 163,  24, 183,  16,  97,  38, 199,  52, 148, 209, 196,   3,  60, 145, 147,
     25,  15, 129, 246, 231, 158,   4, 128,  45, 229,  72,   9, 216, 223, 200, 239,
    104,   7, 206,  27, 160, 240,  65, 105,  17,  74,  81,  67,  80, 117, 218,  22,
     35,  57, 238, 109, 195, 242, 156, 250, 219,  66,  85, 247, 164, 155,   8,  75,
    152, 182,  42,  32, 214, 170,  63, 113, 181, 217, 138, 215,  61, 100,  18, 212,
    191,  76,  62, 140, 144,  53,   1, 175, 187, 143, 146,  40,  37, 124, 174, 204,
    131, 168, 208, 157, 177,  41,  23, 185,  92, 133, 194,  34, 237, 154, 102, 235,
     51,  59, 125, 122,  31, 255,  54,  48,  12, 121, 114, 137,  99, 112, 141,  13,
};
// clang-format on

constexpr bool is_permutation(const std::array<std::uint8_t, 256>& t) {
    // It stops at the first value seen twice. With 256 entries over 256 possible values, having no
    // repeat means every value appears exactly once.
    std::array<bool, 256> seen{};
    for (auto v : t) {
        if (seen[v])
            return false;
        seen[v] = true;
    }
    return true;
}
// An edited table that repeated a value would make two bytes scramble alike, and unscrambling
// could not tell them apart, so the build fails instead.
static_assert(is_permutation(kTable), "the scramble table must use each value once");

// The inverse table, built once: position of each value in T.
std::array<std::uint8_t, 256> make_inverse() {
    std::array<std::uint8_t, 256> inv{};
    // Since inv[kTable[i]] = i, inverse[kTable[c]] == c holds for every byte c.
    for (std::size_t i = 0; i < 256; ++i) inv[kTable[i]] = static_cast<std::uint8_t>(i);
    return inv;
}

// The generator is a function-local static, so it is seeded only on the first call. k stays in
// 1..9 so that it fits in the single leading digit UNSCRAMBLE_TEXT reads.
int draw_multiplier() {
    // Seeded from the clock as the original did, plus the device for two
    // calls in the same instant.
    static std::mt19937 gen(static_cast<std::uint32_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count() ^
        std::random_device{}()));
    return std::uniform_int_distribution<int>(1, 9)(gen);
}

}  // namespace

const std::array<std::uint8_t, 256> kScrambleTable = kTable;

std::string scramble_with(const std::string& text, int k) {
    // Empty text gives an empty result rather than "k,", and UNSCRAMBLE_TEXT maps empty back to
    // empty.
    if (text.empty())
        return {};
    std::string out = std::to_string(k) + ",";
    for (char ch : text) {
        // The unsigned char cast makes bytes above 127 index 128..255 instead of going negative. A
        // table entry of 100 with k = 3 writes "300,". The largest possible number is 255 * 9 =
        // 2295.
        out += std::to_string(kTable[static_cast<unsigned char>(ch)] * k);
        out += ',';
    }
    return out;
}

void SCRAMBLE_TEXT(std::string& text) {
    text = scramble_with(text, draw_multiplier());
}

void UNSCRAMBLE_TEXT(std::string& text) {
    // Built on the first call only.
    static const auto inverse = make_inverse();
    if (text.empty())
        return;
    std::string value = text;
    // Drops the first and last characters when the value starts with a quote, so "\"3,300,\""
    // becomes 3,300,. A lone quote becomes empty and is cleared below.
    if (value.front() == '"')
        value = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
    if (value.empty() || value[0] < '1' || value[0] > '9') {
        text.clear();
        return;
    }
    // k is never 0 here, so the modulus and division below are defined.
    const int k = value[0] - '0';
    std::string out;
    // Bounded so that a run of digits in a damaged value cannot overflow.
    constexpr std::uint32_t kCap = 1u << 20;
    std::uint32_t number = 0;
    for (std::size_t i = 1; i < value.size(); ++i) {
        char c = value[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + static_cast<std::uint32_t>(c - '0');
            if (number > kCap)
                number = kCap;
        } else if (c == ',') {
            // The comma right after the digit k ends no number and must not emit a character.
            if (i == 1)
                continue;
            // With k = 3, "300" gives 100, and inverse[100] is emitted. A number that k does not
            // divide, or whose quotient is 256 or more, is dropped. Any character other than a
            // digit or comma is skipped without resetting number, and digits after the last comma
            // never emit anything.
            if (number % static_cast<std::uint32_t>(k) == 0 &&
                number / static_cast<std::uint32_t>(k) < 256) {
                out += static_cast<char>(inverse[number / static_cast<std::uint32_t>(k)]);
            }
            number = 0;
        }
    }
    text = std::move(out);
}

}  // namespace tktsrv
