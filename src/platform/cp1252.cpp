/*
 * Converts between Windows-1252 bytes and Unicode text in UTF-8 and UTF-16, and between UTF-8 and
 * UTF-16 directly. Every Windows-1252 path goes through decode_byte or encode_char, and both use
 * the kHigh table for 0x80 to 0x9F. An Undefined policy chooses what happens to the five undefined
 * bytes and to characters without a byte. kRoundTrip keeps them, kReplace substitutes, and kRefuse
 * raises error 5. next_utf8 and next_utf16 read one code point and advance the index; put_utf8
 * writes one.
 */
#include "platform/cp1252.h"

#include <array>
#include <cstdint>
#include <cstdio>

#include "platform/error.h"

namespace tktsrv::cp1252 {
namespace {

constexpr std::int32_t kInvalidCall = 5;  // "Invalid procedure call or argument"

// 0x80..0x9F, where Windows-1252 differs from Latin-1; 0 marks the five
// undefined codes.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The message carries the offending value as four or more hex digits and is raised as error
// kInvalidCall.
[[noreturn]] void refuse(const char* what, unsigned value) {
    char buf[120];
    std::snprintf(buf, sizeof buf,
                  "Invalid procedure call or argument: %s %04X has no Windows-1252 character", what,
                  value);
    throw Error(kInvalidCall, buf);
}

char32_t decode_byte(unsigned char c, Undefined policy) {
    // Below 0x80 and from 0xA0 on, the byte value is the code point itself, as in Latin-1.
    if (c < 0x80 || c >= 0xA0)
        return c;
    char16_t u = kHigh[c - 0x80];
    if (u != 0)
        return u;
    switch (policy) {
        // kRoundTrip returns the undefined byte as the C1 control of the same value, which
        // encode_char turns back into that byte.
        case Undefined::kRoundTrip:
            return c;
        case Undefined::kReplace:
            return 0xFFFD;
        case Undefined::kRefuse:
            break;
    }
    // refuse is noreturn, so the function needs no return after this.
    refuse("byte", c);
}

char encode_char(char32_t c, Undefined policy) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    // A linear search over the 32 entries, skipping the zeros that mark undefined bytes.
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] != 0 && kHigh[i] == c)
            return static_cast<char>(0x80 + i);
    }
    // Only a C1 code point whose byte is undefined goes back to that byte; one whose byte has a
    // defined character gives '?' or raises, even under kRoundTrip.
    bool undefined_control = c >= 0x80 && c < 0xA0 && kHigh[c - 0x80] == 0;
    if (undefined_control && policy == Undefined::kRoundTrip)
        return static_cast<char>(c);
    if (policy == Undefined::kRefuse)
        refuse("character U+", static_cast<unsigned>(c));
    return '?';
}

// Uses one to four bytes depending on the range; U+00E9 gives 0xC3 0xA9, since 0xE9 >> 6 is 3 and
// 0xE9 & 0x3F is 0x29.
void put_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at i and moves past it; nothing when malformed
// (overlong forms and surrogates included), leaving i where it was.
std::optional<char32_t> next_utf8(std::string_view s, std::size_t& i) {
    auto b0 = static_cast<unsigned char>(s[i]);
    // 110xxxxx starts a two-byte form, 1110xxxx a three-byte one, and 11110xxx a four-byte one; a
    // continuation byte or anything from 0xF8 up gives -1.
    int extra = b0 < 0x80 ? 0 : (b0 >> 5) == 6 ? 1 : (b0 >> 4) == 14 ? 2 : (b0 >> 3) == 30 ? 3 : -1;
    // Rejects a sequence that would run past the end of s.
    if (extra < 0 || s.size() - i <= static_cast<std::size_t>(extra))
        return std::nullopt;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // extra bytes.
    char32_t c = extra == 0 ? b0 : (b0 & (0x3F >> extra));
    for (int k = 1; k <= extra; ++k) {
        auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        c = (c << 6) | (b & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms such as C0 80, which would decode to 0 (below kMin[1]), as well as
    // values above U+10FFFF and surrogates.
    if (c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
    return c;
}

// One UTF-16 character at i (a surrogate pair joined), moving past it.
char32_t next_utf16(std::u16string_view s, std::size_t& i) {
    char32_t c = s[i++];
    // A high surrogate followed by a low one is joined; a lone surrogate of either kind is
    // returned as it is.
    if (c >= 0xD800 && c <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF)
        c = 0x10000 + ((c - 0xD800) << 10) + (s[i++] - 0xDC00);
    return c;
}

}  // namespace

std::string to_utf8(std::string_view cp1252, Undefined policy) {
    std::string out;
    out.reserve(cp1252.size());
    for (char ch : cp1252) put_utf8(out, decode_byte(static_cast<unsigned char>(ch), policy));
    return out;
}

std::u16string to_utf16(std::string_view cp1252, Undefined policy) {
    std::u16string out;
    out.reserve(cp1252.size());
    // decode_byte never yields more than U+FFFD here, so every result fits in one char16_t.
    for (char ch : cp1252)
        out += static_cast<char16_t>(decode_byte(static_cast<unsigned char>(ch), policy));
    return out;
}

std::string from_utf8(std::string_view utf8, Undefined policy) {
    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = next_utf8(utf8, i);
        if (c) {
            out += encode_char(*c, policy);
            continue;
        }
        // A malformed byte is refused, or else replaced by one '?'. i then moves by a single byte,
        // so decoding picks up again at the next byte.
        if (policy == Undefined::kRefuse)
            refuse("malformed UTF-8 byte", static_cast<unsigned char>(utf8[i]));
        out += '?';
        ++i;
    }
    return out;
}

std::string from_utf16(std::u16string_view utf16, Undefined policy) {
    std::string out;
    out.reserve(utf16.size());
    std::size_t i = 0;
    while (i < utf16.size()) out += encode_char(next_utf16(utf16, i), policy);
    return out;
}

// Strict: any malformed sequence makes the whole result empty (nullopt) rather than replacing it.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8) {
    std::u16string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        auto c = next_utf8(utf8, i);
        if (!c)
            return std::nullopt;
        if (*c >= 0x10000) {
            // U+1F600 gives v = 0xF600, so the high unit is 0xD800 + 0x3D = 0xD83D and the low
            // unit is 0xDC00 + 0x200 = 0xDE00.
            char32_t v = *c - 0x10000;
            out += static_cast<char16_t>(0xD800 + (v >> 10));
            out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
        } else {
            out += static_cast<char16_t>(*c);
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view utf16) {
    std::string out;
    std::size_t i = 0;
    while (i < utf16.size()) put_utf8(out, next_utf16(utf16, i));
    return out;
}

}  // namespace tktsrv::cp1252
