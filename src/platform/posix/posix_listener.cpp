// POSIX adapter of the listener port: non-blocking sockets waited on with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/listener.h"
#include "platform/posix/unique_fd.h"
#include "platform/socket_loops.h"

namespace tktsrv {
namespace {

using Socket = UniqueFd;

bool set_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until `fd` is ready for `events`: 1 ready, 0 time ran out, -1 failed.
int wait_for(int fd, short events, int timeout_ms) {
    // A negative timeout is clamped to 0, so poll checks once and returns at once instead of
    // waiting forever. After EINTR the full timeout starts again.
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;  // a signal; the caller's deadline bounds the retries
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

// Owns one accepted, non-blocking socket. read_some and write_all hand their loops to
// socket_loops, which calls back into recv, send and wait below.
class PosixConnection : public Connection {
public:
    explicit PosixConnection(int fd) : socket_(fd) {}

    long read_some(char* buffer, std::size_t size, int timeout_ms) override {
        return socket_loops::read_some(*this, buffer, size, timeout_ms);
    }
    bool write_all(std::string_view data, int timeout_ms) override {
        return socket_loops::write_all(*this, data, timeout_ms);
    }
    // Only the sending side closes: the peer sees end of stream, and this end can still read.
    void shutdown_send() override { ::shutdown(socket_.get(), SHUT_WR); }
    int fd() const { return socket_.get(); }

    // The calls socket_loops runs on.
    long recv(char* buffer, std::size_t size) {
        for (;;) {
            // A return of 0 is end of stream and is passed up as 0.
            ssize_t n = ::recv(socket_.get(), buffer, size, 0);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno == EINTR)
                continue;
            // EAGAIN means nothing is ready yet, so socket_loops waits and retries; any other
            // errno ends the connection.
            return errno == EAGAIN || errno == EWOULDBLOCK ? socket_loops::kWouldBlock
                                                           : socket_loops::kFailed;
        }
    }
    long send(const char* data, std::size_t size) {
        for (;;) {
            // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising
            // SIGPIPE.
            ssize_t n = ::send(socket_.get(), data, size, MSG_NOSIGNAL);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? socket_loops::kWouldBlock
                                                           : socket_loops::kFailed;
        }
    }
    int wait(bool write, int timeout_ms) {
        return wait_for(socket_.get(), write ? POLLOUT : POLLIN, timeout_ms);
    }

private:
    Socket socket_;
};

class PosixListener : public Listener {
public:
    PosixListener(int fd, std::uint16_t port) : socket_(fd), port_(port) {}

    std::unique_ptr<Connection> accept(int timeout_ms) override {
        // A timeout or a failed poll yields no connection.
        if (wait_for(socket_.get(), POLLIN, timeout_ms) <= 0)
            return nullptr;
        // The new socket is made non-blocking and close-on-exec in the same call. recv and send
        // rely on that to get EAGAIN instead of blocking.
        int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return nullptr;  // gone before it was taken, or out of descriptors: later
        return std::make_unique<PosixConnection>(fd);
    }

    // Slot 0 of fds is the listening socket, and watched[i] sits at slot i+1. The result tells
    // whether a new connection is waiting. On a timeout or a failure, every ready flag stays
    // false.
    bool wait_any(const std::vector<Connection*>& watched, std::vector<bool>& ready,
                  int timeout_ms) override {
        std::vector<pollfd> fds;
        fds.reserve(watched.size() + 1);
        fds.push_back({socket_.get(), POLLIN, 0});
        for (Connection* c : watched) {
            auto* own = dynamic_cast<PosixConnection*>(c);
            // A connection of another type gets -1 and is never reported ready.
            fds.push_back({own ? own->fd() : -1, POLLIN, 0});  // poll skips a negative one
        }
        ready.assign(watched.size(), false);
        int r;
        do {
            r = ::poll(fds.data(), fds.size(), timeout_ms < 0 ? 0 : timeout_ms);
        } while (r < 0 && errno == EINTR);
        if (r <= 0)
            return false;
        // Any revents counts, including POLLHUP and POLLERR, so a closed or failed peer shows as
        // ready and its next read reports it.
        for (std::size_t i = 0; i < watched.size(); ++i) ready[i] = fds[i + 1].revents != 0;
        return fds[0].revents != 0;
    }

    std::uint16_t port() const override { return port_; }

private:
    Socket socket_;
    std::uint16_t port_;
};

}  // namespace

// On any failure, error is set and listener stays null. The Socket closes the descriptor on each
// early return.
ListenResult listen_tcp(const std::string& address, std::uint16_t port) {
    ListenResult result;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
        result.error = address + " is not an IPv4 address";
        return result;
    }
    Socket owned(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!owned.valid()) {
        result.error = std::string("no socket: ") + std::strerror(errno);
        return result;
    }
    const int fd = owned.get();
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        result.error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                       std::strerror(errno);
        return result;
    }
    if (::listen(fd, 128) != 0 || !set_non_blocking(fd)) {
        result.error = std::string("cannot listen: ") + std::strerror(errno);
        return result;
    }
    // When port is 0, the kernel picks a free port, so the real one is read back. If getsockname
    // fails, sa still holds the requested port.
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    // release hands the descriptor to PosixListener, which closes it from then on.
    result.listener = std::make_unique<PosixListener>(owned.release(), ntohs(sa.sin_port));
    return result;
}

}  // namespace tktsrv
