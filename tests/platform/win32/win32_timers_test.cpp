// The event loop on real window timers, under the system's own clock. The
// timers' window is message-only here, so no desktop is needed.
#include "platform/win32/win32_timers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/win32_clock.h"

namespace tktsrv {
namespace {

struct WindowTimerLoop : ::testing::Test {
    Win32Clock clock;
    Win32WindowTimers timers{nullptr};
    EventLoop loop{clock};
    Timer& a = loop.add_timer("a");
    Timer& b = loop.add_timer("b");
    int a_ticks = 0, b_ticks = 0;
    void SetUp() override {
        loop.use_timer_host(&timers);
        a.set_handler([this] { ++a_ticks; });
        b.set_handler([this] { ++b_ticks; });
    }
};

TEST_F(WindowTimerLoop, TicksComeFromTheWindowsTimersOnlyWhileEnabledWithAnInterval) {
    a.set_interval(20);
    a.set_enabled(true);
    b.set_enabled(true);  // no interval: never ticks
    loop.run_for_ms(300);
    EXPECT_GE(a_ticks, 3);
    EXPECT_EQ(b_ticks, 0);
    // The countdown is the window's timer: stopping the timer kills it there.
    a.set_enabled(false);
    EXPECT_FALSE(::KillTimer(timers.window(), 1)) << "a stopped timer is no longer set";
    a_ticks = 0;
    loop.run_for_ms(100);
    EXPECT_EQ(a_ticks, 0);
}

TEST_F(WindowTimerLoop, NestedWaitServesOtherTimersButNotItsOwn) {
    a.set_handler([this] {
        ++a_ticks;
        loop.wait_dispatching_ms(250);
    });
    a.set_interval(20);
    a.set_enabled(true);
    b.set_interval(20);
    b.set_enabled(true);
    loop.run_for_ms(30);
    EXPECT_EQ(a_ticks, 1);
    EXPECT_GE(b_ticks, 3);
}

TEST_F(WindowTimerLoop, EndProgramInATickEndsTheLoop) {
    a.set_handler([] { throw EndProgram{4}; });
    a.set_interval(20);
    a.set_enabled(true);
    auto start = clock.monotonic_ms();
    loop.run_for_ms(10000);
    EXPECT_TRUE(loop.quitting());
    EXPECT_EQ(loop.exit_code(), 4);
    EXPECT_LT(clock.monotonic_ms() - start, 10000);
}

}  // namespace
}  // namespace tktsrv
