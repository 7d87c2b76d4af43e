// POSIX adapter: ICMP echo over a datagram or raw socket.
#include "platform/posix/icmp_ping.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/posix/unique_fd.h"

namespace tktsrv {
namespace {

using Socket = UniqueFd;

// Internet checksum: adds big-endian 16-bit words, takes an odd last byte as the high half of a
// word, folds the carries back into 16 bits and complements the result.
std::uint16_t checksum(const unsigned char* data, std::size_t len) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (len % 2)
        sum += static_cast<std::uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Reads a big-endian 16-bit field, the order ICMP headers use.
std::uint16_t get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::string error_text(int e) {
    return std::strerror(e);
}

PingResult failed(std::string reason) {
    return {false, 0, 0, std::move(reason)};
}

constexpr std::size_t kPayload = 32;

}  // namespace

PingResult icmp_ping(const std::string& address, int timeout_ms, IcmpSocket kind) {
    in_addr_t dest = ::inet_addr(address.c_str());
    if (dest == INADDR_NONE)
        return failed("\"" + address + "\" is not an IPv4 address");

    Socket sock;
    bool raw = false;
    std::string dgram_error, raw_error;
    // A datagram socket is tried first unless Raw is asked for. A raw one is tried only if no
    // datagram socket is open and Datagram was not asked for.
    if (kind != IcmpSocket::Raw) {
        sock.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (!sock.valid())
            dgram_error = "datagram ICMP socket: " + error_text(errno) +
                          " (net.ipv4.ping_group_range does not admit this group)";
    }
    if (!sock.valid() && kind != IcmpSocket::Datagram) {
        sock.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        if (!sock.valid()) {
            raw_error = "raw ICMP socket: " + error_text(errno) + " (needs root or CAP_NET_RAW)";
        } else {
            raw = true;
        }
    }
    // When both sockets were tried, both error texts are joined with "; ". no_socket marks a
    // failure that happened before anything was sent.
    if (!sock.valid()) {
        std::string reason = "cannot open an ICMP socket: " + dgram_error;
        if (!raw_error.empty())
            reason += (dgram_error.empty() ? "" : "; ") + raw_error;
        PingResult result = failed(reason);
        result.no_socket = true;
        return result;
    }
    const int fd = sock.get();

    // A small TTL makes a printer more than kPingHopLimit routers away fail with time exceeded,
    // rather than answering late.
    int ttl = kPingHopLimit;
    if (::setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        return failed("cannot set the hop limit: " + error_text(errno));
    }
    if (!raw) {
        int on = 1;
        ::setsockopt(fd, IPPROTO_IP, IP_RECVERR, &on, sizeof on);  // ICMP errors end the wait early
    }

    // The counter is process-wide and atomic, so concurrent pings get distinct sequence numbers;
    // it wraps from 65535 to 0.
    static std::atomic<std::uint16_t> sequence{0};
    const std::uint16_t seq = ++sequence;
    // A datagram socket's identifier is its local port, set by the kernel;
    // a raw socket's is ours to choose.
    const std::uint16_t id = static_cast<std::uint16_t>(::getpid() ^ 0x5454);

    unsigned char packet[8 + kPayload] = {};
    packet[0] = ICMP_ECHO;
    packet[4] = static_cast<unsigned char>(id >> 8);
    packet[5] = static_cast<unsigned char>(id);
    packet[6] = static_cast<unsigned char>(seq >> 8);
    packet[7] = static_cast<unsigned char>(seq);
    std::memcpy(packet + 8, "TKTSRV printer check ............", kPayload);
    // The checksum is taken while bytes 2 and 3 are still zero, then stored there big-endian.
    std::uint16_t sum = checksum(packet, sizeof packet);
    packet[2] = static_cast<unsigned char>(sum >> 8);
    packet[3] = static_cast<unsigned char>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = dest;
    // The clock starts before sendto, so the round trip includes the send itself.
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeout_ms);
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) <
        0) {
        return failed("cannot send the echo request: " + error_text(errno));
    }

    unsigned char buf[1500];
    for (;;) {
        // The time left is recomputed on each pass, so stray or non-matching packets use up the
        // same deadline instead of extending it.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return failed("no answer within " + std::to_string(timeout_ms) + " ms");
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return failed("poll: " + error_text(errno));
        }
        // A poll timeout loops back to the deadline check, which then returns the no-answer
        // failure.
        if (ready == 0)
            continue;
        // On a datagram socket with IP_RECVERR, an ICMP error from the path shows up as a pending
        // socket error.
        if (p.revents & POLLERR) {
            int e = 0;
            socklen_t len = sizeof e;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
            return failed("ICMP error on the way: " + error_text(e));
        }
        sockaddr_in from{};
        socklen_t from_len = sizeof from;
        ssize_t n =
            ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return failed("receive: " + error_text(errno));
        }
        const unsigned char* icmp = buf;
        std::size_t len = static_cast<std::size_t>(n);
        // A raw socket also delivers the IP header. Its length is the low nibble of byte 0 times 4
        // (0x45 gives 20), and it is skipped to reach the ICMP header.
        if (raw) {
            if (len < 20)
                continue;
            std::size_t ihl = static_cast<std::size_t>(buf[0] & 0x0F) * 4;
            if (len < ihl + 8)
                continue;
            icmp += ihl;
            len -= ihl;
        }
        if (len < 8)
            continue;
        const unsigned type = icmp[0];
        if (type == ICMP_ECHOREPLY) {
            // On a datagram socket the identifier is the kernel's, so only source and sequence are
            // compared; a raw socket also checks the id it wrote.
            if (from.sin_addr.s_addr != dest || get16(icmp + 6) != seq)
                continue;
            if (raw && get16(icmp + 4) != id)
                continue;
            auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
            // The round trip is measured in whole milliseconds from just before the send.
            return {true, static_cast<std::uint32_t>(rtt.count()), 0, {}};
        }
        // Raw sockets only. The error must hold its own 8-byte header, a minimal 20-byte quoted IP
        // header and the 8 quoted bytes of the request.
        if (raw && (type == ICMP_TIME_EXCEEDED || type == ICMP_DEST_UNREACH) && len >= 8 + 20 + 8) {
            // The error quotes our request: its IP header, then its first 8 bytes.
            const unsigned char* inner = icmp + 8;
            std::size_t inner_ihl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
            if (len < 8 + inner_ihl + 8)
                continue;
            in_addr_t inner_dest;
            // The quoted IP header's destination sits at offset 16. It must be ours, and the
            // quoted echo must carry our id and sequence, or the error is for some other packet.
            std::memcpy(&inner_dest, inner + 16, sizeof inner_dest);
            const unsigned char* req = inner + inner_ihl;
            if (inner_dest != dest || req[0] != ICMP_ECHO || get16(req + 4) != id ||
                get16(req + 6) != seq)
                continue;
            return failed(type == ICMP_TIME_EXCEEDED
                              ? "more than " + std::to_string(kPingHopLimit) +
                                    " hops away (time to live exceeded)"
                              : "destination unreachable (code " + std::to_string(icmp[1]) + ")");
        }
    }
}

}  // namespace tktsrv
