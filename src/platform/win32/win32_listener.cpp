// Windows adapter of the listener port: Winsock, non-blocking sockets waited on with select.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <chrono>
#include <mutex>

#include "platform/listener.h"

namespace tktsrv {
namespace {

// Winsock is started once for the process and left running until it ends.
bool winsock_ready(std::string& error) {
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    if (started != 0)
        error = "Winsock did not start (error " + std::to_string(started) + ")";
    return started == 0;
}

// Owns a socket.
class Socket {
public:
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET)
            ::closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    SOCKET release() {
        SOCKET s = s_;
        s_ = INVALID_SOCKET;
        return s;
    }

private:
    SOCKET s_;
};

bool set_non_blocking(SOCKET s) {
    u_long on = 1;
    return ::ioctlsocket(s, FIONBIO, &on) == 0;
}

// Waits until `s` can be read (or accepted) or written: 1 ready, 0 time ran
// out, -1 failed.
int wait_for(SOCKET s, bool write, int timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    fd_set errors;
    FD_ZERO(&errors);
    FD_SET(s, &errors);
    if (timeout_ms < 0)
        timeout_ms = 0;
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (r == SOCKET_ERROR)
        return -1;
    if (r == 0)
        return 0;
    return FD_ISSET(s, &errors) ? -1 : 1;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class Win32Connection : public Connection {
public:
    explicit Win32Connection(SOCKET s) : socket_(s) {}

    long read_some(char* buffer, std::size_t size, int timeout_ms) override {
        const std::int64_t deadline = now_ms() + timeout_ms;
        const int want = size > 65536 ? 65536 : static_cast<int>(size);
        for (;;) {
            int n = ::recv(socket_.get(), buffer, want, 0);
            if (n >= 0)
                return n;
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return -2;
            const std::int64_t left = deadline - now_ms();
            if (left <= 0)
                return -1;
            int w = wait_for(socket_.get(), false, static_cast<int>(left));
            if (w < 0)
                return -2;
            if (w == 0)
                return -1;
        }
    }

    bool write_all(std::string_view data, int timeout_ms) override {
        const std::int64_t deadline = now_ms() + timeout_ms;
        while (!data.empty()) {
            const int chunk = data.size() > 65536 ? 65536 : static_cast<int>(data.size());
            int n = ::send(socket_.get(), data.data(), chunk, 0);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK)
                return false;
            const std::int64_t left = deadline - now_ms();
            if (left <= 0 || wait_for(socket_.get(), true, static_cast<int>(left)) <= 0)
                return false;
        }
        return true;
    }

    void shutdown_send() override { ::shutdown(socket_.get(), SD_SEND); }

private:
    Socket socket_;
};

class Win32Listener : public Listener {
public:
    Win32Listener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}

    std::unique_ptr<Connection> accept(int timeout_ms) override {
        if (wait_for(socket_.get(), false, timeout_ms) <= 0)
            return nullptr;
        Socket s(::accept(socket_.get(), nullptr, nullptr));
        if (s.get() == INVALID_SOCKET || !set_non_blocking(s.get()))
            return nullptr;
        return std::make_unique<Win32Connection>(s.release());
    }

    std::uint16_t port() const override { return port_; }

private:
    Socket socket_;
    std::uint16_t port_;
};

}  // namespace

ListenResult listen_tcp(const std::string& address, std::uint16_t port) {
    ListenResult result;
    if (!winsock_ready(result.error))
        return result;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = ::htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        result.error = address + " is not an IPv4 address";
        return result;
    }
    Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (s.get() == INVALID_SOCKET) {
        result.error = "no socket (error " + std::to_string(::WSAGetLastError()) + ")";
        return result;
    }
    // Nobody else may take the port while we hold it.
    BOOL on = TRUE;
    ::setsockopt(s.get(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        result.error = "cannot listen on " + address + ":" + std::to_string(port) + " (error " +
                       std::to_string(::WSAGetLastError()) + ")";
        return result;
    }
    if (::listen(s.get(), 16) != 0 || !set_non_blocking(s.get())) {
        result.error = "cannot listen (error " + std::to_string(::WSAGetLastError()) + ")";
        return result;
    }
    int len = sizeof sa;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    result.listener = std::make_unique<Win32Listener>(s.release(), ::ntohs(sa.sin_port));
    return result;
}

}  // namespace tktsrv
