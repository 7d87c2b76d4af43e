// Windows adapter of the single-instance port.
#include "platform/win32/win32_instance.h"

#include <windows.h>

#include <cstdio>

#include "platform/vbtext.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_window.h"

namespace tktsrv {

std::string instance_mutex_name(const std::string& program_folder) {
    // FNV-1a of the upper-cased folder: a mutex name may not hold backslashes.
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : vb::upper(program_folder)) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[48];
    std::snprintf(buf, sizeof buf, "Local\\TKTSRV-%016llx", static_cast<unsigned long long>(h));
    return buf;
}

Win32Instance::Win32Instance(std::string mutex_name, std::string title,
                             std::function<void(const std::string&)> rename_own)
    : mutex_name_(std::move(mutex_name)),
      title_(std::move(title)),
      rename_own_(std::move(rename_own)) {}

bool Win32Instance::first_instance() {
    if (mutex_)
        return true;
    win32::Handle m(::CreateMutexA(nullptr, FALSE, mutex_name_.c_str()));
    // Without the mutex this copy cannot know it is alone, so it does not run:
    // access is denied when another user's instance made it.
    if (!m)
        return false;
    if (::GetLastError() == ERROR_ALREADY_EXISTS)
        return false;
    mutex_ = std::move(m);
    return true;
}

bool Win32Instance::activate_previous() {
    if (rename_own_)
        rename_own_("unwanted instance");
    // This program's class first, then those an older instance may carry.
    HWND found = nullptr;
    for (const char* cls :
         {kMainWindowClass, "ThunderRTMain", "ThunderRT5Main", "ThunderRT6Main"}) {
        found = ::FindWindowA(cls, title_.c_str());
        if (found)
            break;
    }
    if (!found) {
        if (rename_own_)
            rename_own_(title_);
        return false;
    }
    ::OpenIcon(found);
    ::SetForegroundWindow(found);
    return true;
}

}  // namespace tktsrv
