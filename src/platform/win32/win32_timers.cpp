// Windows adapter of the event loop's timers.
#include "platform/win32/win32_timers.h"

#include <windows.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/win32/win32_clock.h"

namespace tktsrv {
namespace {

// Timer ids on the window: zero is not a valid one.
UINT_PTR window_timer_id(int id) {
    // Ids are shifted by one, so id 0 becomes window timer 1; wait subtracts the one again when it
    // records a tick.
    return static_cast<UINT_PTR>(id) + 1;
}

HWND make_message_window() {
    static const char* kClass = "TKTSRVTimers";
    // The class is registered once per process. If that fails, the atom stays 0 and every later
    // call returns no window.
    static ATOM atom = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = ::DefWindowProcA;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.lpszClassName = kClass;
        return ::RegisterClassA(&wc);
    }();
    if (!atom)
        return nullptr;
    // HWND_MESSAGE makes a message-only window, which is never shown but can own timers and
    // receive WM_TIMER.
    return ::CreateWindowExA(0, kClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleA(nullptr), nullptr);
}

}  // namespace

Win32WindowTimers::Win32WindowTimers(HWND window) : window_(window) {
    if (!window_) {
        // own_ keeps the window made here, and window_ is what every timer call uses in either
        // case.
        own_ = win32::Window(make_message_window());
        window_ = own_.get();
    }
    if (!window_)
        throw std::runtime_error("no window for the timers (error " +
                                 std::to_string(::GetLastError()) + ")");
}

Win32WindowTimers::~Win32WindowTimers() {
    // Only the timers still listed in armed_ are killed.
    for (int id : armed_) ::KillTimer(window_, window_timer_id(id));
}

void Win32WindowTimers::arm(int id, int interval_ms) {
    // SetTimer on an id already running replaces its countdown.
    if (!::SetTimer(window_, window_timer_id(id), static_cast<UINT>(interval_ms), nullptr))
        throw std::runtime_error("SetTimer failed (error " + std::to_string(::GetLastError()) +
                                 ")");
    // armed_ holds each id once, so re-arming a running timer adds no second entry for the
    // destructor.
    if (std::find(armed_.begin(), armed_.end(), id) == armed_.end())
        armed_.push_back(id);
}

void Win32WindowTimers::disarm(int id) {
    ::KillTimer(window_, window_timer_id(id));
    armed_.erase(std::remove(armed_.begin(), armed_.end(), id), armed_.end());
}

void Win32WindowTimers::wait(std::int64_t timeout_ms, std::vector<int>& ticked) {
    // Example: with a timeout of 100 and nothing ticking, the loop pumps, sleeps until input
    // arrives or the time left runs out, and pumps again until the deadline passes. A timeout of 0
    // or less still pumps once.
    const std::int64_t deadline = static_cast<std::int64_t>(::GetTickCount64()) + timeout_ms;
    const std::size_t before = ticked.size();
    auto take_tick = [&](UINT_PTR window_id) { ticked.push_back(static_cast<int>(window_id) - 1); };
    for (;;) {
        // The wait ends as soon as one pump has brought any tick, or when pump_messages returns
        // false.
        if (!pump_messages(window_, take_tick) || ticked.size() > before)
            return;
        std::int64_t left = deadline - static_cast<std::int64_t>(::GetTickCount64());
        if (left <= 0)
            return;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
    }
}

}  // namespace tktsrv
