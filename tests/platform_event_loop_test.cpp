/*
 * Checks EventLoop timing on a VirtualClock, where time moves only as the loop runs or a handler
 * advances it, so tick times can be asserted exactly. The tests cover ticking gated on both
 * enabled and a nonzero interval, restarting the countdown when a timer is re-armed, nested waits
 * that serve other timers but not the waiting one, reporting of a throwing tick, and EndProgram
 * stopping every level of the loop.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tktsrv {
namespace {

// The clock is declared before the loop so it already exists when the loop is built on it.
struct Loop {
    VirtualClock clock;
    EventLoop loop{clock};
};

TEST(EventLoop, TimersTickAtTheirIntervalOnlyWhileEnabled) {
    Loop l;
    Timer& t = l.loop.add_timer("t");
    std::vector<std::int64_t> at;
    t.set_handler([&] { at.push_back(l.clock.monotonic_ms()); });
    t.set_interval(1000);
    l.loop.run_for_ms(5000);
    EXPECT_TRUE(at.empty()) << "not enabled";
    t.set_enabled(true);
    l.loop.run_for_ms(2500);
    // The disabled 5000 ms run moved the clock to 5000; enabling starts the countdown there, so
    // ticks land at 6000 and 7000, and the run stops at 7500 before a third.
    EXPECT_EQ(at, (std::vector<std::int64_t>{6000, 7000}));
    t.set_interval(0);  // enabled but no interval: never ticks
    l.loop.run_for_ms(3000);
    EXPECT_EQ(at.size(), 2u);
}

TEST(EventLoop, ResettingTheIntervalRestartsTheCountdown) {
    Loop l;
    Timer& t = l.loop.add_timer("t");
    int ticks = 0;
    t.set_handler([&] {
        ++ticks;
        t.set_enabled(false);
        t.set_interval(0);
        l.clock.advance_ms(700);  // the tick's own work
        t.set_enabled(true);
        t.set_interval(1000);
    });
    t.set_interval(10);
    t.set_enabled(true);
    // First tick at 10; the handler uses 700 ms and then re-arms for 1000, so the next ticks come
    // at 1710 and 3410, and the run ends at 3410, giving three.
    l.loop.run_for_ms(10 + 1700 * 2);
    EXPECT_EQ(ticks, 3) << "one second between the end of a tick and the next";
}

TEST(EventLoop, NestedWaitLetsOtherTimersTickButNotItsOwn) {
    Loop l;
    Timer& a = l.loop.add_timer("a");
    Timer& b = l.loop.add_timer("b");
    int a_ticks = 0, b_ticks = 0;
    a.set_handler([&] {
        ++a_ticks;
        // While a waits, b keeps ticking at 1000 through 5000 and a does not re-enter; the clock
        // ends at 5100, a's tick at 100 plus the wait.
        l.loop.wait_dispatching(5);
    });
    b.set_handler([&] { ++b_ticks; });
    a.set_interval(100);
    a.set_enabled(true);
    b.set_interval(1000);
    b.set_enabled(true);
    l.loop.run_for_ms(100);
    EXPECT_EQ(a_ticks, 1);
    EXPECT_EQ(b_ticks, 5);
    EXPECT_EQ(l.clock.monotonic_ms(), 5100);
}

TEST(EventLoop, AFailingTickIsReportedAndTheLoopGoesOn) {
    Loop l;
    Timer& t = l.loop.add_timer("t");
    int ticks = 0;
    std::string reported;
    // The handler receives the failing timer and the exception; the timer stays enabled
    // afterwards.
    l.loop.set_tick_error_handler([&](const Timer& timer, const std::exception& e) {
        reported = timer.name() + ": " + e.what();
    });
    t.set_handler([&] {
        if (++ticks == 1) throw std::runtime_error("boom");
    });
    t.set_interval(1000);
    t.set_enabled(true);
    l.loop.run_for_ms(3000);
    // Ticks at 1000, 2000 and 3000: the throw in the first does not cancel the later ones.
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(reported, "t: boom");
}

TEST(EventLoop, EndProgramStopsEverythingFromInsideANestedWait) {
    Loop l;
    Timer& a = l.loop.add_timer("a");
    Timer& b = l.loop.add_timer("b");
    a.set_handler([&] { l.loop.wait_dispatching(60); });
    b.set_handler([&] { throw EndProgram{3}; });
    a.set_interval(10);
    a.set_enabled(true);
    b.set_interval(2000);
    b.set_enabled(true);
    l.loop.run_for_ms(100000);
    EXPECT_TRUE(l.loop.quitting());
    EXPECT_EQ(l.loop.exit_code(), 3);
    // b ticks at 2000 inside a's nested wait; its EndProgram unwinds the wait and the outer run
    // together, so the clock stops at 2000 instead of 100000.
    EXPECT_EQ(l.clock.monotonic_ms(), 2000);
}

}  // namespace
}  // namespace tktsrv
