// The read and write loops of the listener adapters, written once over one
// platform's socket calls: both adapters keep the same deadlines and results.
// `Calls` gives:
//   long recv(char* buffer, std::size_t size): bytes (0: the peer closed),
//       kWouldBlock or kFailed; a call cut by a signal is retried inside.
//   long send(const char* data, std::size_t size): bytes, kWouldBlock or kFailed.
//   int wait(bool write, int timeout_ms): 1 ready, 0 time ran out, -1 failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tktsrv::socket_loops {

inline constexpr long kWouldBlock = -1;
inline constexpr long kFailed = -2;

inline std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Connection::read_some: > 0 bytes, 0 closed, -1 the wait ran out, -2 failed.
template <typename Calls>
long read_some(Calls& calls, char* buffer, std::size_t size, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        long n = calls.recv(buffer, size);
        if (n >= 0)
            return n;
        if (n != kWouldBlock)
            return -2;
        const std::int64_t left = deadline - now_ms();
        if (left <= 0)
            return -1;
        int w = calls.wait(false, static_cast<int>(left));
        if (w < 0)
            return -2;
        if (w == 0)
            return -1;
    }
}

// Connection::write_all: true when all of `data` went before the deadline.
template <typename Calls>
bool write_all(Calls& calls, std::string_view data, int timeout_ms) {
    const std::int64_t deadline = now_ms() + timeout_ms;
    while (!data.empty()) {
        long n = calls.send(data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n != kWouldBlock)
            return false;
        const std::int64_t left = deadline - now_ms();
        if (left <= 0 || calls.wait(true, static_cast<int>(left)) <= 0)
            return false;
    }
    return true;
}

}  // namespace tktsrv::socket_loops
