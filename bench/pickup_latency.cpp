// How long a ticket waits: the real program on a fresh demo site, command
// files dropped at random moments of its tick, some written at once, some by
// slow writers (pauses of 0.3, 1.0 and 2.5 s between three pieces, the file
// kept open or closed and opened again between them). For each file: from
// its writer's last close to the printer's first call for it, seen as it
// happens (the claim that moves the file out of the folder, then the
// simulated printer's journal growing). The same run is made twice, the
// program as built and with --no-settle (files taken as soon as listed: the
// floor of one-second polling), and the figures are printed side by side,
// with the slow-writer files each run read before their writer finished.
//
//   pickup_latency            48 tickets a run, about two minutes in all
//   pickup_latency --quick    12 tickets a run, about half a minute
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "fakes/child_process.h"
#include "fakes/test_site.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using tktsrv::testing::ChildProcess;

namespace {

const std::string kBin = TKTSRV_BENCH_BINARY_DIR;

double seconds(Steady::duration d) {
    return std::chrono::duration<double>(d).count();
}

// How a ticket reaches the folder.
struct Writer {
    const char* name;
    double pause = 0;        // between pieces; 0: written at once
    bool keeps_open = true;  // between pieces
};
const Writer kAtOnce{"at once"};
const Writer kSlow[] = {
    {"kept open, 0.3 s pauses", 0.3, true}, {"kept open, 1.0 s pauses", 1.0, true},
    {"kept open, 2.5 s pauses", 2.5, true}, {"reopened, 0.3 s pauses", 0.3, false},
    {"reopened, 1.0 s pauses", 1.0, false}, {"reopened, 2.5 s pauses", 2.5, false}};

// A one-item consumer ticket whose item names it, as CR LF lines.
std::vector<std::string> ticket_lines(const std::string& description) {
    std::vector<std::string> lines = {"respabrir", "1", "ImprimirItem", description, "1", "100",
                                      "-",         "21"};
    for (int i = 0; i < 6; ++i) lines.push_back("-");
    for (const char* l : {"7", "-", "-", "ImprimirPago", "-", "100", "-", "-", "-", "-", "-", "-"})
        lines.push_back(l);
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) out += lines[i] + "\r\n";
    return out;
}

struct Ticket {
    std::string name, description;
    const Writer* writer = nullptr;
    Steady::time_point last_close{};               // the writer's last close
    std::vector<Steady::time_point> claims;        // each time the program took the name
    std::optional<Steady::time_point> first_call;  // the printer's first call after the first claim
};

// Sees the program take files (moved out of the command folder) and call the
// printer (its journal grows), in the order they happen.
class Watcher {
public:
    Watcher(const fs::path& ifh, const fs::path& sim, std::map<std::string, Ticket>& tickets,
            std::mutex& m)
        : tickets_(tickets), m_(m) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        ifh_wd_ = ::inotify_add_watch(fd_, ifh.c_str(), IN_MOVED_FROM);
        sim_wd_ = ::inotify_add_watch(fd_, sim.c_str(), IN_MODIFY);
        thread_ = std::thread([this] { run(); });
    }
    ~Watcher() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }

private:
    void run() {
        alignas(inotify_event) char buf[64 * 1024];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            ssize_t n = ::read(fd_, buf, sizeof buf);
            const auto now = Steady::now();
            std::lock_guard lock(m_);
            for (char* at = buf; n > 0 && at < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(at);
                at += sizeof(inotify_event) + ev->len;
                if (ev->len == 0)
                    continue;
                const std::string name = ev->name;
                if (ev->wd == ifh_wd_) {
                    auto it = tickets_.find(name);
                    if (it == tickets_.end())
                        continue;
                    it->second.claims.push_back(now);
                    current_ = it->second.claims.size() == 1 ? &it->second : nullptr;
                } else if (ev->wd == sim_wd_ && name == "journal.jsonl" && current_) {
                    current_->first_call = now;
                    current_ = nullptr;
                }
            }
        }
    }

    std::map<std::string, Ticket>& tickets_;
    std::mutex& m_;
    int fd_ = -1, ifh_wd_ = -1, sim_wd_ = -1;
    Ticket* current_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Writes one ticket as its writer does; returns when the writer has closed it for the last time.
