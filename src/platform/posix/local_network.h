// POSIX: a network port that knows no time server (the local clock is used)
// and pings for real. Stands in until the real adapter is wired.
#pragma once

#include "platform/network.h"
#include "platform/posix/icmp_ping.h"

namespace tktsrv {

class LocalNetwork : public Network {
public:
    std::optional<TimeOfDay> remote_time_of_day(const std::string&) override { return std::nullopt; }
    PingResult ping(const std::string& address) override { return icmp_ping(address); }
};

}  // namespace tktsrv
