// The main window's event loop: four named timers with the Enabled/Interval
// behaviour of window timers, and the nested "wait N seconds while still
// dispatching events". One thread; a timer's tick runs to its end unless it
// waits, and then other timers may tick inside the wait. The countdowns run
// on the loop's clock, or in the system's own timers through a TimerHost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tktsrv {

class EventLoop;

// The system's timers, when it keeps them (the Windows main window's
// SetTimer/WM_TIMER). Timer ids are small, stable, from 0.
class TimerHost {
public:
    virtual ~TimerHost() = default;
    // Starts timer `id` ticking every interval_ms, replacing its countdown.
    virtual void arm(int id, int interval_ms) = 0;
    virtual void disarm(int id) = 0;
    // Serves the system's events for up to timeout_ms, returning as soon as
    // a timer ticked; appends the ids that ticked.
    virtual void wait(std::int64_t timeout_ms, std::vector<int>& ticked) = 0;
};

class Timer {
public:
    const std::string& name() const { return name_; }
    bool enabled() const { return enabled_; }
    int interval() const { return interval_; }
    // Like a window timer: setting either property restarts the countdown;
    // a timer with interval 0 never ticks even when enabled.
    void set_enabled(bool on);
    void set_interval(int ms);
    void set_handler(std::function<void()> handler) { handler_ = std::move(handler); }
    // Free text a window timer carried (its Tag); the loop never reads it.
    const std::string& tag() const { return tag_; }
    void set_tag(std::string tag) { tag_ = std::move(tag); }

private:
    friend class EventLoop;
    Timer(EventLoop& loop, int id, std::string name)
        : loop_(loop), id_(id), name_(std::move(name)) {}
    void restart();
    bool can_tick() const { return enabled_ && interval_ > 0 && !running_ && handler_; }

    EventLoop& loop_;
    int id_;
    std::string name_;
    bool enabled_ = false;
    int interval_ = 0;
    std::int64_t due_ms_ = 0;
    bool running_ = false;
    bool host_ticked_ = false;  // the host reported a tick not yet dispatched
    std::string tag_;
    std::function<void()> handler_;
};

// Thrown to end the program at once from anywhere inside a tick (the runtime's
// End). Not an std::exception, so tick error handlers never swallow it.
struct EndProgram {
    int exit_code = 0;
};

class EventLoop {
public:
    explicit EventLoop(Clock& clock) : clock_(clock) {}
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    Clock& clock() { return clock_; }
    Timer& add_timer(std::string name);
    // Hands the countdowns to the system's timers (null: back to the clock).
    // The host must outlive the loop's use of it.
    void use_timer_host(TimerHost* host);

    // Called when a tick's handler lets an exception out; the loop goes on.
    void set_tick_error_handler(std::function<void(const Timer&, const std::exception&)> h) {
        on_tick_error_ = std::move(h);
    }

    // Runs until quit() or an interruption, like a program whose window stays
    // open with no timer enabled. Returns the exit code.
    int run();
    // Runs the loop for a span of (usually virtual) time, then returns.
    void run_for_ms(std::int64_t ms);
    // The nested wait: dispatches ticks of other timers until the time is up.
    void wait_dispatching_ms(std::int64_t ms);
    void wait_dispatching(int seconds) { wait_dispatching_ms(std::int64_t{seconds} * 1000); }

    void quit(int exit_code = 0);
    bool quitting() const { return quitting_; }
    int exit_code() const { return exit_code_; }

private:
    friend class Timer;
    void fire(Timer& t);
    // Fires every timer that is due; returns the next deadline (or -1 when none).
    std::int64_t dispatch_due();
    void run_until(std::int64_t deadline_ms);
    void run_hosted_until(std::int64_t deadline_ms);

    Clock& clock_;
    TimerHost* host_ = nullptr;
    std::vector<std::unique_ptr<Timer>> timers_;
    std::function<void(const Timer&, const std::exception&)> on_tick_error_;
    bool quitting_ = false;
    int exit_code_ = 0;
};

}  // namespace tktsrv
