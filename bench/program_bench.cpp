// The whole program on a fresh demo site: start-up to the first tick (its five
// command files printed) against the floor of starting the same executable
// and leaving at once; then the idle cost of 10 ticks with nothing to do (CPU
// time) and the resident memory, printed as figures.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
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

// User + system CPU seconds of a process, from /proc.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long rss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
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
    std::this_thread::sleep_for(1500ms);
    double cpu0 = cpu_seconds(program.pid());
    std::this_thread::sleep_for(10s);
    double cpu1 = cpu_seconds(program.pid());
    std::printf("  idle: CPU time of 10 ticks %.3f s (%.2f ms a tick); resident memory %ld KiB\n", cpu1 - cpu0,
                (cpu1 - cpu0) * 100, rss_kib(program.pid()));
    tktsrv::testing::write_file(dir / "program" / "TKTSRV.stp", "");
    program.wait_exit(10s);
    return 0;
}
