// Windows-1252, the program's text inside, and Unicode at the edges that want
// it. Five bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) have no character in
// Windows-1252; each edge says at the call what becomes of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tktsrv::cp1252 {

enum class Undefined {
    // Stored text (databases, registry, passwords): the five bytes become the
    // C1 controls of the same value and come back unchanged, as Windows does.
    kRoundTrip,
    // Text sent to the printer: raises Error 5 naming the byte or character.
    kRefuse,
    // Text shown to a person: U+FFFD one way, '?' the other.
    kReplace,
};

// Windows-1252 to Unicode.
std::string to_utf8(std::string_view cp1252, Undefined policy);
std::u16string to_utf16(std::string_view cp1252, Undefined policy);

// Unicode to Windows-1252. A character Windows-1252 cannot hold, or malformed
// UTF-8, becomes '?', or raises Error 5 under kRefuse. The five C1 controls
// become their bytes under kRoundTrip only.
std::string from_utf8(std::string_view utf8, Undefined policy);
std::string from_utf16(std::u16string_view utf16, Undefined policy);

// Strict UTF-8 to UTF-16: nothing when the input is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

}  // namespace tktsrv::cp1252
