// Windows: the event loop's timers as real window timers (SetTimer on the main
// window). Their WM_TIMER messages are taken from the queue by the loop's
// waits, never dispatched, so a tick runs in the loop's own frames and an
// EndProgram thrown inside it never crosses the system's window procedure.
#pragma once

#include <vector>

#include "platform/event_loop.h"
#include "platform/win32/win32_handles.h"

namespace tktsrv {

class Win32WindowTimers : public TimerHost {
public:
    // The timers of `window`; with none (no desktop), of a message-only
    // window of their own.
    explicit Win32WindowTimers(HWND__* window);
    ~Win32WindowTimers() override;
    Win32WindowTimers(const Win32WindowTimers&) = delete;
    Win32WindowTimers& operator=(const Win32WindowTimers&) = delete;

    void arm(int id, int interval_ms) override;
    void disarm(int id) override;
    void wait(std::int64_t timeout_ms, std::vector<int>& ticked) override;

    HWND__* window() const { return window_; }

private:
    win32::Window own_;
    HWND__* window_;
    std::vector<int> armed_;
};

}  // namespace tktsrv