Steady::time_point write_ticket(const fs::path& path, const std::vector<std::string>& lines,
                                const Writer& w) {
    if (w.pause == 0) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        std::string all = join_lines(lines, 0, lines.size());
        if (::write(fd, all.data(), all.size()) != static_cast<ssize_t>(all.size()))
            std::perror("write");
        ::close(fd);
        return Steady::now();
    }
    // Three pieces, split between lines, as a writer of one line at a time would leave them.
    const std::size_t cuts[] = {0, lines.size() / 3, 2 * lines.size() / 3, lines.size()};
    int fd = -1;
    for (int piece = 0; piece < 3; ++piece) {
        if (fd < 0)
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        std::string bytes = join_lines(lines, cuts[piece], cuts[piece + 1]);
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            std::perror("write");
        if (piece == 2)
            break;
        if (!w.keeps_open) {
            ::close(fd);
            fd = -1;
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(w.pause));
    }
    ::close(fd);
    return Steady::now();
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

struct RunResult {
    std::vector<double> at_once, all_whole;                // latencies, seconds
    std::map<std::string, std::pair<int, int>> half_read;  // writer -> (read half-way, files)
    int not_taken = 0, journal_errors = 0;
};

RunResult run(const std::vector<std::pair<const Writer*, double>>& plan, bool settle) {
    tktsrv::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "site", ifh = dir / "G" / "Shared" / "Files" / "IFH",
                   sim = dir / "printer-sim";
    ChildProcess init(kBin + "/TKTSRV", {"demo", "--init-only", dir.string()},
                      tmp.path() / "init.txt");
    if (init.wait_exit(60s) != 0)
        throw std::runtime_error("the demo site could not be made");
    std::string said = tktsrv::testing::read_file(tmp.path() / "init.txt");
    std::smatch m;
    if (!std::regex_search(said, m, std::regex("\n  (\\S+) (.*)\n")))
        throw std::runtime_error("no command line");
    std::vector<std::string> args;
    std::istringstream words(m[2].str());
    for (std::string w; words >> w;) args.push_back(w);
    if (!settle)
        args.push_back("--no-settle");

    ChildProcess program(kBin + "/TKTSRV", args, tmp.path() / "run.txt");
    if (!tktsrv::testing::wait_for(
            [&] {
                return fs::exists(ifh / "Printed" / "05-cierre-x.ifh") &&
                       !fs::exists(ifh / "05-cierre-x.ifh");
            },
            60s))
        throw std::runtime_error("the program did not print the demo's files: " +
                                 tktsrv::testing::read_file(tmp.path() / "run.txt"));

    std::map<std::string, Ticket> tickets;
    std::mutex m_tickets;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        Ticket t;
        t.name = "t" + std::to_string(100 + i) + ".ifh";
        t.description = "Ticket " + std::to_string(100 + i);
        t.writer = plan[i].first;
        tickets[t.name] = t;
    }
    std::vector<std::thread> slow;
    {
        Watcher watcher(ifh, sim, tickets, m_tickets);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            std::this_thread::sleep_for(std::chrono::duration<double>(plan[i].second));
            const std::string name = "t" + std::to_string(100 + i) + ".ifh";
            auto lines = ticket_lines(tickets[name].description);
            const Writer* w = plan[i].first;
            auto write = [&, name, lines, w] {
                auto closed = write_ticket(ifh / name, lines, *w);
                std::lock_guard lock(m_tickets);
                tickets[name].last_close = closed;
            };
            if (w->pause == 0) {
                write();
            } else {
                slow.emplace_back(write);
            }
        }
        for (auto& t : slow) t.join();
        // Every file taken and printed, or given up on.
        tktsrv::testing::wait_for(
            [&] {
                std::lock_guard lock(m_tickets);
                for (const auto& [name, t] : tickets)
                    if (!t.first_call || fs::exists(ifh / name))
                        return false;
                return true;
            },
            20s);
        std::this_thread::sleep_for(1500ms);  // a second part of a file read half-way is taken too
    }
    tktsrv::testing::write_file(dir / "program" / "TKTSRV.stp", "");
    program.wait_exit(15s);

    const std::string journal = tktsrv::testing::read_file(sim / "journal.jsonl");
    RunResult r;
    r.journal_errors = static_cast<int>(count(journal, "\"error\""));
    for (const auto& [name, t] : tickets) {
        // Read half-way: taken before its writer's last close, taken twice (the
        // rest came back as a file of its own), or its item not printed once.
        bool half = t.claims.empty() ? false
                                     : t.claims.front() < t.last_close || t.claims.size() > 1 ||
                                           count(journal, "\"op\":\"ImprimirItem\",\"args\":[\"" +
                                                              t.description + "\"") != 1;
        if (!t.first_call)
            ++r.not_taken;
        if (t.writer->pause > 0) {
            auto& h = r.half_read[t.writer->name];
            h.first += half ? 1 : 0;
            h.second += 1;
        }
        if (!t.first_call || half)
            continue;
        double latency = seconds(*t.first_call - t.last_close);
        if (t.writer->pause == 0)
            r.at_once.push_back(latency);
        r.all_whole.push_back(latency);
    }
    return r;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank.
    std::size_t rank =
        static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    return v[std::min(v.size(), std::max<std::size_t>(rank, 1)) - 1];
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 1 && !quick) {
        std::fprintf(stderr, "usage: pickup_latency [--quick]\n");
        return 2;
    }
    // Each slow writer the same number of times; the rest written at once.
    const int rounds = quick ? 1 : 3;
    const int at_once = quick ? 6 : 30;
    std::vector<const Writer*> writers(static_cast<std::size_t>(at_once), &kAtOnce);
    for (int r = 0; r < rounds; ++r)
        for (const auto& w : kSlow) writers.push_back(&w);
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::shuffle(writers.begin(), writers.end(), random);
    // Gaps of 0.2 to 1.6 s: drops fall at every phase of the tick.
    std::uniform_real_distribution<double> gap(0.2, 1.6);
    std::vector<std::pair<const Writer*, double>> plan;
    for (const auto* w : writers) plan.emplace_back(w, gap(random));

    std::printf(
        "pickup latency: %zu tickets a run (%d written at once, %zu by slow writers), seed %u\n",
        plan.size(), at_once, plan.size() - static_cast<std::size_t>(at_once), seed);
    std::printf("from the writer's last close to the printer's first call for the file\n");
    std::fflush(stdout);
    RunResult built, floor;
    try {
        built = run(plan, true);
        floor = run(plan, false);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pickup_latency: %s\n", e.what());
        return 1;
    }
    auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("  %-34s n=%-3zu median %6.3f s   p90 %6.3f s   p99 %6.3f s\n", what, v.size(),
                    percentile(v, 50), percentile(v, 90), percentile(v, 99));
    };
    std::printf("files written at once\n");
    row("as built", built.at_once);
    row("floor (--no-settle)", floor.at_once);
    std::printf("  %-34s       median %+6.3f s   p90 %+6.3f s   p99 %+6.3f s\n", "as built - floor",
                percentile(built.at_once, 50) - percentile(floor.at_once, 50),
                percentile(built.at_once, 90) - percentile(floor.at_once, 90),
                percentile(built.at_once, 99) - percentile(floor.at_once, 99));
    std::printf("every file read whole\n");
    row("as built", built.all_whole);
    row("floor (--no-settle)", floor.all_whole);
    std::printf("slow-writer files read before their writer finished      as built   floor\n");
    int built_half = 0, floor_half = 0, slow_files = 0;
    for (const auto& w : kSlow) {
        auto b = built.half_read[w.name], f = floor.half_read[w.name];
        std::printf("  %-48s %3d of %-3d %3d of %d\n", w.name, b.first, b.second, f.first,
                    f.second);
        built_half += b.first;
        floor_half += f.first;
        slow_files += b.second;
    }
    std::printf("  %-48s %3d of %-3d %3d of %d\n", "all slow writers", built_half, slow_files,
                floor_half, slow_files);
    std::printf(
        "files never taken: as built %d, floor %d; printer errors in the journal: as built %d, "
        "floor %d\n",
        built.not_taken, floor.not_taken, built.journal_errors, floor.journal_errors);
    return 0;
}
