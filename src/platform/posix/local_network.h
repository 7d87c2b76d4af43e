// POSIX: a network port that knows no time server (the local clock is used)
// and cannot ping. Stands in until the real adapter is wired.
#pragma once

#include "platform/network.h"

namespace tktsrv {

class LocalNetwork : public Network {
public:
    std::optional<TimeOfDay> remote_time_of_day(const std::string&) override { return std::nullopt; }
    PingResult ping(const std::string&) override { return {false, 0, 0, "no ICMP support in this build"}; }
};

}  // namespace tktsrv
