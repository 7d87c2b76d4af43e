// Runs the real TKTSRV on a temporary site. The only test here on real time:
// every wait polls with a deadline.
#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/child_process.h"
#include "fakes/test_site.h"
#include "platform/posix/file_registry.h"
#include "startup/scramble.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::wait_for;

// A child process running TKTSRV.
class Running : public testing::ChildProcess {
public:
    // Starts the executable built in TKTSRV_BINARY_DIR with the given arguments and sends its
    // output to a file.
    Running(const std::vector<std::string>& args, const fs::path& output)
        : ChildProcess(std::string(TKTSRV_BINARY_DIR) + "/TKTSRV", args, output) {}
};

// Builds a site in a temporary folder, with a program folder, a folder mapped as drive G holding
// Shared with its database file and IFH inbox, and a UNC root.
TEST(EndToEnd, PrintsACommandFileAndStopsOnItsStopFile) {
    testing::TempDir dir;
    const fs::path program = dir.path() / "program", drive_g = dir.path() / "G",
                   shared = drive_g / "Shared";
    const fs::path ifh = shared / "Files" / "IFH", registry = dir.path() / "registry.reg";
    fs::create_directories(program);
    fs::create_directories(shared / "Files");
    fs::create_directories(dir.path() / "unc");
    testing::write_file(shared / "CommonTables 0000000001.mdb", "");
    // The scrambled name must match the --machine-name given below, or the program will not take
    // this machine as the main one.
    testing::write_file(program / "MainMachine.ord", "\"" + scramble_with("E2EMAIN", 2) + "\"\r\n");
    // Left empty so the program's trace lines can be looked for here once it stops.
    testing::write_file(program / "TKTSRV.deb", "");
    const std::vector<std::string> args = {"--program-dir",  program.string(),
                                           "--registry",     registry.string(),
                                           "--drive",        "G:=" + drive_g.string(),
                                           "--unc-root",     (dir.path() / "unc").string(),
                                           "--machine-name", "E2EMAIN",
                                           "--printer-sim",  (dir.path() / "printer-sim").string()};

    Running first(args, dir.path() / "first.txt");
    ASSERT_TRUE(first.started());
    // Reads the same registry file the program writes; its messages are dropped.
    FileRegistry reg(registry.string(), [](const std::string&) {});
    auto autostart = [&] {
        auto v = reg.query(RegRoot::LocalMachine,
                           "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TKTSRV");
        return v ? v->data : std::string();
    };
    // Waits up to 20 seconds for the autostart entry, or for the child to end; the next assertion
    // then fails, with the child's output, if it ended early.
    ASSERT_TRUE(
        wait_for([&] { return !autostart().empty() || first.ended(); }, std::chrono::seconds(20)))
        << testing::read_file(dir.path() / "first.txt");
    ASSERT_FALSE(first.ended()) << testing::read_file(dir.path() / "first.txt");
    // The running executable, not a file of the program folder.
    EXPECT_EQ(autostart(), fs::canonical(std::string(TKTSRV_BINARY_DIR) + "/TKTSRV").string());
    EXPECT_TRUE(fs::is_directory(ifh / "Logs"));

    // Written under another name and renamed, as the point-of-sale programs do.
    testing::write_file(ifh / "venta.tmp",
                        testing::crlf({"respabrir", "1", "ImprimirPago", "-", "300"}));
    // The rename makes the file appear whole under its .ifh name, so it is never read
    // half-written.
    fs::rename(ifh / "venta.tmp", ifh / "venta.ifh");
    EXPECT_TRUE(wait_for([&] { return fs::exists(ifh / "Printed" / "venta.ifh"); },
                         std::chrono::seconds(20)));
    EXPECT_FALSE(fs::exists(ifh / "venta.ifh"));
    // The printer simulator's journal must show the status query sent while printing.
    EXPECT_NE(testing::read_file(dir.path() / "printer-sim" / "journal.jsonl")
                  .find("\"op\":\"ConsultarEstadoFiscal\""),
              std::string::npos);

    // A second copy brings the first forward, says why it ends, and ends at once.
    Running second(args, dir.path() / "second.txt");
    ASSERT_TRUE(second.started());
    // A second copy exits with 1 within 10 seconds and names the lock file it found.
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(10)), 1);
    const std::string said = testing::read_file(dir.path() / "second.txt");
    EXPECT_NE(said.find("otra instancia esta en marcha (archivo de bloqueo "), std::string::npos)
        << said;
    EXPECT_NE(said.find("TKTSRV.lock"), std::string::npos) << said;
    // The first copy must also report the other instance within 5 seconds.
    EXPECT_TRUE(wait_for(
        [&] {
            return testing::read_file(dir.path() / "first.txt").find("otra instancia") !=
                   std::string::npos;
        },
        std::chrono::seconds(5)));

    // The stop file in the program folder ends the first copy with status 0, and its trace file
    // must show it stopping.
    testing::write_file(program / "TKTSRV.stp", "");
    EXPECT_EQ(first.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_NE(testing::read_file(program / "TKTSRV.deb").find("STOPPING WITH"), std::string::npos);
}

}  // namespace
}  // namespace tktsrv
