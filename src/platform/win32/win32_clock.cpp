// Windows adapter of the clock port.
#include "platform/win32/win32_clock.h"

#include <windows.h>

#include <atomic>

namespace tktsrv {
namespace {

// Set by the console handler and by WM_QUIT in pump_messages, and read by sleep_until and
// interrupted(). It is atomic because console handlers run on a thread of their own.
std::atomic<bool> g_interrupted{false};

// Any console control event sets the flag. Returning TRUE stops the next handler, and so the
// default one that ends the process, from being called.
BOOL WINAPI on_console_event(DWORD) {
    g_interrupted = true;
    return TRUE;
}

}  // namespace

bool pump_messages(HWND timer_window, const std::function<void(std::uintptr_t)>& on_tick) {
    MSG msg;
    while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            g_interrupted = true;
            return false;
        }
        // Only timer messages of the given window go to on_tick. With no window or no callback,
        // they are dispatched like any other message.
        if (msg.message == WM_TIMER && timer_window && msg.hwnd == timer_window && on_tick) {
            on_tick(msg.wParam);
            continue;
        }
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return true;
}

Win32Clock::Win32Clock() {
    // The first Win32Clock made installs the handler, once per process.
    static const bool installed = [] {
        ::SetConsoleCtrlHandler(on_console_event, TRUE);
        return true;
    }();
    (void)installed;
}

std::int64_t Win32Clock::monotonic_ms() {
    return static_cast<std::int64_t>(::GetTickCount64());
}

DateTime Win32Clock::local_now() {
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    return DateTime::from_civil(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
}

// Returns once the deadline passes, WM_QUIT arrives or the flag is set. After each wake the
// waiting messages are pumped before the time is checked again.
void Win32Clock::sleep_until(std::int64_t deadline_ms) {
    while (!g_interrupted) {
        if (!pump_messages())
            return;
        std::int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return;
        // Wakes for the deadline or as soon as a window message arrives.
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

bool Win32Clock::interrupted() {
    return g_interrupted;
}

}  // namespace tktsrv
