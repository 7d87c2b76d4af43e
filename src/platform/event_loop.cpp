#include "platform/event_loop.h"

#include <limits>

namespace tktsrv {

void Timer::restart() { due_ms_ = loop_.clock().monotonic_ms() + interval_; }

void Timer::set_enabled(bool on) {
    enabled_ = on;
    if (on) restart();
}

void Timer::set_interval(int ms) {
    interval_ = ms < 0 ? 0 : ms;
    restart();
}

Timer& EventLoop::add_timer(std::string name) {
    timers_.push_back(std::unique_ptr<Timer>(new Timer(*this, std::move(name))));
    return *timers_.back();
}

void EventLoop::quit(int exit_code) {
    if (!quitting_) exit_code_ = exit_code;
    quitting_ = true;
}

std::int64_t EventLoop::dispatch_due() {
    // Timers are visited in a fixed order; a tick may change any timer, so the
    // due check is made again for each one just before it fires.
    for (auto& t : timers_) {
        if (quitting_) return -1;
        if (!t->enabled_ || t->interval_ <= 0 || t->running_) continue;
        if (clock_.monotonic_ms() < t->due_ms_) continue;
        t->due_ms_ = clock_.monotonic_ms() + t->interval_;
        if (!t->handler_) continue;
        t->running_ = true;
        try {
            t->handler_();
        } catch (const std::exception& e) {
            if (on_tick_error_) on_tick_error_(*t, e);
        } catch (...) {
            t->running_ = false;
            throw;  // EndProgram and other non-errors end the loop
        }
        t->running_ = false;
    }
    std::int64_t next = -1;
    for (auto& t : timers_) {
        if (!t->enabled_ || t->interval_ <= 0 || t->running_ || !t->handler_) continue;
        if (next < 0 || t->due_ms_ < next) next = t->due_ms_;
    }
    return next;
}

void EventLoop::run_until(std::int64_t deadline_ms, bool stop_when_idle) {
    while (!quitting_) {
        if (clock_.interrupted()) {
            quit(0);
            break;
        }
        // Timers due at the deadline itself still tick before the wait ends.
        std::int64_t next = dispatch_due();
        if (quitting_) break;
        if (deadline_ms >= 0 && clock_.monotonic_ms() >= deadline_ms) break;
        if (next < 0 && stop_when_idle && deadline_ms < 0) break;
        std::int64_t wake = next;
        if (deadline_ms >= 0 && (wake < 0 || deadline_ms < wake)) wake = deadline_ms;
        if (wake < 0) wake = clock_.monotonic_ms() + 1000;  // only an interruption can come
        if (wake > clock_.monotonic_ms()) clock_.sleep_until(wake);
    }
}

int EventLoop::run() {
    try {
        run_until(-1, false);
    } catch (const EndProgram& end) {
        quit(end.exit_code);
    }
    return exit_code_;
}

void EventLoop::run_for_ms(std::int64_t ms) {
    try {
        run_until(clock_.monotonic_ms() + ms, false);
    } catch (const EndProgram& end) {
        quit(end.exit_code);
    }
}

void EventLoop::wait_dispatching_ms(std::int64_t ms) {
    run_until(clock_.monotonic_ms() + ms, false);
}

}  // namespace tktsrv
