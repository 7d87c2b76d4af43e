/*
 * Serves the status page over HTTP from the mailbox's latest snapshot. A single gathering thread
 * accepts connections and reads each one's request head without blocking. A whole head, or a
 * marker that it grew too large, is queued in requests_ under mutex_, and worker threads woken
 * through ready_ take them one at a time. A worker checks the head and picks the page in
 * answer_request, frames it with http_bytes, writes it, shuts the send side and briefly drains
 * what the client still sends. stopping_ ends both loops, and stop, which the destructor also
 * runs, joins the threads before the queue and the listener go.
 */
#include "app/status_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "core/app.h"
#include "core/fault_log.h"
#include "status/html_view.h"

namespace tktsrv {
namespace {

// The gatherer never waits longer than this in one round, so stopping_ is seen within about this
// long even with no traffic.
constexpr int kAcceptPollMs = 200;  // how soon a stop is noticed
// After the answer, what the client still sends is read (and dropped) this
// long, so that closing does not reset the connection under its answer.
constexpr int kLingerMs = 200;

const char* reason_phrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

HttpAnswer plain(int status, std::string text) {
    HttpAnswer a;
    a.status = status;
    a.content_type = "text/plain; charset=utf-8";
    a.body = std::move(text) + "\n";
    return a;
}

bool is_token_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Splits off the next line (CR LF or a lone LF ends it).
std::string_view next_line(std::string_view& rest) {
    // With no LF left, the whole rest is the line and rest becomes empty, which ends the caller's
    // header loop.
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

}  // namespace

ListenAddress parse_listen_address(const std::string& text) {
    auto bad = [&text](const std::string& why) {
        return std::invalid_argument("--status-listen " + text + ": " + why +
                                     " (expected PORT or ADDRESS:PORT, e.g. 8080 or "
                                     "127.0.0.1:8080)");
    };
    ListenAddress where;
    std::string port = text;
    auto colon = text.rfind(':');
    if (colon != std::string::npos) {
        where.address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (where.address.empty())
            throw bad("the address is missing before ':'");
        // Dotted IPv4 only, each part 0-255.
        int parts = 0;
        std::size_t at = 0;
        while (at <= where.address.size()) {
            auto dot = where.address.find('.', at);
            std::string part =
                where.address.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
            if (part.empty() || part.size() > 3 ||
                part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) > 255)
                throw bad("the address is not an IPv4 address");
            ++parts;
            if (dot == std::string::npos)
                break;
            at = dot + 1;
        }
        if (parts != 4)
            throw bad("the address is not an IPv4 address");
    }
    // At most five digits keeps std::stoi in range. "99999" passes this check and is then refused
    // by the 1 to 65535 check, as is "0".
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string::npos)
        throw bad("the port is not a number");
    int p = std::stoi(port);
    if (p < 1 || p > 65535)
        throw bad("the port is not between 1 and 65535");
    where.port = static_cast<std::uint16_t>(p);
    return where;
}

