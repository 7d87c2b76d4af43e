// POSIX: the real clock; SIGINT and SIGTERM interrupt the event loop.
#pragma once

#include "platform/clock.h"

namespace tktsrv {

class PosixClock : public Clock {
public:
    // Installs the SIGINT/SIGTERM handlers once per process.
    PosixClock();
    std::int64_t monotonic_ms() override;
    DateTime local_now() override;
    void sleep_until(std::int64_t deadline_ms) override;
    bool interrupted() override;
};

}  // namespace tktsrv
