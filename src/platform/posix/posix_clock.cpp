// POSIX adapter of the clock port.
#include "platform/posix/posix_clock.h"

#include <csignal>
#include <ctime>

namespace tktsrv {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_signal(int) { g_interrupted = 1; }

}  // namespace

PosixClock::PosixClock() {
    static const bool installed = [] {
        struct sigaction sa{};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        return true;
    }();
    (void)installed;
}

std::int64_t PosixClock::monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

DateTime PosixClock::local_now() {
    time_t t = time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return DateTime::from_civil(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                                tm.tm_sec);
}

void PosixClock::sleep_until(std::int64_t deadline_ms) {
    // Short naps so that a signal is noticed quickly even where sleeps restart.
    while (!g_interrupted) {
        std::int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0) return;
        if (left > 100) left = 100;
        timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
        nanosleep(&ts, nullptr);
    }
}

bool PosixClock::interrupted() { return g_interrupted != 0; }

}  // namespace tktsrv
