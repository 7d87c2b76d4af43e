// The HTTP module is loaded only for what speaks HTTP: an executable without
// it beside still runs on the simulated printers, and says what is missing
// when asked for the network printers or the served simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/child_process.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Reads the Linux /proc/PID/maps list of mapped files. A process that is already gone yields
// nothing, so the answer is false.
bool maps(int pid, const std::string& what) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    return all.find(what) != std::string::npos;
}

// The executable is copied into a folder by itself, so no HTTP module lies beside it. Each case
// must exit with status 1 and name libtktsrv_http.so.
TEST(HttpModule, LoadedOnlyForWhatSpeaksHttpAndMissedClearly) {
    testing::TempDir tmp;
    const fs::path alone = tmp.path() / "alone";
    fs::create_directories(alone / "program");
    fs::copy_file(fs::path(TKTSRV_BINARY_DIR) / "TKTSRV", alone / "TKTSRV");

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {"network printers",
         {"--program-dir", (alone / "program").string(), "--printer-backend", "net"},
         "TKTSRV: start-up failed: the HTTP module libtktsrv_http.so"},
        {"served simulator",
         {"printer-sim", "--listen", "127.0.0.1:0", (tmp.path() / "sim").string()},
         "TKTSRV printer-sim: the HTTP module libtktsrv_http.so"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path out = tmp.path() / "out.txt";
        testing::ChildProcess p((alone / "TKTSRV").string(), c.args, out);
        EXPECT_EQ(p.wait_exit(30s), 1);
        EXPECT_THAT(testing::read_file(out), HasSubstr(c.said));
    }
}

// A site made by demo --init-only is run on simulated printers until its last command file is
// printed, so the maps are checked on a program that has done real work.
TEST(HttpModule, AProgramOnTheSimulatedPrintersNeverMapsIt) {
    testing::TempDir tmp;
    const std::string bin = std::string(TKTSRV_BINARY_DIR) + "/TKTSRV";
    const fs::path site = tmp.path() / "site", ifh = site / "G" / "Shared" / "Files" / "IFH";
    testing::ChildProcess init(bin, {"demo", "--init-only", site.string()},
                               tmp.path() / "init.txt");
    ASSERT_EQ(init.wait_exit(60s), 0);
    testing::ChildProcess program(
        bin,
        {"--program-dir", (site / "program").string(), "--registry",
         (site / "registry.reg").string(), "--drive", "G:=" + (site / "G").string(),
         "--machine-name", "vm", "--printer-sim", (site / "printer-sim").string()},
        tmp.path() / "run.txt");
    ASSERT_TRUE(
        testing::wait_for([&] { return fs::exists(ifh / "Printed" / "05-cierre-x.ifh"); }, 60s))
        << testing::read_file(tmp.path() / "run.txt");
    // Checked while the program still runs, before the stop file is written.
    EXPECT_FALSE(maps(program.pid(), "libtktsrv_http")) << "the HTTP module was loaded";
    EXPECT_FALSE(maps(program.pid(), "libcpp-httplib")) << "the HTTP library was loaded";
    EXPECT_FALSE(maps(program.pid(), "libssl")) << "the TLS library was loaded";
    testing::write_file(site / "program" / "TKTSRV.stp", "");
    EXPECT_EQ(program.wait_exit(30s), 0);
}

}  // namespace
}  // namespace tktsrv
