/*
 * Converts UTF-8 text to single-byte Windows-1252 by decoding one code point at a time. Code
 * points below 0x80 and from 0xA0 to 0xFF are written as the byte of the same value. Other code
 * points are looked up in kHigh, whose position k stands for byte 0x80+k. Anything that cannot be
 * decoded or has no code becomes one '?'.
 */
#include "printer/cp1252.h"

#include <array>
#include <cstdint>

namespace tktsrv::cp1252 {
namespace {

// 0x80..0x9F are where Windows-1252 differs from Latin-1; 0 marks an unused code.
constexpr std::array<std::uint16_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

// Works left to right and always moves forward at least one byte, so the loop ends on any input.
std::string from_utf8(std::string_view text) {
    std::string out;
    // Each input byte gives at most one output byte, so the output is never longer than the input
    // and this reservation is enough.
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0;
        // Reads the sequence length from the lead byte: below 0x80 is one byte, 110xxxxx two,
        // 1110xxxx three, 11110xxx four. A stray continuation byte or any other lead byte gives 0.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // An unknown lead byte, or a sequence cut short by the end of the text, emits '?' and
        // skips only that byte.
        if (len == 0 || i + len > text.size()) {
            out += '?';
            ++i;
            continue;
        }
        // Keeps the payload bits of the lead byte. For example, 0xC3 0xA9 starts with 0xC3 & 0x1F
        // = 3, and then (3 << 6) | (0xA9 & 0x3F) = 233 = 0xE9.
        cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            // Each continuation byte must have the form 10xxxxxx. One bad byte marks the whole
            // sequence bad, but the remaining bytes are still folded into cp.
            if ((cc >> 6) != 0x2) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // After a bad sequence only the lead byte is consumed, so the following bytes are read
        // again as possible lead bytes.
        i += ok ? len : 1;
        if (!ok) {
            out += '?';
            continue;
        }
        // The range 0x80 to 0x9F is left out here, so those C1 code points go to the table lookup.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += static_cast<char>(cp);
            continue;
        }
        char mapped = '?';
        // Zero entries in kHigh mean unused codes and are skipped, so no code point maps to them.
        // A code point not found in the table stays '?'.
        for (std::size_t k = 0; k < kHigh.size(); ++k) {
            if (kHigh[k] != 0 && kHigh[k] == cp) mapped = static_cast<char>(0x80 + k);
        }
        out += mapped;
    }
    return out;
}

}  // namespace tktsrv::cp1252
