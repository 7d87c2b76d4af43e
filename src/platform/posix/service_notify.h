// POSIX: systemd's notification socket (READY=1, WATCHDOG=1), spoken
// directly so that the program needs no libsystemd. Outside systemd
// (no NOTIFY_SOCKET) every call does nothing.
#pragma once

#include <string>

namespace tktsrv {

class ServiceNotifier {
public:
    // socket_path: the NOTIFY_SOCKET value ("/run/..." or "@abstract"); empty: none.
    explicit ServiceNotifier(std::string socket_path);
    static ServiceNotifier from_environment();
    // True when the message was handed to the socket.
    bool notify(const std::string& message);
    bool active() const { return !path_.empty(); }

private:
    std::string path_;
};

}  // namespace tktsrv
