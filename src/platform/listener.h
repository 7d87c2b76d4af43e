// Listener port: a TCP server socket and the connections it accepts, for a
// small server that must never be held by its clients.
// Promises: every wait has a deadline given in milliseconds; nothing blocks
// longer than asked. Sockets are closed when their object goes. Nothing here
// raises: failures come back as results with the platform's reason.
// IPv4 addresses only (the status page is served on loopback or a LAN address).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tktsrv {

class Connection {
public:
    virtual ~Connection() = default;
    // Reads what has arrived, waiting at most `timeout_ms` for something.
    // > 0: bytes read; 0: the peer closed; -1: the wait ran out; -2: an error.
    virtual long read_some(char* buffer, std::size_t size, int timeout_ms) = 0;
    // Writes all of `data` unless the peer stops reading for longer than
    // `timeout_ms` in total or the connection fails; true when all went.
    virtual bool write_all(std::string_view data, int timeout_ms) = 0;
    // No more writing: the peer reads the end of the stream.
    virtual void shutdown_send() = 0;
};

class Listener {
public:
    virtual ~Listener() = default;
    // The next connection, or none when none arrived within `timeout_ms`.
    virtual std::unique_ptr<Connection> accept(int timeout_ms) = 0;
    // Waits at most `timeout_ms` until a connection waits to be accepted or
    // one of `watched` (connections this listener accepted) has something to
    // read, was closed or failed; `ready[i]` is set for each of those. True
    // when a connection waits to be accepted. Watching many costs one thread.
    virtual bool wait_any(const std::vector<Connection*>& watched, std::vector<bool>& ready,
                          int timeout_ms) = 0;
    // The port it listens on (the one the system chose when asked for 0).
    virtual std::uint16_t port() const = 0;
};

struct ListenResult {
    std::unique_ptr<Listener> listener;
    std::string error;  // why there is none
};

// Listens on the IPv4 `address` ("127.0.0.1", "0.0.0.0") and `port` (0: any free).
ListenResult listen_tcp(const std::string& address, std::uint16_t port);

}  // namespace tktsrv
