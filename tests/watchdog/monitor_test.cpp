/*
 * Monitor, the logic of the TKTSRV companion, runs here on a virtual clock, a fake process table
 * and a temporary program folder. The tests check that it starts TKTSRV from its own folder when
 * no process runs that file and leaves a running one alone. They check that it ends one whose
 * alive stamp stops changing, honours stop files, and writes traces to TKTSRVMONITOR.deb. They
 * also check that it ends when another instance runs the same file or its folder disappears. The
 * fixture builds the Monitor lazily on first use, so options can be changed first. run_for drives
 * poll() and sleeps to next_poll_ms() the way run() would. parse_monitor_config is checked on its
 * own.
 */
#include <gtest/gtest.h>

#include "fakes/fake_processes.h"
#include "fakes/fake_system_log.h"
#include "fakes/test_site.h"
#include "watchdog/monitor_logic.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::FakeProcesses;
using testing::TempDir;

class MonitorTest : public ::testing::Test {
public:
    MonitorTest() {
        // A file must exist at the TKTSRV path, or the monitor reports it missing and starts
        // nothing. One argument contains a space, so argument passing can be checked.
        testing::write_file(tktsrv(), "binary");
        options.program_dir = dir.path().string();
        options.tktsrv_args = {"--demo", "x y"};
        options.check_seconds = 10;
    }
    fs::path tktsrv() const { return dir.path() / ("TKTSRV" + std::string(kExecutableSuffix)); }
    fs::path in_dir(const char* name) const { return dir.path() / name; }
    Monitor& monitor() {
        // Built on first call from the current options. A test that sets monitor_ itself, as the
        // stall test does, bypasses this.
        if (!monitor_)
            monitor_ = std::make_unique<Monitor>(clock, files, processes, options, "15.0.0.1");
        return *monitor_;
    }
    // Polls as run() would for the given span of virtual time.
    void run_for(int seconds) {
        // A poll returning false means the monitor is ending, which these runs treat as a failure.
        // Each sleep is capped at end, so the loop never overshoots the span.
        const auto end = clock.monotonic_ms() + seconds * 1000;
        while (clock.monotonic_ms() < end) {
            ASSERT_TRUE(monitor().poll());
            clock.sleep_until(std::min(monitor().next_poll_ms(), end));
        }
    }
    std::size_t starts() const { return processes.calls_like("start").size(); }
    std::vector<std::string> traces() const {
        std::vector<std::string> out;
        for (const auto& line : testing::read_lines(in_dir("TKTSRVMONITOR.deb"))) {
            // The text after the first `#,"` is kept, without the line's last character. For
            // `x#,"abc"` the find gives 1, so substr(4, 8−1−4) yields "abc".
            out.push_back(line.substr(line.find("#,\"") + 3, line.size() - line.find("#,\"") - 4));
        }
        return out;
    }

    TempDir dir;
    VirtualClock clock;
    testing::SiteFiles files{testing::SiteMap{}};
    FakeProcesses processes;
    MonitorOptions options;
    std::unique_ptr<Monitor> monitor_;
};

TEST_F(MonitorTest, StartsTktsrvWithItsArgumentsWhenNoneRunsFromItsFolder) {
    // This TKTSRV runs from another path, so it does not count as running.
    processes.add("/elsewhere/TKTSRV" + std::string(kExecutableSuffix));      // another installation's does not count
    processes.started_programs_run = false;  // and ours keeps dying
    // Checks every 10 seconds over 25 seconds fall at 0, 10 and 20, so three starts.
    run_for(25);
    // At once, then at each check.
    EXPECT_EQ(processes.calls_like("start"),
              std::vector<std::string>(3, "start " + tktsrv().string() + " --demo x y"));
}

TEST_F(MonitorTest, LeavesARunningTktsrvAlone) {
    processes.add(tktsrv().string());
    run_for(60);
    EXPECT_EQ(starts(), 0u);
    // Over 60 seconds there are looks at 0, 10, …, 50: six list calls.
    EXPECT_EQ(processes.calls_like("list").size(), 6u);  // one look every 10 seconds
}

