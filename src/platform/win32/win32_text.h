// Windows: text at the API boundary. Inside, text is Windows-1252 bytes;
// UTF-16 calls and COM strings get it converted here.
#pragma once

// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <oleauto.h>
// clang-format on

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win32/win32_handles.h"

namespace tktsrv::win32 {

inline constexpr UINT kCodePage = 1252;

std::wstring widen(std::string_view cp1252);
// Characters Windows-1252 has no code for become '?'.
std::string narrow(std::wstring_view utf16);

// A BSTR that frees itself.
class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::string_view cp1252);
    ~Bstr() { ::SysFreeString(s_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return s_; }
    BSTR release() {
        BSTR s = s_;
        s_ = nullptr;
        return s;
    }

private:
    BSTR s_ = nullptr;
};

// The system's text for an error code, without the line end.
std::string system_message(std::uint32_t code);

// True when the program runs under wine (some Win32 calls are only stubs there).
bool running_under_wine();

}  // namespace tktsrv::win32
