/*
 * Exercises TKTSRVMONITOR_START, the watchdog check that looks for the companion among running
 * processes and starts it when it is absent, and Kill_Process, which ends processes whose module
 * path contains a name, against a TestSite with a fake process table, clock and files. The
 * WatchdogStart fixture places a companion file in the program folder and hands out trace lines in
 * slices through new_traces(), so each expectation sees only what the latest calls wrote. The
 * settings flags monitor_hold, monitor_missing and monitor_running carry state from one check to
 * the next, and the tests show how they decide between starting, tracing and reporting.
 */
#include "watchdog/watchdog.h"

#include <gtest/gtest.h>

#include "core/fault_log.h"
#include "fakes/fake_system_log.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::TestSite;
using Step = Processes::Step;

// Expected trace texts shared by several tests.
const std::string kRunningOk = "TKTSRVMONITOR RUNNING OK!!!   -   :)";
const std::string kHoldMessage = "El Arranque del '" + companion_executable() + "' esta on HOLD";
const std::string kNotStarted = "NO Arranco el '" + companion_executable() + "'";

class WatchdogStart : public ::testing::Test {
public:
    WatchdogStart() {
        site.enable_trace();
        put_companion();
    }
    void put_companion() { testing::write_file(companion(), "binary"); }
    std::filesystem::path companion() const { return site.program_dir() / companion_executable(); }
    std::string missing_message() const {
        return "NO Esta '" + companion_executable() + "' en el Folder " +
               site.platform.program_folder;
    }
    // The trace lines written since the last call.
    std::vector<std::string> new_traces() {
        auto all = site.trace_texts();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
        seen_ = all.size();
        return out;
    }

    TestSite site;
    App& app = *site.app;
    std::size_t seen_ = 0;
};

TEST_F(WatchdogStart, RecognisesTheCompanionByTheEndOfItsModulePath) {
    struct Case {
        std::string module_path;
        bool running;
    };
    // Appended so the cases match whatever executable suffix this platform uses.
    const std::string exe(kExecutableSuffix);
    const std::vector<Case> cases = {
        {"/opt/tktsrv/TKTSRVMONITOR" + exe, true},
        {"/somewhere/else/tktsrvmonitor" + exe, true},   // another folder, any case
        {"/opt/TKTSRVMONITOR/bin/helper" + exe, false},  // the name only in the middle
        {"/opt/tktsrv/TKTSRVMONITOR.old", false},
        {"", false},  // unreadable process
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.module_path);
        site.processes.table.clear();
        site.processes.calls.clear();
        site.processes.add(c.module_path);
        // With the hold set, a miss traces the hold message and starts nothing, so each case ends
        // with exactly two lines.
        app.settings.monitor_hold = true;  // so that a miss only traces
        TKTSRVMONITOR_START(app);
        EXPECT_EQ(app.settings.monitor_running, c.running);
        EXPECT_EQ(new_traces(), (std::vector<std::string>{"TKT SRVMONITOR RUNNING 1: " +
                                                              std::string(c.running ? "YES" : ""),
                                                          c.running ? kRunningOk : kHoldMessage}));
        EXPECT_TRUE(site.processes.calls_like("start").empty());
    }
}

TEST_F(WatchdogStart, StartsTheCompanionFromTheProgramFolderWhenNoneRuns) {
    // A running process with another name does not count as the companion.
    site.processes.add("/usr/bin/bash");
    TKTSRVMONITOR_START(app);
    EXPECT_EQ(site.processes.calls_like("start"),
              (std::vector<std::string>{"start " + companion().string()}));
    EXPECT_EQ(new_traces(), (std::vector<std::string>{
                                "TKT SRVMONITOR RUNNING 1: ",
                                "'" + companion_executable() + "' Arranco OK - RetVal: 101"}));
    // The started companion is found by the next check.
    TKTSRVMONITOR_START(app);
    EXPECT_EQ(new_traces(),
              (std::vector<std::string>{"TKT SRVMONITOR RUNNING 1: YES", kRunningOk}));
    EXPECT_EQ(site.processes.calls_like("start").size(), 1u);
}

TEST_F(WatchdogStart, MissingFileIsReportedOncePerDisappearance) {
    std::filesystem::remove(companion());
    // Starting with the flag clear, the first check reports the missing file and sets it; the next
    // two checks trace an empty line in its place.
    app.settings.monitor_missing = false;
    for (int i = 0; i < 3; ++i) TKTSRVMONITOR_START(app);
    EXPECT_EQ(new_traces(),
              (std::vector<std::string>{"TKT SRVMONITOR RUNNING 1: ", missing_message(),
                                        "TKT SRVMONITOR RUNNING 1: ", "",
                                        "TKT SRVMONITOR RUNNING 1: ", ""}));
    EXPECT_TRUE(app.settings.monitor_missing);

    // Found again under a hold: the flag clears, nothing starts.
    put_companion();
    app.settings.monitor_hold = true;
    TKTSRVMONITOR_START(app);
    EXPECT_EQ(new_traces().back(), kHoldMessage);
    EXPECT_FALSE(app.settings.monitor_missing);
    EXPECT_TRUE(site.processes.calls_like("start").empty());

    // Gone again: reported again.
    std::filesystem::remove(companion());
    TKTSRVMONITOR_START(app);
    EXPECT_EQ(new_traces().back(), missing_message());
}

