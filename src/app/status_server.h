// The status page: a small read-only HTTP server on threads of its own,
// answering from the last snapshot in the StatusMailbox. The program's thread
// never waits on it, and no client can hold it for longer than its timeouts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/status_mailbox.h"
#include "platform/datetime.h"
#include "platform/listener.h"

namespace tktsrv {

struct ListenAddress {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;
};
// "[ADDRESS:]PORT", loopback when only the port is given; std::invalid_argument
// naming the option and the value when it is not one.
ListenAddress parse_listen_address(const std::string& text);

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
    bool head_only = false;  // a HEAD request: headers alone
    std::string allow;       // for 405
};
// The answer to one request head (request line and header lines, up to and
// without the blank line). `snapshot` is null before the first one.
HttpAnswer answer_request(std::string_view head, const std::string* snapshot, DateTime now);
// The answer as bytes on the wire; the connection always closes after it.
std::string http_bytes(const HttpAnswer& answer);

// One thread gathers the request heads of every open connection as their
// bytes arrive; a worker only takes a connection once its whole head is
// there, so idle or trickling clients never hold a worker.
struct StatusServerLimits {
    int read_timeout_ms = 3000;   // the whole request head must arrive within this
    int write_timeout_ms = 5000;  // the whole answer must be taken within this
    std::size_t max_head_bytes = 8192;
    int workers = 4;          // answers written at the same time
    int refresh_seconds = 5;  // the page's own refresh
    // Connections open at once before their answer is written; a new one
    // beyond this closes the one waiting longest for its head.
    std::size_t max_connections = 256;
};

class StatusServer {
public:
    // `now` gives the local time on the server's threads.
    StatusServer(const StatusMailbox& mailbox, std::function<DateTime()> now,
                 StatusServerLimits limits = {});
    ~StatusServer();
    StatusServer(const StatusServer&) = delete;
    StatusServer& operator=(const StatusServer&) = delete;

    // Listens and starts serving; false with the reason when it cannot listen.
    bool start(const ListenAddress& where, std::string& error);
    // Stops accepting, lets the answers in progress end (within the
    // timeouts) and joins the threads. Safe to call twice.
    void stop();
    std::uint16_t port() const { return port_; }

private:
    // A connection whose request head is whole (or too large), for a worker.
    struct Request {
        std::unique_ptr<Connection> connection;
        std::string head;
        std::size_t end = std::string::npos;  // where the head ends; npos: too large
    };
    void gather();
    void work();
    void serve(Request& r);

    const StatusMailbox& mailbox_;
    std::function<DateTime()> now_;
    StatusServerLimits limits_;
    std::unique_ptr<Listener> listener_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Request> requests_;  // whole heads waiting for a worker
};

struct Platform;
// The page the option `listen` ("[ADDRESS:]PORT") asks for, serving what the
// program hands to `mailbox` (made the platform's status mailbox); none when
// the option is empty or the address cannot be listened on, which is reported
// on stderr and to the operator and does not stop the program.
std::unique_ptr<StatusServer> start_status_page(const std::string& listen, Platform& platform,
                                                StatusMailbox& mailbox);

}  // namespace tktsrv