// TKTSRV that runs but whose ticks stopped (a hung share, a printer that
// never answers) is ended once its stamp has kept still for the stall time,
// counted from the first change seen; the next check starts it again.
TEST_F(MonitorTest, RestartsTktsrvWhoseTicksStoppedButNotOneThatNeverTicked) {
    // The test builds its own Monitor so it can pass a system log that receives the stall report.
    options.stall_seconds = 120;
    testing::FakeSystemLog log;
    monitor_ = std::make_unique<Monitor>(clock, files, processes, options, "15.0.0.1", &log);
    auto stamp = [&](const std::string& text) { testing::write_file(in_dir("TKTSRV.alive"), text); };
    const auto id = processes.add(tktsrv().string());
    // This stamp never changes, so 300 seconds pass without a termination: stall timing only
    // begins after a change is seen.
    stamp("77 1\n");  // an earlier run's
    run_for(300);
    EXPECT_TRUE(processes.calls_like("terminate").empty()) << "no tick seen yet: start-up may be long";

    // 28 changes, 10 seconds apart, keep the stamp moving.
    for (int tick = 2; tick < 30; ++tick) {  // ticking for a while
        stamp("77 " + std::to_string(tick) + "\n");
        run_for(10);
    }
    EXPECT_TRUE(processes.calls_like("terminate").empty());
    run_for(110);
    EXPECT_TRUE(processes.calls_like("terminate").empty()) << "still within the stall time";
    // 110 + 20 = 130 seconds since the last change, past the 120-second stall time, so exactly one
    // termination of that pid follows.
    run_for(20);
    EXPECT_EQ(processes.calls_like("terminate"),
              std::vector<std::string>{"terminate " + std::to_string(id)});
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0].rfind("ERR TKTSRV (pid " + std::to_string(id) + ") completed no tick for 1", 0), 0u)
        << log.lines[0];
    run_for(10);
    EXPECT_EQ(starts(), 1u) << "started again at the next check";
}

TEST_F(MonitorTest, EndsWhenItsProgramFolderIsTakenAway) {
    // TKTSRV sits in tktsrv_dir while the watched folder is program_dir. Removing the watched
    // folder makes the next poll return false.
    options.tktsrv_dir = dir.path().string();  // TKTSRV beside the companion, data elsewhere
    options.program_dir = (dir.path() / "site").string();
    fs::create_directories(options.program_dir);
    processes.started_programs_run = false;
    EXPECT_TRUE(monitor().poll());
    fs::remove_all(options.program_dir);
    // Advancing by kPollMs makes the next poll due.
    clock.advance_ms(Monitor::kPollMs);
    EXPECT_FALSE(monitor().poll());
    EXPECT_EQ(starts(), 1u) << "not started again on a folder that is gone";
}

TEST_F(MonitorTest, RespectsADeliberateStopOfTktsrv) {
    // Both stop file names are tried. Calls are cleared and the table emptied each round, so each
    // round counts its own starts from no TKTSRV.
    for (const char* stop : {"TKTSRV.stp", "TKTSRVS.stp"}) {
        SCOPED_TRACE(stop);
        processes.calls.clear();
        testing::write_file(in_dir(stop), "");
        run_for(30);
        EXPECT_EQ(starts(), 0u);
        fs::remove(in_dir(stop));
        run_for(10);
        EXPECT_EQ(starts(), 1u);
        processes.table.clear();
    }
}

