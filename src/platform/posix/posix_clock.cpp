// POSIX adapter of the clock port.
#include "platform/posix/posix_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>

namespace tktsrv {
namespace {

volatile std::sig_atomic_t g_interrupted = 0;
// A signal writes a byte here: a sleeper waiting on the read end wakes at
// once, whichever thread the signal was delivered to.
int g_wake[2] = {-1, -1};

extern "C" void on_signal(int) {
    const int saved = errno;
    g_interrupted = 1;
    if (g_wake[1] >= 0) {
        ssize_t ignored = ::write(g_wake[1], "!", 1);  // a full pipe wakes sleepers already
        (void)ignored;
    }
    errno = saved;
}

}  // namespace

PosixClock::PosixClock() {
    static const bool installed = [] {
        if (::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
            g_wake[0] = g_wake[1] = -1;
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
    // One wait to the deadline: an idle program wakes only for its timers.
    while (!g_interrupted) {
        std::int64_t left = deadline_ms - monotonic_ms();
        if (left <= 0)
            return;
        if (g_wake[0] < 0) {
            // No pipe (out of descriptors at start): short naps, so that a
            // signal is still noticed soon.
            if (left > 100)
                left = 100;
            timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
            nanosleep(&ts, nullptr);
            continue;
        }
        pollfd wake{g_wake[0], POLLIN, 0};
        ::poll(&wake, 1, left > INT_MAX ? INT_MAX : static_cast<int>(left));
    }
}

bool PosixClock::interrupted() { return g_interrupted != 0; }

}  // namespace tktsrv
