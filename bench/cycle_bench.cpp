// The command-file cycle against its floor: N five-item ticket files processed
// in one tick by the simulated printer (journal and paper roll written), against the same files copied to \Printed and deleted with plain
// system calls (and, with tracing on, the same number of trace records
// appended by open-append-close in a plain loop).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/trace.h"
#include "fakes/test_site.h"
#include "fiscal/cycle.h"
#include "printer/sim/recording_printer.h"

namespace fs = std::filesystem;
using namespace tktsrv;
using Steady = std::chrono::steady_clock;

namespace {

std::string ticket(int n) {
    std::vector<std::string> lines = {"respabrir", "1"};
    for (int i = 0; i < 5; ++i) {
        std::vector<std::string> item = {"ImprimirItem", "Producto " + std::to_string(n) + "-" + std::to_string(i),
                                         "2", "150.25", "-", "21", "-", "-", "-", "-", "-", "-",
                                         std::to_string(1000 + i), "-", "-"};
        lines.insert(lines.end(), item.begin(), item.end());
    }
    for (const char* l : {"ImprimirPago", "-", "1502.5", "-", "-", "-", "-", "-", "-"}) lines.push_back(l);
    return testing::crlf(lines);
}

void make_files(const fs::path& dir, int n) {
    for (int i = 0; i < n; ++i) testing::write_file(dir / ("t" + std::to_string(i) + ".ifh"), ticket(i));
}

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Trace records one ticket file gives: open, 6 per item, 4 for the payment, 2 separators.
constexpr int kRecordsPerFile = 1 + 5 * 6 + 4 + 2;

double floor_run(const fs::path& from, const fs::path& printed, int n, const std::string& trace) {
    auto start = Steady::now();
    char buf[64 * 1024];
    const std::string record = "#2026-12-07 14:40:53#,\"ELDescripcion: Producto 1234-1\"\r\n";
    for (int i = 0; i < n; ++i) {
        std::string name = "t" + std::to_string(i) + ".ifh";
        std::string src = (from / name).string(), dst = (printed / name).string();
        int in = ::open(src.c_str(), O_RDONLY);
        int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        ssize_t r;
        while ((r = ::read(in, buf, sizeof buf)) > 0) {
            if (::write(out, buf, static_cast<std::size_t>(r)) != r) std::abort();
        }
        ::close(in);
        ::close(out);
        ::unlink(src.c_str());
        if (!trace.empty()) {
            for (int k = 0; k < kRecordsPerFile; ++k) {
                int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
                if (::write(fd, record.data(), record.size()) != static_cast<ssize_t>(record.size())) std::abort();
                ::close(fd);
            }
        }
    }
    return seconds_since(start);
}

// sim: the simulated printer, which journals every call and writes its paper
// roll (open-append-close per record, like the trace); otherwise an in-memory
// printer, so that only the cycle's own work is measured.
double cycle_run(int n, bool tracing, bool sim) {
    testing::TestSite site;
    site.shape_labels();
    testing::write_file(site.shared_dir() / "CommonTables.mdb", "x");
    make_files(site.ifh_dir(), n);
    fs::create_directories(site.ifh_dir() / "Printed");
    fs::create_directories(site.ifh_dir() / "Logs");
    if (sim) {
        site.use_sim_printers();
    } else {
        site.platform.make_printer = [](int) { return std::make_unique<RecordingPrinter>(); };
    }
    site.app->HASARNG(1).Conectar("127.0.0.1", 80, 5000, 5000);
    if (tracing) testing::write_file(site.trace_path(), "");
    auto start = Steady::now();
    MONITOR_IFH_TICK(*site.app);
    double t = seconds_since(start);
    // Every file printed once and moved: the journal holds its seven calls.
    if (fs::exists(site.ifh_dir() / "t0.ifh") || !site.sim_errors.str().empty()) std::abort();
    return t;
}

double floor_of(int n, bool tracing) {
    testing::TempDir dir;
    make_files(dir.path() / "in", n);
    fs::create_directories(dir.path() / "printed");
    return floor_run(dir.path() / "in", dir.path() / "printed", n,
                     tracing ? (dir.path() / "TKTSRV.deb").string() : std::string());
}

}  // namespace

int main(int argc, char** argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::printf("cycle: %d five-item ticket files in one tick\n", n);
    for (bool tracing : {false, true}) {
        double floor = floor_of(n, tracing);
        double memory = cycle_run(n, tracing, false);
        double sim = cycle_run(n, tracing, true);
        std::printf("  tracing %-3s  floor %7.3f s | in-memory printer %7.3f s  ratio %.2fx | simulated printer "
                    "%7.3f s  ratio %.2fx\n",
                    tracing ? "on" : "off", floor, memory, memory / floor, sim, sim / floor);
    }
    return 0;
}
