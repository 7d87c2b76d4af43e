/*
 * Tests EventLoop timers on a VirtualClock that the loop and handlers advance. Each TEST_P runs
 * twice: once with countdowns kept by the loop, and once with them handed to VirtualSystemTimers
 * through use_timer_host. The last two tests use the host directly. They check the arm and disarm
 * calls that property changes send, and that a queued tick of a stopped timer is dropped.
 */
#include "platform/event_loop.h"

#include "fakes/virtual_system_timers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tktsrv {
namespace {

// Every behaviour holds with the countdowns on the loop's clock and with
// them in the system's timers.
class EventLoopTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) loop.use_timer_host(&host);
    }
    VirtualClock clock;
    // clock is declared before loop and host because both take it at construction.
    EventLoop loop{clock};
    testing::VirtualSystemTimers host{clock};
};

INSTANTIATE_TEST_SUITE_P(Countdowns, EventLoopTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SystemTimers" : "Clock"; });

// Enabled at 5000 ms with a 1000 ms interval, the timer ticks at 6000 and 7000 within the next
// 2500 ms.
TEST_P(EventLoopTest, TimersTickAtTheirIntervalOnlyWhileEnabled) {
    Timer& t = loop.add_timer("t");
    std::vector<std::int64_t> at;
    t.set_handler([&] { at.push_back(clock.monotonic_ms()); });
    t.set_interval(1000);
    loop.run_for_ms(5000);
    EXPECT_TRUE(at.empty()) << "not enabled";
    t.set_enabled(true);
    loop.run_for_ms(2500);
    EXPECT_EQ(at, (std::vector<std::int64_t>{6000, 7000}));
    t.set_interval(0);  // enabled but no interval: never ticks
    loop.run_for_ms(3000);
    EXPECT_EQ(at.size(), 2u);
}

// The countdown restarts when the handler sets the interval again at its end. Ticks therefore land
// at 10, 1710 and 3410 ms: each handler's 700 ms plus the 1000 ms interval.
TEST_P(EventLoopTest, ResettingTheIntervalRestartsTheCountdown) {
    Timer& t = loop.add_timer("t");
    int ticks = 0;
    t.set_handler([&] {
        ++ticks;
        t.set_enabled(false);
        t.set_interval(0);
        clock.advance_ms(700);  // the tick's own work
        t.set_enabled(true);
        t.set_interval(1000);
    });
    t.set_interval(10);
    t.set_enabled(true);
    loop.run_for_ms(10 + 1700 * 2);
    EXPECT_EQ(ticks, 3) << "one second between the end of a tick and the next";
}

// a ticks once at 100 ms, and its wait of 5 moves the clock to 5100. b ticks at 1000 through 5000
// inside that wait, while a is not re-entered.
TEST_P(EventLoopTest, NestedWaitLetsOtherTimersTickButNotItsOwn) {
    Timer& a = loop.add_timer("a");
    Timer& b = loop.add_timer("b");
    int a_ticks = 0, b_ticks = 0;
    a.set_handler([&] {
        ++a_ticks;
        loop.wait_dispatching(5);
    });
    b.set_handler([&] { ++b_ticks; });
    a.set_interval(100);
    a.set_enabled(true);
    b.set_interval(1000);
    b.set_enabled(true);
    loop.run_for_ms(100);
    EXPECT_EQ(a_ticks, 1);
    EXPECT_EQ(b_ticks, 5);
    EXPECT_EQ(clock.monotonic_ms(), 5100);
}

// The first tick's exception reaches the tick error handler with the timer's name, and the ticks
// at 2000 and 3000 ms still run.
TEST_P(EventLoopTest, AFailingTickIsReportedAndTheLoopGoesOn) {
    Timer& t = loop.add_timer("t");
    int ticks = 0;
    std::string reported;
    loop.set_tick_error_handler([&](const Timer& timer, const std::exception& e) {
        reported = timer.name() + ": " + e.what();
    });
    t.set_handler([&] {
        if (++ticks == 1) throw std::runtime_error("boom");
    });
    t.set_interval(1000);
    t.set_enabled(true);
    loop.run_for_ms(3000);
    EXPECT_EQ(ticks, 3);
    EXPECT_EQ(reported, "t: boom");
}

// b throws at 2000 ms inside a's nested wait, and that ends both the wait and the outer run,
// leaving the clock at 2000 and the exit code 3.
TEST_P(EventLoopTest, EndProgramStopsEverythingFromInsideANestedWait) {
    Timer& a = loop.add_timer("a");
    Timer& b = loop.add_timer("b");
    a.set_handler([&] { loop.wait_dispatching(60); });
    b.set_handler([&] { throw EndProgram{3}; });
    a.set_interval(10);
    a.set_enabled(true);
    b.set_interval(2000);
    b.set_enabled(true);
    loop.run_for_ms(100000);
    EXPECT_TRUE(loop.quitting());
    EXPECT_EQ(loop.exit_code(), 3);
    EXPECT_EQ(clock.monotonic_ms(), 2000);
}

// Attaching and detaching send one call per timer, 0 for a and 1 for b. Each later set_enabled or
// set_interval sends one call: arm with the interval when enabled with a nonzero interval, disarm
// otherwise.
TEST(EventLoopSystemTimers, PropertyChangesReachTheSystemTimers) {
    VirtualClock clock;
    EventLoop loop{clock};
    testing::VirtualSystemTimers host{clock};
    Timer& a = loop.add_timer("a");
    Timer& b = loop.add_timer("b");
    a.set_interval(500);
    a.set_enabled(true);
    loop.use_timer_host(&host);  // takes over the running countdown
    b.set_enabled(true);         // no interval yet: never ticks
    b.set_interval(1000);
    a.set_interval(0);
    a.set_interval(250);
    a.set_enabled(false);
    loop.use_timer_host(nullptr);
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"arm 0 500", "disarm 1", "disarm 1", "arm 1 1000",
                                        "disarm 0", "arm 0 250", "disarm 0", "disarm 0",
                                        "disarm 1"}));
}

TEST(EventLoopSystemTimers, AQueuedTickOfATimerStoppedMeanwhileIsDropped) {
    // KillTimer leaves a WM_TIMER already queued in place.
    VirtualClock clock;
    EventLoop loop{clock};
    testing::VirtualSystemTimers host{clock};
    loop.use_timer_host(&host);
    Timer& a = loop.add_timer("a");
    Timer& b = loop.add_timer("b");
    int b_ticks = 0;
    // At 300 ms a stops b and queues a stale tick for id 1 in the host. The loop must drop that
    // tick, so b's handler never runs.
    a.set_handler([&] {
        b.set_enabled(false);
        host.stale.push_back(1);
    });
    b.set_handler([&] { ++b_ticks; });
    b.set_interval(1000);
    b.set_enabled(true);
    a.set_interval(300);
    a.set_enabled(true);
    loop.run_for_ms(2000);
    EXPECT_EQ(b_ticks, 0);
    EXPECT_EQ(clock.monotonic_ms(), 2000) << "the loop goes on waiting once nothing ticks";
}

}  // namespace
}  // namespace tktsrv