HttpAnswer answer_request(std::string_view head, const std::string* snapshot, DateTime now) {
    std::string_view rest = head;
    std::string_view line = next_line(rest);
    // METHOD SP TARGET SP HTTP/x.y, nothing else.
    auto sp1 = line.find(' ');
    // Example "GET /x HTTP/1.1": sp1 is 3 and sp2 is 6. A missing second space, a leading space
    // (sp1 0) or a third space each give 400.
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp1 == 0 || sp2 == std::string_view::npos ||
        line.find(' ', sp2 + 1) != std::string_view::npos)
        return plain(400, "Bad request");
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    for (char c : method)
        if (!is_token_char(c))
            return plain(400, "Bad request");
    if (target.empty() || target[0] != '/')
        return plain(400, "Bad request");
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return plain(400, "Bad request");
    // An HTTP/ prefix with another version, such as HTTP/2.0, gets 505. Anything else in that
    // place is malformed and gets 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return version.substr(0, 5) == "HTTP/" ? plain(505, "Only HTTP/1.0 and HTTP/1.1")
                                               : plain(400, "Bad request");
    // Header lines: NAME ":" VALUE; a folded or nameless line is refused.
    while (!rest.empty()) {
        std::string_view h = next_line(rest);
        if (h.empty())
            break;
        auto c = h.find(':');
        // A line with no colon, or one starting with a colon, is refused. A folded continuation
        // line starting with a space fails the token check on its name.
        if (c == 0 || c == std::string_view::npos)
            return plain(400, "Bad request");
        for (char ch : h.substr(0, c))
            if (!is_token_char(ch))
                return plain(400, "Bad request");
    }

    // Syntax is checked before the method, so a malformed request gets 400 even when its method
    // would have got 405.
    const bool head_only = method == "HEAD";
    if (method != "GET" && !head_only) {
        HttpAnswer a = plain(405, "Only GET: this page is read-only");
        a.allow = "GET, HEAD";
        return a;
    }
    // The query is cut off before matching, so "/status.json?x=1" serves the JSON.
    std::string_view path = target.substr(0, target.find('?'));
    HttpAnswer a;
    if (path == "/" || path == "/index.html") {
        a.content_type = "text/html; charset=utf-8";
        // No snapshot yet gives the self-refreshing waiting page with 200. A snapshot that parses
        // gives the full page, and one that does not parse gives 503 with the parse error.
        auto parsed = snapshot ? status_view::parse(*snapshot) : status_view::Parsed{};
        if (parsed.snapshot)
            a.body = status_view::render_html(*parsed.snapshot, now);
        else if (!snapshot)
            a.body = status_view::render_html_waiting();
        else
            a = plain(503, "The status cannot be read: " + parsed.error);
    } else if (path == "/status.json") {
        if (snapshot) {
            a.content_type = "application/json";
            a.body = *snapshot;
        } else {
            a = plain(503, "No status yet");
        }
    } else {
        a = plain(404, "Not found: this server has / and /status.json");
    }
    // HEAD takes the same path as GET, so its status and Content-Length match; http_bytes then
    // leaves the body out.
    a.head_only = head_only;
    return a;
}

std::string http_bytes(const HttpAnswer& a) {
    std::string out =
        "HTTP/1.1 " + std::to_string(a.status) + " " + reason_phrase(a.status) + "\r\n";
    if (!a.content_type.empty())
        out += "Content-Type: " + a.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(a.body.size()) + "\r\n";
    if (!a.allow.empty())
        out += "Allow: " + a.allow + "\r\n";
    // Nothing but the page's own inline style may load or run.
    out +=
        "Cache-Control: no-store\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; "
        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'\r\n"
        "Referrer-Policy: no-referrer\r\n"
        "Connection: close\r\n\r\n";
    if (!a.head_only)
        out += a.body;
    return out;
}

StatusServer::StatusServer(const StatusMailbox& mailbox, std::function<DateTime()> now,
                           StatusServerLimits limits)
    : mailbox_(mailbox), now_(std::move(now)), limits_(limits) {}

StatusServer::~StatusServer() {
    stop();
}

// Threads start only once listening has succeeded: one gatherer, then the workers, with a limit
// under 1 raised to 1. port_ is read back from the listener rather than taken from where.
bool StatusServer::start(const ListenAddress& where, std::string& error) {
    ListenResult l = listen_tcp(where.address, where.port);
    if (!l.listener) {
        error = l.error;
        return false;
    }
    listener_ = std::move(l.listener);
    port_ = listener_->port();
    stopping_ = false;
    threads_.emplace_back([this] { gather(); });
    const int workers = limits_.workers < 1 ? 1 : limits_.workers;
    for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    return true;
}