TEST_F(WatchdogStart, FailedStartIsTriedAgainEveryFiveSecondsUpToTheBound) {
    // One result more than the bound is queued to show that only kStartTries are used.
    for (int i = 0; i < kStartTries + 1; ++i) site.processes.start_results.push_back({0, 13});
    const auto before = site.clock.monotonic_ms();
    TKTSRVMONITOR_START(app);
    // The fake clock advances one retry wait between tries and none after the last, so three tries
    // take two waits.
    EXPECT_EQ(site.clock.monotonic_ms() - before, (kStartTries - 1) * kStartRetrySeconds * 1000);
    EXPECT_EQ(site.processes.calls_like("start").size(), static_cast<std::size_t>(kStartTries));
    // Each failed try traces kNotStarted; after the last comes a summary with the count of tries.
    EXPECT_EQ(new_traces(), (std::vector<std::string>{
                                "TKT SRVMONITOR RUNNING 1: ", kNotStarted, kNotStarted, kNotStarted,
                                "NO Arranco el '" + companion_executable() + "' - Intentos: 3"}));

    // The next check starts over; one failure then a success.
    site.processes.start_results = {{0, 13}, {555, 0}};
    TKTSRVMONITOR_START(app);
    EXPECT_EQ(new_traces(), (std::vector<std::string>{
                                "TKT SRVMONITOR RUNNING 1: ", kNotStarted,
                                "'" + companion_executable() + "' Arranco OK - RetVal: 555"}));
}

// Other timers tick during the wait between tries; what they change is seen
// by the next try.
TEST_F(WatchdogStart, WaitBetweenTriesLooksAgainAtFileAndHold) {
    struct Case {
        const char* name;
        // Runs from TimerRUNONCE while the check waits between tries.
        std::function<void(WatchdogStart&)> during_wait;
        std::string last_message;
    };
    const std::vector<Case> cases = {
        {"file removed", [](WatchdogStart& t) { std::filesystem::remove(t.companion()); },
         "NO Esta '" + companion_executable() + "' en el Folder "},
        {"update holds the start", [](WatchdogStart& t) { t.app.settings.monitor_hold = true; },
         kHoldMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_companion();
        app.settings.monitor_hold = false;
        app.settings.monitor_missing = false;
        site.processes.calls.clear();
        // Three failures queued, yet only one is used: what changed during the wait stops the
        // retries.
        site.processes.start_results = {{0, 2}, {0, 2}, {0, 2}};
        // The handler disables its own timer, so the change happens once, during the first wait.
        app.TimerRUNONCE.set_handler([&] {
            c.during_wait(*this);
            app.TimerRUNONCE.set_enabled(false);
        });
        app.TimerRUNONCE.set_interval(1000);
        app.TimerRUNONCE.set_enabled(true);
        TKTSRVMONITOR_START(app);
        EXPECT_EQ(site.processes.calls_like("start").size(), 1u);
        auto traces = new_traces();
        EXPECT_EQ(traces[1], kNotStarted);
        // The check's last line reflects what it saw after the wait: the missing file or the hold.
        EXPECT_EQ(traces.back().rfind(c.last_message, 0), 0u) << traces.back();
    }
}

TEST_F(WatchdogStart, KillProcessEndsAtMostFourMatchesAndNeverItself) {
    // Rows are process id, module path and handle; the handle is what gets traced as hProcess.
    site.processes.table = {
        {1, "/opt/TKTSRVMONITOR/TKTSRV", 11},  // ourselves: never
        {2, "", 0},                            // unreadable: skipped silently
        {3, "/opt/tktsrv/TKTSRVMONITOR", 13},
        {4, "/usr/sbin/cron", 14},
        {5, "/home/u/tktsrvmonitor/bin/helper", 15},  // contains the name: ended too
        {6, "/tmp/a/TKTSRVMONITOR", 16},
        {7, "/tmp/b/TKTSRVMONITOR", 17},
        {8, "/tmp/c/TKTSRVMONITOR", 18},  // the fifth match survives
    };
    site.processes.self = 1;
    // Matching is by a case-insensitive search anywhere in the module path; the call skips its own
    // process and the unreadable row, ends the first four matches and returns 0.
    EXPECT_EQ(Kill_Process(app, "TKTSRVMONITOR"), 0);
    EXPECT_EQ(
        site.processes.calls_like("terminate"),
        (std::vector<std::string>{"terminate 3", "terminate 5", "terminate 6", "terminate 7"}));
    auto traces = new_traces();
    // Every path read is traced; a match also traces P_ID and hProcess and then traces the process
    // name again before the scan goes on.
    std::vector<std::string> expected_head = {
        "EL Process to STOP: TKTSRVMONITOR",
        "NumElements: 8",
        "sModName: /opt/TKTSRVMONITOR/TKTSRV",
        "sModName: /opt/tktsrv/TKTSRVMONITOR",
        "P_ID: 3",
        "hProcess: 13",
        "EL Process to STOP: TKTSRVMONITOR",
        "sModName: /usr/sbin/cron",
        "sModName: /home/u/tktsrvmonitor/bin/helper",
        "P_ID: 5",
        "hProcess: 15",
        "EL Process to STOP: TKTSRVMONITOR",
    };
    ASSERT_GE(traces.size(), expected_head.size());
    EXPECT_EQ(std::vector<std::string>(traces.begin(), traces.begin() + static_cast<std::ptrdiff_t>(
                                                                            expected_head.size())),
              expected_head);
    // The scan stops right after the fourth match, so the fifth match and the rows after it are
    // never read.
    EXPECT_EQ(traces.back(), "EL Process to STOP: TKTSRVMONITOR");  // the scan ended at the 4th
}

TEST_F(WatchdogStart, KillProcessTracesEachFailedCallAndGoesOn) {
    const auto a = site.processes.add("/opt/tktsrv/TKTSRVMONITOR");
    const auto b = site.processes.add("/opt/other/TKTSRVMONITOR");
    // A failing step traces its code and the call it stands for, then the process is still handled
    // to the end.
    site.processes.terminate_failures[a] = {
        {Step::kReadExitCode, 3}, {Step::kTerminate, 1}, {Step::kCloseHandle, 9}};
    Kill_Process(app, "tktsrvmonitor");
    auto traces = new_traces();
    std::vector<std::string> errors;
    for (const auto& t : traces) {
        if (t.rfind("DLL ERROR", 0) == 0)
            errors.push_back(t);
    }
    EXPECT_EQ(errors, (std::vector<std::string>{
                          "DLL ERROR: 3 at mdlMisc\\Kill_Process >>> GetExitCodeProcess failed",
                          "DLL ERROR: 1 at mdlMisc\\Kill_Process >>> TerminateProcess failed",
                          "DLL ERROR: 9 at mdlMisc\\Kill_Process >>> CloseHandle failed",
                      }));
    // A failure on one process does not keep Kill_Process from ending the next match.
    EXPECT_EQ(site.processes.calls_like("terminate"),
              (std::vector<std::string>{"terminate " + std::to_string(a),
                                        "terminate " + std::to_string(b)}));
}

}  // namespace
}  // namespace tktsrv

