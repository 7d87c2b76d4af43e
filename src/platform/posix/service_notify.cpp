/*
 * Sends systemd state messages as single datagrams on the Unix socket named by NOTIFY_SOCKET.
 * from_environment reads that path once, and each notify call builds the address, opens a new
 * datagram socket, sends, and lets UniqueFd close it, so nothing is kept between calls.
 */
#include "platform/posix/service_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/posix/unique_fd.h"

namespace tktsrv {

ServiceNotifier::ServiceNotifier(std::string socket_path) : path_(std::move(socket_path)) {}

ServiceNotifier ServiceNotifier::from_environment() {
    const char* path = std::getenv("NOTIFY_SOCKET");
    return ServiceNotifier(path ? path : "");
}

bool ServiceNotifier::notify(const std::string& message) {
    sockaddr_un address{};
    if (path_.empty() || path_.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';  // an abstract socket
    // An abstract name is measured without a terminator, while a path counts the NUL that the
    // zeroed address already holds: "/run/n" gives offset + 7.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path_.size() +
                                               (path_[0] == '@' ? 0 : 1));
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return false;
    return ::sendto(fd.get(), message.data(), message.size(), MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&address),
                    length) == static_cast<ssize_t>(message.size());
}

}  // namespace tktsrv
