// The status page's server on loopback: what it answers, what it refuses, and
// that clients who never send or never read cannot keep it from the next one.
#include "app/status_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

namespace tktsrv {
namespace {

#ifdef _WIN32
using RawSocket = SOCKET;
constexpr RawSocket kNoSocket = INVALID_SOCKET;
void close_socket(RawSocket s) {
    ::closesocket(s);
}
#else
using RawSocket = int;
constexpr RawSocket kNoSocket = -1;
void close_socket(RawSocket s) {
    ::close(s);
}
#endif

// A plain blocking TCP client with a receive timeout, as a browser or a
// hostile program would connect.
class Client {
public:
    explicit Client(std::uint16_t port) {
#ifdef _WIN32
        static bool started = [] {
            WSADATA d;
            return ::WSAStartup(MAKEWORD(2, 2), &d) == 0;
        }();
        (void)started;
#endif
        s_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(s_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    ~Client() {
        if (s_ != kNoSocket)
            close_socket(s_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const {
        return connected_;
    }
    void send(const std::string& bytes) {
#ifdef _WIN32
        ::send(s_, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
        ::send(s_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
    }
    // Whether the server closed the connection within `timeout_ms` (what it
    // sent before is skipped).
    bool closed_within(int timeout_ms) {
        set_receive_timeout(timeout_ms);
        char buf[512];
        for (;;) {
            auto n = ::recv(s_, buf, sizeof buf, 0);
            if (n == 0)
                return true;
            if (n < 0) {
#ifdef _WIN32
                return ::WSAGetLastError() != WSAETIMEDOUT;  // a reset is closed too
#else
                return errno != EAGAIN && errno != EWOULDBLOCK;
#endif
            }
        }
    }
    // Everything until the server closes, or what came within `timeout_ms`.
    std::string read_all(int timeout_ms = 5000) {
        set_receive_timeout(timeout_ms);
        std::string out;
        char buf[4096];
        for (;;) {
            auto n = ::recv(s_, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    void set_receive_timeout(int timeout_ms) {
#ifdef _WIN32
        DWORD tv = static_cast<DWORD>(timeout_ms);
#else
        timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
#endif
        ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&tv), sizeof tv);
    }

    RawSocket s_ = kNoSocket;
    bool connected_ = false;
};

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/status/" + name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int status_of(const std::string& response) {
    if (response.rfind("HTTP/1.1 ", 0) != 0 || response.size() < 12)
        return 0;
    return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
    auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class StatusServerTest : public ::testing::Test {
protected:
    void start(StatusServerLimits limits = {}) {
        server_ = std::make_unique<StatusServer>(
            mailbox_, [] { return DateTime::from_civil(2026, 12, 13, 10, 16, 0); }, limits);
        std::string error;
        ASSERT_TRUE(server_->start({"127.0.0.1", 0}, error)) << error;
        ASSERT_NE(server_->port(), 0);
    }
    std::string ask(const std::string& request) {
        Client c(server_->port());
        EXPECT_TRUE(c.connected());
        c.send(request);
        return c.read_all();
    }

    StatusMailbox mailbox_;
    std::unique_ptr<StatusServer> server_;
};

TEST_F(StatusServerTest, ServesThePageAndTheSnapshotFromTheMailbox) {
    start();
    // Before the first snapshot: a page that says so, and no JSON.
    std::string waiting = ask("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_of(waiting), 200) << waiting;
    EXPECT_NE(body_of(waiting).find("has not written its status"), std::string::npos);
    EXPECT_EQ(status_of(ask("GET /status.json HTTP/1.1\r\n\r\n")), 503);

    const std::string snapshot = fixture("trouble.json");
    mailbox_.put(snapshot);
    std::string page = ask("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: test\r\n\r\n");
    ASSERT_EQ(status_of(page), 200) << page;
    EXPECT_NE(page.find("Content-Type: text/html; charset=utf-8"), std::string::npos);
    EXPECT_NE(page.find("Content-Length: " + std::to_string(body_of(page).size()) + "\r\n"),
              std::string::npos);
    EXPECT_NE(page.find("Connection: close"), std::string::npos);
    EXPECT_NE(body_of(page).find("<h3>Printer 2</h3>"), std::string::npos);

    std::string json = ask("GET /status.json?x=1 HTTP/1.0\r\n\r\n");
    EXPECT_EQ(status_of(json), 200);
    EXPECT_NE(json.find("Content-Type: application/json"), std::string::npos);
    EXPECT_EQ(body_of(json), snapshot);

    std::string head = ask("HEAD / HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_of(head), 200);
    EXPECT_TRUE(body_of(head).empty());
    EXPECT_NE(head.find("Content-Length: " + std::to_string(body_of(page).size())),
              std::string::npos);
}

TEST_F(StatusServerTest, RefusesWhatIsNotAPlainReadOfOneOfItsTwoPaths) {
    mailbox_.put(fixture("all_well.json"));
    start();
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", 405},
        {"PUT /status.json HTTP/1.1\r\n\r\n", 405},
        {"DELETE / HTTP/1.1\r\n\r\n", 405},
        {"GET /etc/passwd HTTP/1.1\r\n\r\n", 404},
        {"GET /../status.json HTTP/1.1\r\n\r\n", 404},
        {"GET /TKTSRV.status.json HTTP/1.1\r\n\r\n", 404},
        {"GET http://evil/ HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nno colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n: empty name\r\n\r\n", 400},
        {"\x16\x03\x01\x02\x01\x01\r\n\r\n", 400},  // TLS to a plain port
    };
    for (const auto& c : cases) {
        std::string r = ask(c.request);
        EXPECT_EQ(status_of(r), c.status) << c.request << "\n" << r;
        EXPECT_LT(r.size(), 1024u) << "a short error";
    }
    EXPECT_NE(ask("POST / HTTP/1.1\r\n\r\n").find("Allow: GET, HEAD\r\n"), std::string::npos);
    // HEAD answers as GET would, without the body.
    std::string missing = ask("HEAD /nothing HTTP/1.1\r\n\r\n");
    EXPECT_EQ(status_of(missing), 404);
    EXPECT_TRUE(body_of(missing).empty()) << missing;
}

TEST_F(StatusServerTest, AnOverlongHeadGetsAShortErrorNotTheServersMemory) {
    start();
    Client c(server_->port());
    c.send("GET / HTTP/1.1\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\n");
    std::string r = c.read_all();
    // Either the 431 arrived or the connection was reset under it; never a page.
    if (!r.empty()) {
        EXPECT_EQ(status_of(r), 431) << r.substr(0, 200);
    }
    EXPECT_EQ(r.find("<html"), std::string::npos);
    EXPECT_EQ(status_of(ask("GET / HTTP/1.1\r\n\r\n")), 200) << "still serving";
}

TEST_F(StatusServerTest, SilentAndNonReadingClientsDoNotHoldTheServer) {
    StatusServerLimits limits;
    limits.read_timeout_ms = 400;
    limits.write_timeout_ms = 400;
    limits.workers = 2;
    mailbox_.put(fixture("all_well.json"));
    start(limits);
    // More silent clients than workers, a trickling one, and clients that
    // ask for the page again and again without ever reading the answer.
    std::vector<std::unique_ptr<Client>> hostile;
    for (int i = 0; i < 4; ++i) hostile.push_back(std::make_unique<Client>(server_->port()));
    auto trickle = std::make_unique<Client>(server_->port());
    trickle->send("GET / HT");
    for (int i = 0; i < 4; ++i) {
        hostile.push_back(std::make_unique<Client>(server_->port()));
        std::string many;
        for (int k = 0; k < 200; ++k) many += "GET / HTTP/1.1\r\n\r\n";
        hostile.back()->send(many);
    }
    const auto begin = std::chrono::steady_clock::now();
    std::string r = ask("GET /status.json HTTP/1.1\r\n\r\n");
    const auto waited = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(status_of(r), 200);
    // Each hostile client is dropped after the timeouts; the 9 of them
    // shared among 2 workers cost a few timeouts at most, not forever.
    EXPECT_LT(waited, std::chrono::milliseconds(6000));
    // A silent client gets nothing and is closed.
    EXPECT_EQ(hostile[0]->read_all(2000), "");
    // Stopping does not wait on them either.
    const auto stop_begin = std::chrono::steady_clock::now();
    server_->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop_begin, std::chrono::milliseconds(2000));
}

// Idle connections cost no worker: a person is answered at once however many
// are open, with the default limits, and they are closed once their time is up.
TEST_F(StatusServerTest, APersonIsAnsweredAtOnceWhileManyIdleAndTricklingClientsAreOpen) {
    StatusServerLimits limits;
    limits.read_timeout_ms = 2000;
    mailbox_.put(fixture("all_well.json"));
    start(limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 64; ++i) {
        idle.push_back(std::make_unique<Client>(server_->port()));
        ASSERT_TRUE(idle.back()->connected()) << i;
    }
    // Slow-loris clients: a byte at a time, never a whole head.
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 8; ++i) slow.push_back(std::make_unique<Client>(server_->port()));
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        const std::string head = "GET / HTTP/1.1\r\nX-Slow: " + std::string(200, 'a');
        for (std::size_t at = 0; at < head.size() && !done; ++at) {
            for (auto& c : slow) c->send(head.substr(at, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // all of them taken in

    for (const char* request : {"GET / HTTP/1.1\r\n\r\n", "GET /status.json HTTP/1.1\r\n\r\n",
                                "POST /status.json HTTP/1.1\r\n\r\n"}) {
        SCOPED_TRACE(request);
        const auto begin = std::chrono::steady_clock::now();
        std::string r = ask(request);
        const auto waited = std::chrono::steady_clock::now() - begin;
        EXPECT_EQ(status_of(r), std::string(request).rfind("POST", 0) == 0 ? 405 : 200);
        EXPECT_LT(waited, std::chrono::milliseconds(1000));
    }
    // Their time is up after the read timeout: closed, by the server.
    EXPECT_TRUE(idle.front()->closed_within(5000));
    EXPECT_TRUE(idle.back()->closed_within(3000));
    EXPECT_TRUE(slow.front()->closed_within(5000));
    done = true;
    trickle.join();
}

// Beyond the bound of open connections the one waiting longest goes, so a
// flood of idle clients cannot lock a person out nor grow the server.
TEST_F(StatusServerTest, BeyondItsBoundTheLongestWaitingConnectionIsClosed) {
    StatusServerLimits limits;
    limits.read_timeout_ms = 30000;
    limits.max_connections = 8;
    start(limits);
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 8; ++i) {
        idle.push_back(std::make_unique<Client>(server_->port()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // in this order
    }
    EXPECT_EQ(status_of(ask("GET / HTTP/1.1\r\n\r\n")), 200);
    EXPECT_TRUE(idle[0]->closed_within(2000)) << "the oldest made room";
    EXPECT_FALSE(idle[7]->closed_within(300)) << "the newest idle one is still waiting";
}

TEST(StatusServerRequests, ArbitraryBytesGetAnAnswerNeverACrash) {
    // Pieces of requests and stray bytes, mixed at random (a fixed seed).
    const std::vector<std::string> pieces = {
        "GET",          "HEAD", "POST",     " ",        "/",
        "/status.json", "?",    "HTTP/1.1", "HTTP/1.0", "\r\n",
        "\n",           ":",    "Host",     "\0",       "\xff",
        "\x1b[2J",      "%00",  "..",       "\t",       std::string(300, 'a')};
    const std::string snapshot = fixture("trouble.json");
    std::uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
    for (int i = 0; i < 3000; ++i) {
        std::string head;
        const int n = static_cast<int>(next() % 12);
        for (int k = 0; k < n; ++k) head += pieces[next() % pieces.size()];
        HttpAnswer a = answer_request(head, i % 2 ? &snapshot : nullptr, DateTime{});
        const std::set<int> expected = {200, 400, 404, 405, 503, 505};
        ASSERT_TRUE(expected.count(a.status))
            << a.status << " for " << ::testing::PrintToString(head);
        if (a.status != 200) {
            ASSERT_LT(a.body.size(), 200u);
        }
    }
}

TEST(StatusServerAddress, PortAloneIsLoopbackAndBadValuesAreNamed) {
    struct Case {
        const char* text;
        const char* address;
        int port;
    } good[] = {{"8080", "127.0.0.1", 8080},
                {"0.0.0.0:80", "0.0.0.0", 80},
                {"192.168.0.10:65535", "192.168.0.10", 65535}};
    for (const auto& c : good) {
        ListenAddress a = parse_listen_address(c.text);
        EXPECT_EQ(a.address, c.address) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
    }
    for (const char* bad : {"", "0", "65536", "http", ":80", "localhost:80", "1.2.3:80",
                            "1.2.3.256:80", "1.2.3.4:", "1.2.3.4:8o", "[::1]:80", "-1"}) {
        try {
            parse_listen_address(bad);
            ADD_FAILURE() << bad << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(std::string("--status-listen ") + bad),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(StatusServerAddress, APortInUseIsReportedNotFatal) {
    StatusMailbox mailbox;
    StatusServer first(mailbox, [] { return DateTime{}; });
    std::string error;
    ASSERT_TRUE(first.start({"127.0.0.1", 0}, error)) << error;
    StatusServer second(mailbox, [] { return DateTime{}; });
    EXPECT_FALSE(second.start({"127.0.0.1", first.port()}, error));
    EXPECT_NE(error.find(std::to_string(first.port())), std::string::npos) << error;
}

}  // namespace
}  // namespace tktsrv
