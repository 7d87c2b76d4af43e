// POSIX: the ICMP echo that tells whether a printer answers on the network.
#pragma once

#include <string>

#include "platform/network.h"

namespace tktsrv {

// How long a ping waits for its answer: about what Windows' echo functions
// wait by default, so a printer that answers slowly there answers here too.
inline constexpr int kPingTimeoutMs = 4000;
// The echo may cross at most this many routers (IP time to live).
inline constexpr int kPingHopLimit = 3;

enum class IcmpSocket {
    Automatic,  // a datagram socket where net.ipv4.ping_group_range allows it, else a raw one
    Datagram,   // only the unprivileged ICMP datagram socket
    Raw,        // only a raw socket (root or CAP_NET_RAW)
};

// One echo request to a dotted IPv4 address (read as inet_addr reads it);
// ok when the matching echo reply came back in time. Never raises: the
// reason tells why it failed (not an address, no socket could be opened,
// no answer, an ICMP error on the way).
PingResult icmp_ping(const std::string& address, int timeout_ms = kPingTimeoutMs,
                     IcmpSocket kind = IcmpSocket::Automatic);

}  // namespace tktsrv
