// POSIX adapter of the listener port: non-blocking sockets waited on with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/listener.h"
#include "platform/posix/unique_fd.h"

namespace tktsrv {
namespace {

using Socket = UniqueFd;

bool set_non_blocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Waits until `fd` is ready for `events`: 1 ready, 0 time ran out, -1 failed.
int wait_for(int fd, short events, int timeout_ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms < 0 ? 0 : timeout_ms);
        if (r < 0 && errno == EINTR)
            continue;  // a signal; the caller's deadline bounds the retries
        return r < 0 ? -1 : (r == 0 ? 0 : 1);
    }
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class PosixConnection : public Connection {
public:
    explicit PosixConnection(int fd) : socket_(fd) {}

    long read_some(char* buffer, std::size_t size, int timeout_ms) override {
        const std::int64_t deadline = now_ms() + timeout_ms;
        for (;;) {
            ssize_t n = ::recv(socket_.get(), buffer, size, 0);
            if (n >= 0)
                return static_cast<long>(n);
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return -2;
            const std::int64_t left = deadline - now_ms();
            if (left <= 0)
                return -1;
            int w = wait_for(socket_.get(), POLLIN, static_cast<int>(left));
            if (w < 0)
                return -2;
            if (w == 0)
                return -1;
        }
    }

    bool write_all(std::string_view data, int timeout_ms) override {
        const std::int64_t deadline = now_ms() + timeout_ms;
        while (!data.empty()) {
            ssize_t n = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                return false;
            const std::int64_t left = deadline - now_ms();
            if (left <= 0 || wait_for(socket_.get(), POLLOUT, static_cast<int>(left)) <= 0)
                return false;
        }
        return true;
    }

    void shutdown_send() override { ::shutdown(socket_.get(), SHUT_WR); }

private:
    Socket socket_;
};

class PosixListener : public Listener {
public:
    PosixListener(int fd, std::uint16_t port) : socket_(fd), port_(port) {}

    std::unique_ptr<Connection> accept(int timeout_ms) override {
        if (wait_for(socket_.get(), POLLIN, timeout_ms) <= 0)
            return nullptr;
        int fd = ::accept4(socket_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return nullptr;  // gone before it was taken, or out of descriptors: later
        return std::make_unique<PosixConnection>(fd);
    }

    std::uint16_t port() const override { return port_; }

private:
    Socket socket_;
    std::uint16_t port_;
};

}  // namespace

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
    if (::listen(fd, 16) != 0 || !set_non_blocking(fd)) {
        result.error = std::string("cannot listen: ") + std::strerror(errno);
        return result;
    }
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    result.listener = std::make_unique<PosixListener>(owned.release(), ntohs(sa.sin_port));
    return result;
}

}  // namespace tktsrv
