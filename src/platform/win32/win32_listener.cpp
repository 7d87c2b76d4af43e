// Windows adapter of the listener port: Winsock, non-blocking sockets waited on with select.
// Room in select's sets for every connection the status page keeps waiting.
#define FD_SETSIZE 512
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <mutex>
#include <vector>

#include "platform/listener.h"
#include "platform/socket_loops.h"

namespace tktsrv {
namespace {

// Winsock is started once for the process and left running until it ends.
bool winsock_ready(std::string& error) {
    // std::call_once runs WSAStartup a single time for the process even when several threads ask
    // at once; its return code stays in `started`, and -1 is only the value before that first run.
    static std::once_flag once;
    static int started = -1;
    std::call_once(once, [] {
        WSADATA data;
        started = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    // A failed start is never retried, so every later call reports the same WSAStartup code.
    if (started != 0)
        error = "Winsock did not start (error " + std::to_string(started) + ")";
    return started == 0;
}

// Owns a socket.
class Socket {
public:
    // INVALID_SOCKET marks an empty owner, whose destructor closes nothing.
    explicit Socket(SOCKET s = INVALID_SOCKET) : s_(s) {}
    ~Socket() {
        if (s_ != INVALID_SOCKET)
            ::closesocket(s_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return s_; }
    // Hands the socket to a new owner (a connection or the listener) so that this destructor no
    // longer closes it.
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
    // FIONBIO with a nonzero value makes recv, send and accept return WSAEWOULDBLOCK instead of
    // blocking, so all waiting goes through select with a timeout.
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
    // The socket also sits in the exception set, so a condition select reports there gives -1
    // rather than ready.
    FD_SET(s, &errors);
    // A negative timeout is clamped to 0, which makes select poll once and return at once.
    if (timeout_ms < 0)
        timeout_ms = 0;
    // For example, 2500 ms becomes 2 s and 500000 µs.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // Winsock ignores select's first argument, so 0 is passed.
    int r = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
    if (r == SOCKET_ERROR)
        return -1;
    if (r == 0)
        return 0;
    return FD_ISSET(s, &errors) ? -1 : 1;
}

class Win32Connection : public Connection {
public:
    explicit Win32Connection(SOCKET s) : socket_(s) {}

    long read_some(char* buffer, std::size_t size, int timeout_ms) override {
        return socket_loops::read_some(*this, buffer, size, timeout_ms);
    }
    bool write_all(std::string_view data, int timeout_ms) override {
        return socket_loops::write_all(*this, data, timeout_ms);
    }
    void shutdown_send() override { ::shutdown(socket_.get(), SD_SEND); }
    SOCKET socket() const { return socket_.get(); }

    // The calls socket_loops runs on.
    long recv(char* buffer, std::size_t size) {
        // recv takes an int length, so each call asks for at most 65536 bytes: a 100000-byte
        // buffer gets at most 65536, and the returned count tells the caller how much arrived.
        int n = ::recv(socket_.get(), buffer, size > 65536 ? 65536 : static_cast<int>(size), 0);
        if (n >= 0)
            return n;
        // WSAEWOULDBLOCK on a non-blocking socket means nothing is ready yet, kept apart from a
        // real failure so the caller can wait rather than give up.
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? socket_loops::kWouldBlock
                                                     : socket_loops::kFailed;
    }
    long send(const char* data, std::size_t size) {
        int n = ::send(socket_.get(), data, size > 65536 ? 65536 : static_cast<int>(size), 0);
        if (n >= 0)
            return n;
        return ::WSAGetLastError() == WSAEWOULDBLOCK ? socket_loops::kWouldBlock
                                                     : socket_loops::kFailed;
    }
    int wait(bool write, int timeout_ms) { return wait_for(socket_.get(), write, timeout_ms); }

private:
    Socket socket_;
};

class Win32Listener : public Listener {
public:
    Win32Listener(SOCKET s, std::uint16_t port) : socket_(s), port_(port) {}

    std::unique_ptr<Connection> accept(int timeout_ms) override {
        // Both a timeout (0) and a failed wait (-1) yield no connection.
        if (wait_for(socket_.get(), false, timeout_ms) <= 0)
            return nullptr;
        Socket s(::accept(socket_.get(), nullptr, nullptr));
        // An accepted socket that cannot be made non-blocking is closed by its Socket owner and
        // dropped.
        if (s.get() == INVALID_SOCKET || !set_non_blocking(s.get()))
            return nullptr;
        return std::make_unique<Win32Connection>(s.release());
    }

    bool wait_any(const std::vector<Connection*>& watched, std::vector<bool>& ready,
                  int timeout_ms) override {
        ready.assign(watched.size(), false);
        // Readable alone: a reset or closed peer shows as readable too, and
        // wine's server asserts on a socket watched in two sets at once.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(socket_.get(), &readable);
        // INVALID_SOCKET marks a slot that is not watched, and its ready flag stays false.
        std::vector<SOCKET> sockets(watched.size(), INVALID_SOCKET);
        // The sets hold FD_SETSIZE sockets; the caller keeps far fewer waiting.
        for (std::size_t i = 0; i < watched.size() && i + 1 < FD_SETSIZE; ++i) {
            // A connection that is not a Win32Connection has no socket to watch here and is
            // skipped.
            auto* own = dynamic_cast<Win32Connection*>(watched[i]);
            if (!own)
                continue;
            sockets[i] = own->socket();
            FD_SET(sockets[i], &readable);
        }
        if (timeout_ms < 0)
            timeout_ms = 0;
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
        int r = ::select(0, &readable, nullptr, nullptr, &tv);
        // On failure or timeout every ready flag stays false.
        if (r == SOCKET_ERROR || r == 0)
            return false;
        for (std::size_t i = 0; i < watched.size(); ++i) {
            if (sockets[i] != INVALID_SOCKET)
                ready[i] = FD_ISSET(sockets[i], &readable);
        }
        // ready marks connections with data or a closed peer; the result says whether a new
        // connection waits to be accepted.
        return FD_ISSET(socket_.get(), &readable);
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
    // Port 0 lets the system choose a free port, which getsockname reads back below.
    sa.sin_port = ::htons(port);
    // inet_pton returns 1 only for a dotted IPv4 address, so a host name such as "localhost" is
    // refused here.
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
    // 128 is the backlog of pending connections; the listening socket is non-blocking so that
    // accept after select never blocks.
    if (::listen(s.get(), 128) != 0 || !set_non_blocking(s.get())) {
        result.error = "cannot listen (error " + std::to_string(::WSAGetLastError()) + ")";
        return result;
    }
    // The port actually bound is read back, so a request for port 0 reports the chosen port
    // through port().
    int len = sizeof sa;
    ::getsockname(s.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    // release passes the socket to the listener, which then closes it.
    result.listener = std::make_unique<Win32Listener>(s.release(), ::ntohs(sa.sin_port));
    return result;
}

}  // namespace tktsrv
