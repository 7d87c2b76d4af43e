// POSIX assembly pieces: the command line the demo prints, the options the
// companion restarts the program with, systemd's notices and the liveness stamp.
#include "app/program.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "fakes/test_site.h"
#include "platform/posix/service_notify.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;

// What the shell makes of a line: its words, one a line.
std::string shell_words(const std::string& line) {
    // The quoted line is added unquoted, so the shell splits and expands it as it would in a real
    // command, and printf prints each resulting word on its own line. If popen fails, the result
    // is empty.
    std::string command = "printf '%s\\n' " + line;
    std::FILE* p = ::popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p)
        ::pclose(p);
    return out;
}

// Spaces, quotes, $, ;, backticks, backslashes and globs must all survive shell quoting unchanged.
TEST(ProgramCommandLine, EveryWordReachesTheShellAsItIs) {
    for (const std::string word : {"/opt/tktsrv", "G:=/mnt/unc/MONITOR/G", "/tmp/my site", "it's",
                                   "$HOME", "a;b", "`x`", "back\\slash", "*"}) {
        SCOPED_TRACE(word);
        EXPECT_EQ(shell_words(shell_quote(word)), word + "\n");
    }
    EXPECT_EQ(shell_quote("/opt/tktsrv"), "/opt/tktsrv") << "plain words stay plain";
}

// Relative paths become absolute under the working directory, with "." and ".." dropped and a
// trailing slash kept, so "./site/./program/" becomes cwd + "/site/program/". The machine name
// passes unchanged, and the demo command line quotes it as 'CAJA 1'.
TEST(ProgramCommandLine, OptionsComeBackAsAbsoluteNormalPaths) {
    ProgramOptions o;
    o.program_dir = "./site/./program/";
    o.drives = {"G:=site/../site/G"};
    o.machine_name = "CAJA 1";
    o.printer_sim = "site/printer-sim";
    const std::string cwd = fs::current_path().string();
    EXPECT_EQ(program_arguments(o),
              (std::vector<std::string>{"--program-dir", cwd + "/site/program/", "--drive",
                                        "G:=" + cwd + "/site/G", "--machine-name", "CAJA 1",
                                        "--printer-sim", cwd + "/site/printer-sim"}));
    EXPECT_EQ(demo_command_line("/usr/bin/TKTSRV", o).find("/./"), std::string::npos);
    EXPECT_NE(demo_command_line("/usr/bin/TKTSRV", o).find("'CAJA 1'"), std::string::npos);
}

// What the share holds is only run when the program was started asking for
// it, and the companion's restart keeps it that way.
TEST(ProgramCommandLine, CompanionUpdateIsOffUnlessAskedForAndSurvivesTheRestart) {
    testing::TempDir dir;
    ProgramOptions o;
    o.program_dir = dir.path().string();
    // With no request, companion updates are off; asking for them gives kTrusted and puts
    // --allow-companion-update into the arguments the companion restarts the program with.
    EXPECT_EQ(PosixPlatform(o).platform().companion_update, Platform::CompanionUpdate::kOff);

    o.allow_companion_update = true;
    PosixPlatform allowed(o);
    EXPECT_EQ(allowed.platform().companion_update, Platform::CompanionUpdate::kTrusted);
    const auto& args = allowed.platform().companion_args;
    EXPECT_NE(std::find(args.begin(), args.end(), "--allow-companion-update"), args.end());
}

// A datagram socket standing for systemd's.
class NotifySocket {
public:
    // Binds a Unix datagram socket at the path; snprintf cuts a path longer than sun_path, and
    // bound_ records whether bind worked.
    explicit NotifySocket(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    bool bound() const { return bound_; }
    std::string receive() {
        char buf[128];
        // MSG_DONTWAIT returns at once with nothing queued, giving an empty string instead of
        // blocking.
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }

private:
    int fd_;
    bool bound_ = false;
};

TEST(ServiceNotice, ReachesSystemdsSocketAndIsSilentWithoutOne) {
    testing::TempDir dir;
    const std::string path = (dir.path() / "notify").string();
    NotifySocket systemd(path);
    ASSERT_TRUE(systemd.bound());
    ServiceNotifier notifier(path);
    EXPECT_TRUE(notifier.notify("READY=1"));
    EXPECT_EQ(systemd.receive(), "READY=1");
    // An empty path and a path with no socket behind it both make notify return false.
    EXPECT_FALSE(ServiceNotifier("").notify("READY=1"));
    EXPECT_FALSE(ServiceNotifier((dir.path() / "nobody").string()).notify("WATCHDOG=1"));
}

TEST(LivenessStamp, RewrittenAfterCompletedTicksAtMostEveryFewSeconds) {
    testing::TempDir dir;
    const fs::path file = dir.path() / kLivenessStampFile;
    // A stamp from an earlier run, which the constructor must remove.
    testing::write_file(file, "1 999\n");  // an earlier run's
    VirtualClock clock;
    int notices = 0;
    LivenessStamp stamp(file.string(), clock, [&] { ++notices; });
    EXPECT_FALSE(fs::exists(file)) << "an earlier run's stamp is no proof of this one";

    const std::string pid = std::to_string(::getpid());
    stamp.tick_completed();
    // The second number counts completed ticks: 1 after the first.
    EXPECT_EQ(testing::read_file(file), pid + " 1\n");
    for (int i = 0; i < 9; ++i) {
        clock.advance_ms(500);
        stamp.tick_completed();
    }
    // Nine ticks 500 ms apart (4500 ms) leave the file as it was.
    EXPECT_EQ(testing::read_file(file), pid + " 1\n") << "not rewritten within the interval";
    clock.advance_ms(500);
    stamp.tick_completed();
    // At 5000 ms the 11th tick rewrites it; the callback ran once per write, 2 times.
    EXPECT_EQ(testing::read_file(file), pid + " 11\n");
    EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace tktsrv
