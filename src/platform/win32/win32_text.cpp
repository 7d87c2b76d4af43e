// Windows: text conversions at the API boundary.
#include "platform/win32/win32_text.h"

namespace tktsrv::win32 {

std::wstring widen(std::string_view s) {
    if (s.empty())
        return {};
    // The first call sizes the UTF-16 result and the second fills it. An empty input returns early
    // because a zero input length makes the call fail.
    int n = ::MultiByteToWideChar(kCodePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(kCodePage, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view s) {
    if (s.empty())
        return {};
    int n = ::WideCharToMultiByte(kCodePage, 0, s.data(), static_cast<int>(s.size()), nullptr, 0,
                                  "?", nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(kCodePage, 0, s.data(), static_cast<int>(s.size()), out.data(), n, "?",
                          nullptr);
    return out;
}

Bstr::Bstr(std::string_view cp1252) {
    std::wstring w = widen(cp1252);
    s_ = ::SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string system_message(std::uint32_t code) {
    char* buf = nullptr;
    DWORD n = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buf), 0, nullptr);
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // buf, which must then be freed with LocalFree.
    std::string out = n && buf ? std::string(buf, n) : std::string();
    if (buf)
        ::LocalFree(buf);
    // System texts end in a line break and sometimes a space, and all of these are trimmed. A code
    // with no text gives, for example, "error 1234".
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' '))
        out.pop_back();
    if (out.empty())
        out = "error " + std::to_string(code);
    return out;
}

bool running_under_wine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    // wine's ntdll exports wine_get_version, and finding that export is the test.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace tktsrv::win32
