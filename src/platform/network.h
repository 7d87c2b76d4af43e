// Network port: the time of day of the machine that holds the shared folder,
// and the ICMP check of a printer. Never raises: failures come back as empty
// results, with a reason where one is known.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tktsrv {

// The time-of-day record a server returns (UTC fields, zone in minutes west).
struct TimeOfDay {
    int year = 0, month = 0, day = 0, hours = 0, mins = 0, secs = 0;
    std::int32_t timezone = 0;
};

struct PingResult {
    bool ok = false;
    std::uint32_t rtt_ms = 0;
    std::uint32_t hops = 0;
    std::string reason;  // why it failed, when known (for the trace)
    // The check could not be made at all (no ICMP socket on this machine):
    // a fault of the machine, which says nothing of the printer.
    bool no_socket = false;
};

class Network {
public:
    virtual ~Network() = default;
    // server: "" for this machine, else "\\NAME". Empty when no record came back.
    virtual std::optional<TimeOfDay> remote_time_of_day(const std::string& server) = 0;
    // An ICMP echo to a dotted IPv4 address with a hop limit of 3.
    virtual PingResult ping(const std::string& address) = 0;
};

}  // namespace tktsrv