TEST_F(MonitorTest, EndsOnItsOwnStopFileAndTracesWhenAsked) {
    testing::write_file(in_dir("TKTSRVMONITOR.deb"), "old content");
    // The first start fails with task id 0 and error 13. The fake gives later starts a pid, 100
    // here. The stop file appears at the third look at the process table.
    processes.start_results = {{0, 13}};
    int looks = 0;
    processes.on_list = [&] {
        if (++looks == 3)
            testing::write_file(in_dir("TKTSRVMONITOR.stp"), "#2026-12-07 14:40:53#\r\n");
    };
    // run() returns 0 when it stops on its stop file.
    EXPECT_EQ(monitor().run(), 0);
    const std::string native_tktsrv = tktsrv().string();
    // "old content" is not among the traces, so the trace file is rewritten when the monitor
    // starts.
    EXPECT_EQ(traces(),
              (std::vector<std::string>{
                  "i==============================   START   ==============================",
                  "VERSION: 15.0.0.1",
                  "TKTSRVMONITOR START - FOLDER: " + dir.path().string() + " - CADA 10 SEG.",
                  "NO Arranco TKTSRV: " + native_tktsrv + " - ERROR: 13",
                  "TKTSRV Arranco OK - PID: 100",
                  "STOPPING WITH " + in_dir("TKTSRVMONITOR.stp").string(),
              }));
    // The failed start was tried again at the next check, ten seconds later,
    // and the stop file that came with it was seen within a second.
    EXPECT_EQ(clock.monotonic_ms(), 11000);
}

TEST_F(MonitorTest, MissingTktsrvIsReportedOnceAndNotStarted) {
    testing::write_file(in_dir("TKTSRVMONITOR.deb"), "");
    fs::remove(tktsrv());
    run_for(40);
    EXPECT_EQ(starts(), 0u);
    auto t = traces();
    // Four checks over 40 seconds, yet the missing-file trace appears once. When the file returns,
    // the next check starts it.
    EXPECT_EQ(
        std::count(t.begin(), t.end(), "NO Esta 'TKTSRV' en el Folder " + dir.path().string()), 1);
    testing::write_file(tktsrv(), "binary");
    run_for(10);
    EXPECT_EQ(starts(), 1u);
}

TEST_F(MonitorTest, EndsAtOnceWhenAnotherCompanionRunsFromTheSameFile) {
    // Both entries run the same file. Another instance is seen only when a second process has the
    // same module path. Changing one path clears it.
    processes.table = {{1, "/opt/tktsrv/TKTSRVMONITOR", 0}, {2, "/opt/tktsrv/TKTSRVMONITOR", 0}};
    EXPECT_TRUE(monitor().another_instance_runs());
    processes.table[1].module_path = "/opt/other/TKTSRVMONITOR";
    EXPECT_FALSE(monitor().another_instance_runs());
    processes.table[1].module_path = "/opt/tktsrv/TKTSRVMONITOR";
    // With a second instance, run() returns 0 at once and starts nothing.
    EXPECT_EQ(monitor().run(), 0);
    EXPECT_EQ(starts(), 0u);
}

TEST(MonitorConfig, ReadsSettingsAndComplainsAboutTheFirstBadLine) {
    struct Case {
        std::string text;
        std::string dir;
        int seconds;
        std::vector<std::string> args;
        std::string error;
    };
    // Settings start from base. The second case shows that CRLF lines, comments with # or ;, and
    // spaces around '=' and at the end of a value are accepted, and that arg lines replace the
    // base arguments. Parsing goes past a bad line and keeps only the first error. "interval=5"
    // after an unknown line still applies, while "interval=abc" after a bad "interval=0" leaves
    // 10.
    const std::vector<Case> cases = {
        {"", "/base", 10, {"keep"}, ""},
        {"# comment\r\n; other\r\nprogram-dir = /opt/t \r\ninterval=30\r\narg=-x\r\narg=a b\r\n",
         "/opt/t",
         30,
         {"-x", "a b"},
         ""},
        {"interval=0\ninterval=abc\n", "/base", 10, {"keep"}, "line 1: bad interval '0'"},
        {"colour=blue\ninterval=5", "/base", 5, {"keep"}, "line 1: unknown setting 'colour=blue'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MonitorOptions base;
        base.program_dir = "/base";
        base.tktsrv_args = {"keep"};
        std::string error;
        auto got = parse_monitor_config(c.text, base, error);
        EXPECT_EQ(got.program_dir, c.dir);
        EXPECT_EQ(got.check_seconds, c.seconds);
        EXPECT_EQ(got.tktsrv_args, c.args);
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
}  // namespace tktsrv
