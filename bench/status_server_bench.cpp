// How late the program's one-second tick starts while the status page is
// served, with no client and then with hostile ones hammering it: clients that
// fetch the page as fast as they can, clients that ask and never read, clients
// that connect and never send, and clients that send endless headers. The tick
// runs on the program's event loop over the real clock, and hands a fresh
// snapshot to the page's mailbox each time, as the program does; the server
// runs on its own threads, as in the program. Prints the lateness of each
// phase and the difference and ratio between them.
//
//   status_server_bench [TICKS]     TICKS one-second ticks per phase (default 10)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/status_server.h"
#include "platform/event_loop.h"
#include "platform/posix/posix_clock.h"

using namespace tktsrv;

namespace {

std::string sample_snapshot() {
    std::ifstream in(std::string(TKTSRV_BENCH_SOURCE_DIR) + "/tests/fixtures/status/all_well.json");
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    if (text.empty())
        text = "{\"format\":\"tktsrv-status\",\"version\":1}";
    return text;
}

int connect_to(std::uint16_t port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(s);
        return -1;
    }
    timeval tv{2, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

void send_all(int s, const std::string& bytes) {
    ::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until the server closes (or 2 s of silence).
std::size_t drain(int s) {
    char buf[8192];
    std::size_t total = 0;
    for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) total += static_cast<std::size_t>(n);
    return total;
}

struct Hostiles {
    std::atomic<bool> stop{false};
    std::atomic<long> pages{0};
    std::vector<std::thread> threads;

    void start(std::uint16_t port) {
        // Fetch the page again and again, as fast as possible.
        for (int i = 0; i < 6; ++i)
            threads.emplace_back([this, port] {
                while (!stop) {
                    int s = connect_to(port);
                    if (s < 0)
                        continue;
                    send_all(s, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
                    if (drain(s) > 0)
                        ++pages;
                    ::close(s);
                }
            });
        // Ask for the page many times over and never read the answers.
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([this, port] {
                std::string many;
                for (int k = 0; k < 500; ++k) many += "GET / HTTP/1.1\r\n\r\n";
                while (!stop) {
                    int s = connect_to(port);
                    if (s < 0)
                        continue;
                    send_all(s, many);
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    ::close(s);
                }
            });
        // Connect and say nothing, holding a connection until it is dropped.
        for (int i = 0; i < 3; ++i)
            threads.emplace_back([this, port] {
                while (!stop) {
                    int s = connect_to(port);
                    if (s < 0)
                        continue;
                    drain(s);
                    ::close(s);
                }
            });
        // Endless headers, a byte at a time, then in bulk.
        threads.emplace_back([this, port] {
            while (!stop) {
                int s = connect_to(port);
                if (s < 0)
                    continue;
                send_all(s, "GET / HTTP/1.1\r\n");
                for (int k = 0; k < 50 && !stop; ++k) {
                    send_all(s, "X");
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                send_all(s, std::string(64 * 1024, 'a'));
                ::close(s);
            }
        });
    }
    void finish() {
        stop = true;
        for (auto& t : threads) t.join();
    }
};

struct Lateness {
    double mean_ms = 0, p95_ms = 0, max_ms = 0;
};

// Runs `ticks` one-second ticks and returns how late each started against
// the previous start plus one second.
Lateness run_ticks(int ticks, StatusMailbox& mailbox, const std::string& snapshot) {
    PosixClock clock;
    EventLoop loop(clock);
    Timer& timer = loop.add_timer("TimerMONITORIFH");
    std::vector<double> late;
    std::int64_t last = -1;
    int count = 0;
    timer.set_handler([&] {
        const std::int64_t now = clock.monotonic_ms();
        if (last >= 0)
            late.push_back(static_cast<double>(now - last - 1000));
        last = now;
        mailbox.put(snapshot);  // what the program hands over after a change
        if (++count > ticks)
            loop.quit();
    });
    timer.set_interval(1000);
    timer.set_enabled(true);
    loop.run();
    Lateness l;
    if (late.empty())
        return l;
    std::sort(late.begin(), late.end());
    double sum = 0;
    for (double v : late) sum += v;
    l.mean_ms = sum / static_cast<double>(late.size());
    l.p95_ms = late[std::min(late.size() - 1, late.size() * 95 / 100)];
    l.max_ms = late.back();
    return l;
}

}  // namespace

int main(int argc, char** argv) {
    const int ticks = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    const std::string snapshot = sample_snapshot();
    StatusMailbox mailbox;
    mailbox.put(snapshot);
    PosixClock clock;
    StatusServer server(mailbox, [&clock] { return clock.local_now(); });
    std::string error;
    if (!server.start({"127.0.0.1", 0}, error)) {
        std::fprintf(stderr, "status_server_bench: %s\n", error.c_str());
        return 1;
    }
    std::printf(
        "Tick lateness over %d one-second ticks per phase (ms late against the "
        "previous start + 1 s)\n",
        ticks);
    Lateness quiet = run_ticks(ticks, mailbox, snapshot);
    std::printf("  page served, no client:        mean %6.2f  p95 %6.2f  max %6.2f\n",
                quiet.mean_ms, quiet.p95_ms, quiet.max_ms);

    Hostiles hostiles;
    hostiles.start(server.port());
    // Meanwhile a person asks for the page twice a second.
    std::atomic<bool> person_done{false};
    std::vector<double> person_ms;
    int person_failed = 0;
    std::thread person([&] {
        while (!person_done) {
            const auto begin = std::chrono::steady_clock::now();
            int s = connect_to(server.port());
            bool ok = false;
            if (s >= 0) {
                send_all(s, "GET / HTTP/1.1\r\n\r\n");
                ok = drain(s) > 0;
                ::close(s);
            }
            if (ok)
                person_ms.push_back(std::chrono::duration<double, std::milli>(
                                        std::chrono::steady_clock::now() - begin)
                                        .count());
            else
                ++person_failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    Lateness busy = run_ticks(ticks, mailbox, snapshot);
    person_done = true;
    person.join();
    hostiles.finish();
    std::printf(
        "  page hammered by 13 hostile clients (%ld pages served meanwhile):\n"
        "                                 mean %6.2f  p95 %6.2f  max %6.2f\n",
        hostiles.pages.load(), busy.mean_ms, busy.p95_ms, busy.max_ms);
    std::printf("  difference (hostile - quiet):  mean %+6.2f ms, max %+6.2f ms\n",
                busy.mean_ms - quiet.mean_ms, busy.max_ms - quiet.max_ms);
    // Lateness is a few milliseconds at most; a ratio of sub-millisecond
    // figures is noise, so it is given on the whole tick period.
    double person_mean = 0, person_max = 0;
    for (double v : person_ms) {
        person_mean += v / static_cast<double>(person_ms.size());
        person_max = std::max(person_max, v);
    }
    std::printf("  a person's page meanwhile: %zu answered (mean %.0f ms, max %.0f ms), %d not\n",
                person_ms.size(), person_mean, person_max, person_failed);
    std::printf("  tick period ratio (hostile / quiet): %.4f\n",
                (1000.0 + busy.mean_ms) / (1000.0 + quiet.mean_ms));
    server.stop();
    return 0;
}