namespace tktsrv {
namespace {

// Data in the program folder, executables elsewhere (an installation, the
// demo): the companion is the one beside the program's executable, started
// with the program folder and the program's options.
TEST_F(WatchdogStart, LooksForTheCompanionBesideTheExecutablesAndStartsItWithOurOptions) {
    // With executables in another folder than the program folder, the companion is looked for in
    // that executable folder.
    const std::filesystem::path bin = site.root() / "bin";
    site.platform.executable_folder = bin.string();
    // Passed to the companion, in this order, after its path; the value with a space is kept as
    // one argument.
    site.platform.companion_args = {"--program-dir", site.platform.program_folder, "--", "--drive",
                                    "G:=/mnt/g x"};
    testing::FakeSystemLog log;
    FaultLog faults(&log);
    site.platform.faults = &faults;

    // The companion exists only in the program folder, so both checks find it missing in bin and
    // start nothing.
    TKTSRVMONITOR_START(app);  // only the program folder has one: missing
    TKTSRVMONITOR_START(app);
    EXPECT_TRUE(site.processes.calls_like("start").empty());
    // The first check's second trace line names bin as the folder searched.
    EXPECT_EQ(new_traces().at(1),
              "NO Esta '" + companion_executable() + "' en el Folder " + bin.string());
    const std::string beside = (bin / companion_executable()).string();
    // Two checks, one system-log line: the missing companion is reported once while it stays
    // missing.
    EXPECT_EQ(log.lines,
              std::vector<std::string>{"ERR companion missing: " + beside +
                                       " is not there; nothing restarts TKTSRV if it stops"});

    testing::write_file(bin / companion_executable(), "binary");
    TKTSRVMONITOR_START(app);
    // The start command line is the companion's path followed by companion_args.
    EXPECT_EQ(site.processes.calls_like("start"),
              std::vector<std::string>{"start " + beside + " --program-dir " +
                                       site.platform.program_folder + " -- --drive G:=/mnt/g x"});
    // A successful start writes a notice line to the system log as well.
    EXPECT_EQ(log.lines.back(), "NOTICE companion " + companion_executable() + " started");
}

}  // namespace
}  // namespace tktsrv
