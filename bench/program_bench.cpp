// The whole program on a fresh demo site: start-up to the first tick (its five
// command files printed) against the floor of starting the same executable
// and leaving at once; then the idle cost of 20 ticks with nothing to do (CPU
// time) and the resident memory, against their targets.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fakes/child_process.h"
#include "fakes/test_site.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using tktsrv::testing::ChildProcess;

namespace {

const std::string kBin = TKTSRV_BENCH_BINARY_DIR;

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// CPU time of a process in seconds, to the nanosecond: the sum of its
// threads' run time from /proc (the clock-tick counts of /proc/<pid>/stat are
// 10 ms steps, as coarse as what is measured here).
double cpu_seconds(pid_t pid) {
    double total = 0;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

// A field of /proc/<pid>/status in KiB (VmRSS, RssAnon, RssFile...).
long status_kib(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

// Resident KiB of the process's mappings grouped by what they map, largest first.
std::vector<std::pair<long, std::string>> resident_by_mapping(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::map<std::string, long> kib;
    std::string name;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') < 16) {
            std::istringstream f(line);
            std::string range, perms, offset, dev, inode;
            f >> range >> perms >> offset >> dev >> inode;
            std::getline(f >> std::ws, name);
            if (name.empty()) name = "[anonymous]";
            name = name.substr(name.rfind('/') + 1);
        } else if (line.rfind("Rss:", 0) == 0) {
            kib[name] += std::stol(line.substr(4));
        }
    }
    std::vector<std::pair<long, std::string>> out;
    for (auto& [n, k] : kib) out.emplace_back(k, n);
    std::sort(out.rbegin(), out.rend());
    return out;
}

}  // namespace

int main() {
    tktsrv::testing::TempDir tmp;
    const fs::path dir = tmp.path() / "site", ifh = dir / "G" / "Shared" / "Files" / "IFH";
    ChildProcess init(kBin + "/TKTSRV", {"demo", "--init-only", dir.string()}, tmp.path() / "init.txt");
    if (init.wait_exit(60s) != 0) return 1;
    std::string said = tktsrv::testing::read_file(tmp.path() / "init.txt");
    std::smatch m;
    if (!std::regex_search(said, m, std::regex("\n  (\\S+) (.*)\n"))) return 1;
    std::vector<std::string> args;
    std::istringstream words(m[2].str());
    for (std::string w; words >> w;) args.push_back(w);

    // Floor: the same executable started and ended (its --help).
    auto start = Steady::now();
    for (int i = 0; i < 5; ++i) {
        ChildProcess help(kBin + "/TKTSRV", {"--help"}, tmp.path() / "help.txt");
        help.wait_exit(30s);
    }
    double floor = since(start) / 5;

    start = Steady::now();
    ChildProcess program(kBin + "/TKTSRV", args, tmp.path() / "run.txt");
    bool printed = tktsrv::testing::wait_for(
        [&] { return fs::exists(ifh / "Printed" / "05-cierre-x.ifh") && !fs::exists(ifh / "05-cierre-x.ifh"); },
        60s);
    double first_tick = since(start);
    if (!printed) return 1;

    std::printf("program on a fresh demo site\n");
    std::printf("  start-up to the first tick (5 files printed)  %7.3f s   floor (start and exit) %7.3f s   "
                "ratio %.1fx\n",
                first_tick, floor, first_tick / floor);
    // Idle: the first ticks after start-up may still finish work; then N
    // ticks with nothing to do.
    constexpr int kTicks = 20;
    std::this_thread::sleep_for(2500ms);
    const auto wall0 = Steady::now();
    const double cpu0 = cpu_seconds(program.pid());
    std::this_thread::sleep_for(std::chrono::seconds(kTicks));
    const double cpu1 = cpu_seconds(program.pid());
    const double ticks = since(wall0);  // one tick a second
    const double per_tick_ms = (cpu1 - cpu0) * 1000 / ticks;
    const long rss = status_kib(program.pid(), "VmRSS");
    std::printf("  idle: CPU time of %.0f ticks %.4f s, %.3f ms a tick   (target <= 1 ms: %s)\n", ticks, cpu1 - cpu0,
                per_tick_ms, per_tick_ms <= 1.0 ? "met" : "NOT met");
    std::printf("  idle: resident memory %ld KiB = %.2f MB (anonymous %ld KiB, files %ld KiB)   (target < 10 MB: %s)\n",
                rss, static_cast<double>(rss) * 1024 / 1e6, status_kib(program.pid(), "RssAnon"),
                status_kib(program.pid(), "RssFile"), static_cast<double>(rss) * 1024 < 10e6 ? "met" : "NOT met");
    std::printf("  resident KiB by mapping:");
    int shown = 0;
    for (const auto& [kib, name] : resident_by_mapping(program.pid())) {
        if (shown++ == 8) break;
        std::printf(" %s %ld;", name.c_str(), kib);
    }
    std::printf("\n");
    tktsrv::testing::write_file(dir / "program" / "TKTSRV.stp", "");
    program.wait_exit(10s);
    return 0;
}
