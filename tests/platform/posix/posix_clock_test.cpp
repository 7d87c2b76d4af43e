#include "platform/posix/posix_clock.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <thread>

namespace tktsrv {
namespace {

long voluntary_switches() {
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return u.ru_nvcsw;
}

// An idle program must not wake between its timers: a sleep of a second is
// one wait, not a string of naps.
TEST(PosixClock, ASleepIsOneWaitToTheDeadline) {
    PosixClock clock;
    const long before = voluntary_switches();
    const std::int64_t start = clock.monotonic_ms();
    clock.sleep_until(start + 1000);
    const std::int64_t slept = clock.monotonic_ms() - start;
    const long switches = voluntary_switches() - before;
    EXPECT_GE(slept, 1000);
    EXPECT_LT(slept, 1500);
    EXPECT_LE(switches, 3) << "the sleep woke " << switches << " times";
}

// SIGTERM ends a long sleep at once, also when another thread takes the
// signal (the sleeper's own wait is then not interrupted by it). Run in a
// child process: the signal leaves the clock interrupted for good.
TEST(PosixClock, ATerminationSignalEndsALongSleepFromAnyThread) {
    EXPECT_EXIT(
        {
            PosixClock clock;
            sigset_t term;
            sigemptyset(&term);
            sigaddset(&term, SIGTERM);
            // Only the helper thread can take the signal.
            pthread_sigmask(SIG_BLOCK, &term, nullptr);
            std::thread sender([&] {
                pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                ::kill(::getpid(), SIGTERM);
                std::this_thread::sleep_for(std::chrono::seconds(30));  // still here to take it
            });
            sender.detach();
            const std::int64_t start = clock.monotonic_ms();
            clock.sleep_until(start + 60'000);
            const std::int64_t slept = clock.monotonic_ms() - start;
            std::_Exit(clock.interrupted() && slept < 5'000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tktsrv
