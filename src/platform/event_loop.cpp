#include "platform/event_loop.h"

#include <algorithm>

namespace tktsrv {
namespace {

// Longest a wait lasts without looking at the clock's interruption flag.
constexpr std::int64_t kInterruptCheckMs = 1000;

}  // namespace

void Timer::restart() {
    due_ms_ = loop_.clock().monotonic_ms() + interval_;
    host_ticked_ = false;
    if (TimerHost* host = loop_.host_) {
        if (enabled_ && interval_ > 0)
            host->arm(id_, interval_);
        else
            host->disarm(id_);
    }
}

void Timer::set_enabled(bool on) {
    enabled_ = on;
    restart();
}

void Timer::set_interval(int ms) {
    interval_ = ms < 0 ? 0 : ms;
    restart();
}

Timer& EventLoop::add_timer(std::string name) {
    int id = static_cast<int>(timers_.size());
    timers_.push_back(std::unique_ptr<Timer>(new Timer(*this, id, std::move(name))));
    return *timers_.back();
}

void EventLoop::use_timer_host(TimerHost* host) {
    if (host_)
        for (auto& t : timers_) host_->disarm(t->id_);
    host_ = host;
    for (auto& t : timers_) t->restart();
}

void EventLoop::quit(int exit_code) {
    if (!quitting_) exit_code_ = exit_code;
    quitting_ = true;
}

void EventLoop::fire(Timer& t) {
    t.running_ = true;
    try {
        t.handler_();
    } catch (const std::exception& e) {
        if (on_tick_error_) on_tick_error_(t, e);
    } catch (...) {
        t.running_ = false;
        throw;  // EndProgram and other non-errors end the loop
    }
    t.running_ = false;
}

std::int64_t EventLoop::dispatch_due() {
    // Timers are visited in a fixed order; a tick may change any timer, so the
    // due check is made again for each one just before it fires.
    for (auto& t : timers_) {
        if (quitting_) return -1;
        if (!t->can_tick() || clock_.monotonic_ms() < t->due_ms_) continue;
        t->due_ms_ = clock_.monotonic_ms() + t->interval_;
        fire(*t);
    }
    std::int64_t next = -1;
    for (auto& t : timers_)
        if (t->can_tick() && (next < 0 || t->due_ms_ < next)) next = t->due_ms_;
    return next;
}

void EventLoop::run_until(std::int64_t deadline_ms) {
    if (host_) return run_hosted_until(deadline_ms);
    while (!quitting_) {
        if (clock_.interrupted()) {
            quit(0);
            break;
        }
        // Timers due at the deadline itself still tick before the wait ends.
        std::int64_t next = dispatch_due();
        if (quitting_) break;
        if (deadline_ms >= 0 && clock_.monotonic_ms() >= deadline_ms) break;
        std::int64_t wake = next;
        if (deadline_ms >= 0 && (wake < 0 || deadline_ms < wake)) wake = deadline_ms;
        if (wake < 0) wake = clock_.monotonic_ms() + kInterruptCheckMs;
        if (wake > clock_.monotonic_ms()) clock_.sleep_until(wake);
    }
}

void EventLoop::run_hosted_until(std::int64_t deadline_ms) {
    std::vector<int> ticked;
    while (!quitting_) {
        if (clock_.interrupted()) {
            quit(0);
            break;
        }
        // A tick reported while its timer runs (inside the timer's own nested
        // wait) is dropped, as on the clock; the flags are shared by nested
        // waits so that no report fires twice.
        for (auto& t : timers_) {
            if (quitting_) break;
            if (!t->host_ticked_) continue;
            t->host_ticked_ = false;
            if (t->can_tick()) fire(*t);
        }
        if (quitting_) break;
        std::int64_t now = clock_.monotonic_ms();
        if (deadline_ms >= 0 && now >= deadline_ms) break;
        std::int64_t timeout =
            deadline_ms < 0 ? kInterruptCheckMs : std::min(deadline_ms - now, kInterruptCheckMs);
        ticked.clear();
        host_->wait(timeout, ticked);
        for (int id : ticked)
            if (id >= 0 && static_cast<std::size_t>(id) < timers_.size())
                timers_[static_cast<std::size_t>(id)]->host_ticked_ = true;
    }
}

int EventLoop::run() {
    try {
        run_until(-1);
    } catch (const EndProgram& end) {
        quit(end.exit_code);
    }
    return exit_code_;
}

void EventLoop::run_for_ms(std::int64_t ms) {
    try {
        run_until(clock_.monotonic_ms() + ms);
    } catch (const EndProgram& end) {
        quit(end.exit_code);
    }
}

void EventLoop::wait_dispatching_ms(std::int64_t ms) {
    run_until(clock_.monotonic_ms() + ms);
}

}  // namespace tktsrv