// stopping_ is set under mutex_, so a worker between checking its wait predicate and sleeping
// cannot miss the notify_all. The gatherer sees the flag within one poll round. The joins finish
// before the queue and listener are dropped, and a second call finds no threads to join.
void StatusServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_)
        if (t.joinable())
            t.join();
    threads_.clear();
    requests_.clear();
    listener_.reset();
}

namespace {

// Where the head ends (at its blank line), looking from `from` on; npos while
// it has not ended.
std::size_t head_end(const std::string& head, std::size_t from) {
    std::size_t end = head.find("\r\n\r\n", from);
    return end != std::string::npos ? end : head.find("\n\n", from);
}

}  // namespace

// Every open connection waits here, costing a buffer and no thread, until its
// head is whole; so any number of idle or trickling clients (up to
// max_connections, the longest waiting closed first beyond that) leave the
// workers free for the next person's request.
void StatusServer::gather() {
    using SteadyClock = std::chrono::steady_clock;
    using Ms = std::chrono::milliseconds;
    struct Waiting {
        std::unique_ptr<Connection> connection;
        std::string head;
        SteadyClock::time_point deadline;
    };
    std::deque<Waiting> waiting;  // in the order they came: the longest waiting first
    std::vector<Connection*> watched;
    std::vector<bool> readable;
    const std::size_t most = std::max<std::size_t>(1, limits_.max_connections);
    auto queued = [this] {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    };
    auto hand_over = [this](Request r) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(std::move(r));
        }
        ready_.notify_one();
    };
    char buf[2048];
    while (!stopping_) {
        long long wait_ms = kAcceptPollMs;
        if (!waiting.empty()) {
            const auto left =
                std::chrono::duration_cast<Ms>(waiting.front().deadline - SteadyClock::now())
                    .count();
            // Wait no longer than the oldest head's deadline. left is truncated to whole
            // milliseconds, so 1 is added to wake just after it; for example, 0.7 ms left waits 1
            // ms. The wait is never beyond kAcceptPollMs and never negative.
            wait_ms = std::clamp<long long>(left + 1, 0, wait_ms);
        }
        watched.clear();
        for (auto& w : waiting) watched.push_back(w.connection.get());
        const bool incoming = listener_->wait_any(watched, readable, static_cast<int>(wait_ms));

        // Connections not moved into still are dropped when waiting is swapped and the old deque
        // goes, which is how closed, handed-over and timed-out ones leave.
        std::deque<Waiting> still;
        const auto now = SteadyClock::now();
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            Waiting& w = waiting[i];
            if (readable[i]) {
                long n = w.connection->read_some(buf, sizeof buf, 0);
                if (n == 0 || n == -2)
                    continue;  // closed or failed before a whole request
                if (n > 0) {
                    // The search starts three bytes back, so a blank line split across reads is
                    // still found, for example CR LF CR in one read and LF in the next.
                    const std::size_t from = w.head.size() < 3 ? 0 : w.head.size() - 3;
                    w.head.append(buf, static_cast<std::size_t>(n));
                    const std::size_t end = head_end(w.head, from);
                    if (end != std::string::npos && end <= limits_.max_head_bytes) {
                        hand_over({std::move(w.connection), std::move(w.head), end});
                        continue;
                    }
                    // Too long with no end within the limit, or an end beyond it: handed over with
                    // end set to npos, and the worker answers 431.
                    if (w.head.size() > limits_.max_head_bytes) {
                        hand_over({std::move(w.connection), {}, std::string::npos});
                        continue;
                    }
                }
            }
            // A connection that sent nothing is closed without an answer. One that sent part of a
            // head gets a 408.
            if (now >= w.deadline) {
                // A small answer into an empty send buffer: never waited for.
                if (!w.head.empty())
                    w.connection->write_all(http_bytes(plain(408, "Request timeout")), 0);
                continue;
            }
            still.push_back(std::move(w));
        }
        waiting.swap(still);

        for (int taken = 0; incoming && taken < 64; ++taken) {
            std::unique_ptr<Connection> c = listener_->accept(0);
            if (!c)
                break;
            // Queued heads count against max_connections too. Waiting connections are dropped,
            // oldest first, to make room; when queued requests alone fill every place (for example
            // 256 of 256), the new connection is dropped instead.
            const std::size_t in_hand = queued();
            while (!waiting.empty() && waiting.size() + in_hand >= most) waiting.pop_front();
            if (waiting.size() + in_hand >= most)
                continue;  // every place holds a whole request: this one is closed
            waiting.push_back({std::move(c), {}, now + Ms(limits_.read_timeout_ms)});
        }
    }
}

