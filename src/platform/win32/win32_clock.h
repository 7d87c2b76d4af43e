// Windows: the real clock. Its waits pump the thread's window messages, so
// the main window stays alive while the event loop sleeps; WM_QUIT, a console
// Ctrl-C or a log-off interrupt the loop.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/clock.h"

struct HWND__;

namespace tktsrv {

class Win32Clock : public Clock {
public:
    Win32Clock();
    std::int64_t monotonic_ms() override;
    DateTime local_now() override;
    void sleep_until(std::int64_t deadline_ms) override;
    bool interrupted() override;
};

// Dispatches the window messages waiting for this thread; false once WM_QUIT
// came. The WM_TIMER messages of `timer_window` are handed to `on_tick` with
// their timer id instead of being dispatched.
bool pump_messages(HWND__* timer_window = nullptr,
                   const std::function<void(std::uintptr_t)>& on_tick = {});

}  // namespace tktsrv
