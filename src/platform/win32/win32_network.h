// Windows: the network port. The time of day comes from NetRemoteTOD, found
// in netapi32.dll at run time so that a system without it falls back to the
// local clock; the printer check is GetRTTAndHopCount with a hop limit of 3.
#pragma once

#include "platform/network.h"

namespace tktsrv {

class Win32Network : public Network {
public:
    std::optional<TimeOfDay> remote_time_of_day(const std::string& server) override;
    PingResult ping(const std::string& address) override;
};

// The pieces of the time query, each replaceable for tests: the library and
// entry point names the query looks up.
struct NetApiNames {
    const char* library = "netapi32.dll";
    const char* remote_tod = "NetRemoteTOD";
    const char* buffer_free = "NetApiBufferFree";
};
// NetRemoteTOD of server ("" = this machine) through the entry points of
// `names`; empty when the library or an entry point is missing or the call fails.
std::optional<TimeOfDay> net_remote_tod(const std::string& server, const NetApiNames& names = {});

}  // namespace tktsrv