void StatusServer::work() {
    for (;;) {
        Request r;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // On stop a worker returns even with requests still queued, and stop then clears them.
            ready_.wait(lock, [this] { return stopping_ || !requests_.empty(); });
            if (stopping_)
                return;
            r = std::move(requests_.front());
            requests_.pop_front();
        }
        try {
            serve(r);
        } catch (const std::exception&) {
            // Out of memory rendering a page: this connection is dropped, the server goes on.
        }
    }
}

void StatusServer::serve(Request& r) {
    using Ms = std::chrono::milliseconds;
    Connection& c = *r.connection;
    // The gatherer sets end to npos for an over-long head, so such a request gets 431 without its
    // head being parsed.
    if (r.end == std::string::npos) {
        c.write_all(http_bytes(plain(431, "Request header too large")), limits_.write_timeout_ms);
        c.shutdown_send();
        return;
    }
    // Holding the shared_ptr keeps this snapshot string alive for the whole answer, whatever the
    // mailbox holds meanwhile.
    std::shared_ptr<const std::string> snapshot = mailbox_.latest();
    HttpAnswer answer =
        answer_request(std::string_view(r.head).substr(0, r.end), snapshot.get(), now_());
    // If the answer cannot be written within write_timeout_ms, the connection is dropped without
    // the send shutdown or the linger.
    if (!c.write_all(http_bytes(answer), limits_.write_timeout_ms))
        return;
    c.shutdown_send();
    // Until the client closes, briefly: what it still sends is dropped.
    char buf[2048];
    const auto linger_end = std::chrono::steady_clock::now() + Ms(kLingerMs);
    while (std::chrono::steady_clock::now() < linger_end) {
        const auto left =
            std::chrono::duration_cast<Ms>(linger_end - std::chrono::steady_clock::now()).count();
        // The loop ends when the client closes, on an error, or after kLingerMs; each read waits
        // only for the time that is left.
        if (c.read_some(buf, sizeof buf, static_cast<int>(left > 0 ? left : 0)) <= 0)
            break;
    }
}

std::unique_ptr<StatusServer> start_status_page(const std::string& listen, Platform& platform,
                                                StatusMailbox& mailbox) {
    if (listen.empty())
        return nullptr;
    // A malformed option throws from parse_listen_address and is not caught here. Only a failure
    // to listen is reported and turned into nullptr.
    const ListenAddress where = parse_listen_address(listen);
    Clock* clock = platform.clock;
    // The lambda keeps the raw clock pointer, so platform.clock must outlive the server's threads.
    auto page = std::make_unique<StatusServer>(mailbox, [clock] { return clock->local_now(); });
    std::string error;
    if (!page->start(where, error)) {
        const std::string text = "the status page cannot be served: " + error;
        std::fprintf(stderr, "TKTSRV: %s\n", text.c_str());
        if (platform.faults)
            platform.faults->fault("status page", text);
        return nullptr;
    }
    // The mailbox becomes the platform's only after the server is listening, so a failed start
    // leaves the platform's mailbox as it was.
    platform.status_mailbox = &mailbox;
    std::fprintf(stderr, "TKTSRV: status page on http://%s:%u/\n", where.address.c_str(),
                 static_cast<unsigned>(page->port()));
    return page;
}

}  // namespace tktsrv
