// Clock port: the only source of time for the core. Real adapters read the
// system clocks; the virtual clock lets tests run hours of ticks in microseconds.
// Promises: monotonic_ms never goes back. Never raises.
#pragma once

#include <cstdint>

#include "platform/datetime.h"

namespace tktsrv {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a steady clock with an arbitrary origin.
    virtual std::int64_t monotonic_ms() = 0;
    // The local wall clock (what the runtime's Now gave).
    virtual DateTime local_now() = 0;
    // Blocks until monotonic_ms() >= deadline or an interruption arrives
    // (a termination signal); a virtual clock simply moves to the deadline.
    virtual void sleep_until(std::int64_t deadline_ms) = 0;
    // True once the process was asked to end from outside (SIGTERM, Ctrl-C).
    virtual bool interrupted() { return false; }
};

// Virtual time for tests and simulations: starts at a given local moment and
// moves only when something sleeps.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(DateTime start = DateTime::from_civil(2026, 12, 7, 14, 0, 0))
        : start_(start) {}
    std::int64_t monotonic_ms() override { return now_ms_; }
    DateTime local_now() override { return start_.plus_seconds(now_ms_ / 1000); }
    void sleep_until(std::int64_t deadline_ms) override {
        if (deadline_ms > now_ms_) now_ms_ = deadline_ms;
    }
    void advance_ms(std::int64_t ms) { now_ms_ += ms; }
    // Moves the wall clock without moving monotonic time (a clock set by hand).
    void set_local(DateTime when) { start_ = when.plus_seconds(-(now_ms_ / 1000)); }

private:
    DateTime start_;
    std::int64_t now_ms_ = 0;
};

}  // namespace tktsrv
