// Windows: computer name, version query, executable folder, regional settings.
#include "platform/win32/win32_system.h"

#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/win32/win32_text.h"

namespace tktsrv {

std::string win32_computer_name() {
    char buf[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // GetComputerNameA takes the buffer size in, and on success puts the name's length without the
    // NUL back in it; the string is built from that length.
    DWORD size = sizeof buf;
    if (!::GetComputerNameA(buf, &size))
        return {};
    return std::string(buf, size);
}

std::optional<OsVersion> win32_os_version() {
    static_assert(sizeof(OSVERSIONINFOA) == 148, "the version record is 148 bytes");
    OSVERSIONINFOA info{};
    // The size field must be set before the call; it holds the record size the static_assert
    // checks.
    info.dwOSVersionInfoSize = 148;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    if (!::GetVersionExA(&info))
        return std::nullopt;
#pragma GCC diagnostic pop
    OsVersion v;
    v.platform_id = static_cast<int>(info.dwPlatformId);
    v.major = static_cast<int>(info.dwMajorVersion);
    v.minor = static_cast<int>(info.dwMinorVersion);
    return v;
}

std::string win32_executable_folder() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return ".";
        // A result equal to the buffer size means the path was cut off, so the buffer doubles (260
        // to 520) and the call repeats. A shorter result is the full path.
        if (n < buf.size()) {
            std::string path = win32::narrow(std::wstring_view(buf.data(), n));
            auto slash = path.find_last_of('\\');
            // A path with no backslash falls back to the current folder, as a failed call does.
            return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        }
        buf.resize(buf.size() * 2);
    }
}

namespace {

std::string locale_text(LCTYPE what, const std::string& fallback) {
    wchar_t buf[80];
    int n = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, what, buf, 80);
    // GetLocaleInfoW counts the terminating NUL, so 1 or less means an empty or failed answer and
    // the fallback is used. Otherwise the NUL is dropped.
    if (n <= 1)
        return fallback;
    return win32::narrow(std::wstring_view(buf, static_cast<std::size_t>(n - 1)));
}

}  // namespace

Regional win32_regional() {
    Regional r;
    std::string dec = locale_text(LOCALE_SDECIMAL, ".");
    std::string thousands = locale_text(LOCALE_STHOUSAND, ",");
    // Only a one-character separator fits the char fields; a longer one leaves the Regional
    // default in place.
    if (dec.size() == 1)
        r.decimal_separator = dec[0];
    if (thousands.size() == 1)
        r.thousands_separator = thousands[0];
    r.short_date = locale_text(LOCALE_SSHORTDATE, r.short_date);
    r.long_time = locale_text(LOCALE_STIMEFORMAT, r.long_time);
    return r;
}

}  // namespace tktsrv

namespace tktsrv {

void win32_attach_parent_console() {
    // Output already redirected (a pipe or a file) is left alone.
    if (::GetStdHandle(STD_OUTPUT_HANDLE) != nullptr &&
        ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN)
        return;
    // AttachConsole fails when the parent has no console, and output then stays where it was.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    std::freopen("CONOUT$", "w", stdout);
    std::freopen("CONOUT$", "w", stderr);
}

}  // namespace tktsrv
