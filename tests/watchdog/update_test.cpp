/*
 * Drives the companion-update timer tick (TimerUPDATES_TICK) against a TestSite whose processes,
 * clock and files are fakes, and checks what each tick traces, copies, deletes and leaves in
 * app.settings.monitor_hold. The Update fixture writes an old companion into the program folder
 * and builds both the native paths used for file operations and the Windows-style texts the traces
 * print. tick() returns only the lines one tick added, so each expectation covers a single tick. A
 * dropped file is installed only by a tick that finds it unchanged since the previous look, so
 * most tests tick once to settle it first. UpdateTrust adds a fault log over a fake system log to
 * check, off Windows, which dropped files are refused and that each refusal is logged once.
 */
#include "watchdog/update.h"

#include <gtest/gtest.h>

#include <algorithm>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/fault_log.h"
#include "fakes/fake_system_log.h"
#include "fakes/test_site.h"
#include "watchdog/watchdog.h"

namespace tktsrv {
namespace {

using testing::TestSite;
namespace fs = std::filesystem;

// Exact match of a whole line; a line that only contains the text does not count.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Update : public ::testing::Test {
public:
    // Tracing must be on before any tick because every assertion reads trace lines; kTrusted is
    // the default here so tests reach the install path unless they pick another mode.
    Update() {
        site.enable_trace();
        site.platform.companion_update = Platform::CompanionUpdate::kTrusted;
        testing::write_file(old_file(), "old companion");
    }
    fs::path updates_dir() const { return site.drive_g() / "QUARRY" / "_Programa" / "_Updates"; }
    fs::path new_file() const { return updates_dir() / companion_executable(); }
    fs::path old_file() const { return site.program_dir() / companion_executable(); }
    fs::path stop_file() const { return site.program_dir() / "TKTSRVMONITOR.stp"; }
    // Windows-style spelling of new_file() as the updater traces it, kept apart from the native
    // path the file operations use.
    std::string new_file_text() const {
        return "G:\\QUARRY\\_Programa\\_Updates\\" + companion_executable();
    }
    // Built with join over program_folder, the same way the updater names the stop file in its
    // traces.
    std::string stop_file_text() const {
        return join(site.platform.program_folder, "TKTSRVMONITOR.stp");
    }
    std::string old_file_text() const {
        return join(site.platform.program_folder, companion_executable());
    }

    // A companion that survives Kill_Process (another account's process, say).
    std::uint32_t unkillable_companion() {
        auto id = site.processes.add(old_file().string());
        // Five becomes the code of the failed terminate step, which is how "DLL ERROR: 5 ...
        // TerminateProcess failed" shows up in the traces below.
        site.processes.terminate_failures[id] = {{Processes::Step::kTerminate, 5}};
        return id;
    }
    // A new file that has already been seen once, unchanged, by a check.
    void put_settled_update(const std::string& bytes) {
        // This tick is the first look, which only records the file; the caller's next tick is the
        // one that may install it.
        testing::write_file(new_file(), bytes);
        tick();
    }
    // Counts the lines before running the handler and slices off the rest, so setup traces and
    // earlier ticks never reach an expected list.
    std::vector<std::string> tick() {
        std::size_t before = site.trace_texts().size();
        TimerUPDATES_TICK(app);
        auto all = site.trace_texts();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    TestSite site;
    // Safe to bind here only because site is declared first and so is constructed before this
    // reference.
    App& app = *site.app;
};

TEST_F(Update, NoNewFileOnlyTracesAndRearms) {
    // Interval 1 is set first so that seeing kUpdatesIntervalMs afterwards shows the tick restored
    // its own interval instead of keeping the caller's.
    app.TimerUPDATES.set_interval(1);
    app.TimerUPDATES.set_enabled(true);
    EXPECT_EQ(tick(), (std::vector<std::string>{
                          "TimerUPDATES - STOPPING",
                          "TimerUPDATES - BEFORE UPDATER",
                          "ELFILENEW: " + new_file_text(),
                          "NO Esta el Archivo '" + new_file_text() + "'",
                          "TimerUPDATES - AFTER UPDATER",
                          "TimerUPDATES - STARTED",
                      }));
    EXPECT_TRUE(app.TimerUPDATES.enabled());
    EXPECT_EQ(app.TimerUPDATES.interval(), kUpdatesIntervalMs);
    EXPECT_TRUE(site.processes.calls.empty());
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
}

// The updates folder is shared with the Windows machines.
TEST_F(Update, AFileThatIsNotAnExecutableOfThisPlatformIsNeitherInstalledNorDeleted) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the file as it always did";
#endif
    // The first tick settles the file; the second is the one that would install it and instead
    // refuses it, leaving the old companion, the dropped file, the process table and the hold as
    // they were.
    testing::write_file(new_file(), "MZ a Windows program");
    tick();
    auto second = tick();
    EXPECT_TRUE(contains(second, "ELFILENEW NO ES DE ESTA PLATAFORMA: " + new_file_text()));
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
    EXPECT_TRUE(fs::exists(new_file()));
    EXPECT_TRUE(site.processes.calls.empty()) << "the running companion is left alone";
    EXPECT_FALSE(app.settings.monitor_hold);
}

TEST_F(Update, CompanionNotRunningIsReplacedOnTheSecondLookAtAnUnchangedFile) {
    testing::write_file(new_file(), testing::executable_bytes("new companion"));
    // Mode 0644 has no execute bit, so the later permission check shows the install makes the
    // companion executable itself.
    fs::permissions(new_file(), fs::perms(0644));
    // The first look only reports the file as waiting, with its byte count; nothing is copied and
    // no process is touched.
    auto first = tick();
    EXPECT_TRUE(
        contains(first, "ELFILENEW EN ESPERA: " + new_file_text() + " - BYTES: " +
                            std::to_string(testing::executable_bytes("new companion").size())));
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
    EXPECT_TRUE(site.processes.calls.empty());

    auto second = tick();
    EXPECT_EQ(testing::read_file(old_file()), testing::executable_bytes("new companion"));
    EXPECT_FALSE(fs::exists(new_file()));
    EXPECT_FALSE(fs::exists(stop_file()));
    EXPECT_FALSE(app.settings.monitor_hold);
    // Left executable whatever the dropped file's mode was.
    EXPECT_EQ(fs::status(old_file()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    // Keeps only lines with the prefixes of install steps, so their order (stop, look for a
    // running companion, delete old, copy, delete new) is checked without the timer lines around
    // them. An empty value after "RUNNING 1: " means no companion was found.
    std::vector<std::string> steps;
    for (const auto& line : second) {
        if (line.rfind("STOP APP", 0) == 0 || line.rfind("GLOBAL_", 0) == 0 ||
            line.rfind("ELFILE", 0) == 0 || line.rfind("CREATED", 0) == 0 ||
            line.rfind("REMOVED", 0) == 0) {
            steps.push_back(line);
        }
    }
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "ELFILENEW: " + new_file_text(),
                         "STOP APP - BEFORE",
                         "STOP APP - AFTER",
                         "GLOBAL_TKTSRVMONITOR_RUNNING 1: ",
                         "ELFILEOLD: " + old_file_text(),
                         "ELFILEOLD DELETED",
                         "ELFILE COPIED - ELFILEOLD: " + old_file_text() +
                             " - ELFILENEW: " + new_file_text(),
                         "ELFILENEW DELETED",
                     }));
    // The hold kept the check inside the update from starting the old companion.
    EXPECT_TRUE(contains(second, "El Arranque del '" + companion_executable() + "' esta on HOLD"));
    // Neither the update nor the check inside it started anything.
    EXPECT_TRUE(site.processes.calls_like("start").empty());

    // The next watchdog check starts the new one.
    TKTSRVMONITOR_START(app);
    // With the hold cleared by the end of the update, the first ordinary check starts the newly
    // installed file.
    EXPECT_EQ(site.processes.calls_like("start").size(), 1u);
}

TEST_F(Update, FileThatIsEmptyOrStillGrowingIsNotInstalled) {
    testing::write_file(new_file(), "");
    // An empty file is reported as waiting with 0 bytes on every look and never counts as settled,
    // however many ticks find it unchanged.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(contains(tick(), "ELFILENEW EN ESPERA: " + new_file_text() + " - BYTES: 0"));
    }
    testing::write_file(new_file(), testing::executable_bytes("new "));
    tick();
    // Each change of size between ticks restarts the wait, so neither of these two ticks installs.
    testing::write_file(new_file(),
                        testing::executable_bytes("new companion"));  // still being written
    tick();
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
    EXPECT_TRUE(site.processes.calls_like("terminate").empty());
    EXPECT_FALSE(app.settings.monitor_hold);
    tick();  // unchanged since the last look
    EXPECT_EQ(testing::read_file(old_file()), testing::executable_bytes("new companion"));
}

// Kill_Process cannot end this companion, so the update creates the stop file and waits for the
// companion to leave on its own.
TEST_F(Update, RunningCompanionEndsOnItsStopFileThenIsReplaced) {
    put_settled_update(testing::executable_bytes("new companion"));
    const auto companion = unkillable_companion();
    std::string stop_content;
    std::int64_t stop_seen_at = -1;
    // The companion notices its stop file and ends.
    site.processes.on_list = [&] {
        if (fs::exists(stop_file()) && stop_seen_at < 0) {
            stop_content = testing::read_file(stop_file());
            stop_seen_at = site.clock.monotonic_ms();
            site.processes.remove(companion);
        }
    };
    const auto start = site.clock.monotonic_ms();
    auto traces = tick();
    // The tick's time on the fake clock comes to exactly kCompanionStopSeconds.
    EXPECT_EQ(site.clock.monotonic_ms() - start, kCompanionStopSeconds * 1000);
    // One line framed by '#' characters and ended with CRLF.
    EXPECT_EQ(stop_content, "#2026-12-07 14:40:53#\r\n");
    EXPECT_TRUE(
        contains(traces, "DLL ERROR: 5 at mdlMisc\\Kill_Process >>> TerminateProcess failed"));
    // YES on the first look before the stop file, an empty value on the second look after the
    // wait.
    EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 1: YES"));
    EXPECT_TRUE(contains(traces, "CREATED: " + stop_file_text()));
    EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 2: "));
    EXPECT_TRUE(contains(traces, "REMOVED: " + stop_file_text()));
    EXPECT_FALSE(fs::exists(stop_file()));
    EXPECT_EQ(testing::read_file(old_file()), testing::executable_bytes("new companion"));
    EXPECT_FALSE(app.settings.monitor_hold);
}

// A companion that neither dies nor obeys its stop file makes each tick end early with the hold
// still set and both files in place.
TEST_F(Update, CompanionIgnoringItsStopFileKeepsTheHoldAcrossTicks) {
    put_settled_update(testing::executable_bytes("new companion"));
    const auto companion = unkillable_companion();
    // The cycle's watchdog check keeps running during the 35-second wait.
    app.TimerRUNONCE.set_handler([&] { TKTSRVMONITOR_START(app); });
    app.TimerRUNONCE.set_interval(5000);
    app.TimerRUNONCE.set_enabled(true);

    for (int i = 0; i < 2; ++i) {
        auto traces = tick();
        EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 2: YES"));
        EXPECT_FALSE(contains(traces, "ELFILEOLD: " + old_file_text()));
        EXPECT_TRUE(app.settings.monitor_hold);
        EXPECT_TRUE(fs::exists(stop_file()));
        EXPECT_TRUE(fs::exists(new_file()));
        EXPECT_EQ(testing::read_file(old_file()), "old companion");
    }
    // One terminate per tick.
    EXPECT_EQ(site.processes.calls_like("terminate").size(), 2u);  // tried again each tick
    EXPECT_TRUE(site.processes.calls_like("start").empty());       // never restarted meanwhile

    // It ends between two ticks: the next one completes, and the stop file of
    // the earlier run goes too, so the new companion is not told to end.
    site.processes.remove(companion);
    auto traces = tick();
    EXPECT_FALSE(contains(traces, "CREATED: " + stop_file_text()));
    EXPECT_TRUE(contains(traces, "REMOVED: " + stop_file_text()));
    EXPECT_FALSE(fs::exists(stop_file()));
    EXPECT_EQ(testing::read_file(old_file()), testing::executable_bytes("new companion"));
    EXPECT_FALSE(app.settings.monitor_hold);
}

TEST_F(Update, StopFileThatCannotBeCreatedEndsTheRunWithTheHoldSet) {
    put_settled_update(testing::executable_bytes("new companion"));
    unkillable_companion();
    // A folder in the way makes the create fail whoever we run as.
    fs::create_directory(stop_file());
    auto traces = tick();
    EXPECT_TRUE(contains(traces, "ERROR!!!"));
    // The error ends the update run, but the timer is still started again, so a later tick can try
    // again.
    EXPECT_EQ(traces.back(), "TimerUPDATES - STARTED");
    EXPECT_TRUE(app.settings.monitor_hold);
    EXPECT_TRUE(app.TimerUPDATES.enabled());
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
    EXPECT_TRUE(fs::exists(new_file()));
    // The updater only removes a stop file it created itself.
    EXPECT_TRUE(fs::is_directory(stop_file()));  // not ours: never removed
}

TEST_F(Update, FailedCopyKeepsTheNewFileForTheNextTick) {
    put_settled_update(testing::executable_bytes("new companion"));
    // Something that is neither deleted nor replaced sits at the companion's path.
    fs::remove(old_file());
    // A non-empty directory at the companion's path can be neither deleted nor overwritten by the
    // copy.
    testing::write_file(old_file() / "blocker", "x");
    auto traces = tick();
    EXPECT_FALSE(contains(traces, "ELFILEOLD DELETED"));
    EXPECT_FALSE(contains(traces, "ELFILENEW DELETED"));
    EXPECT_TRUE(fs::exists(new_file()));
    EXPECT_FALSE(app.settings.monitor_hold);
    // No half-written copies left beside it.
    for (const auto& e : fs::directory_iterator(site.program_dir())) {
        EXPECT_EQ(e.path().filename().string().rfind(".install", 0), std::string::npos) << e.path();
    }

    // The dropped file is still unchanged from the tick that settled it, so one more tick installs
    // it without settling again.
    fs::remove_all(old_file());
    tick();
    EXPECT_EQ(testing::read_file(old_file()), testing::executable_bytes("new companion"));
    EXPECT_FALSE(fs::exists(new_file()));
}

TEST_F(Update, UnreachableUpdatesFolderTracesAnError) {
    // Routing the site's file access through drives that cannot be reached makes the look at the
    // updates folder fail.
    testing::SiteFiles no_drives{testing::unreachable_drives()};
    site.platform.files = &no_drives;
    auto traces = tick();
    // The failure traces a single ERROR!!! between the updater lines, and the timer still
    // restarts.
    EXPECT_EQ(traces, (std::vector<std::string>{
                          "TimerUPDATES - STOPPING",
                          "TimerUPDATES - BEFORE UPDATER",
                          "ELFILENEW: " + new_file_text(),
                          "ERROR!!!",
                          "TimerUPDATES - AFTER UPDATER",
                          "TimerUPDATES - STARTED",
                      }));
    EXPECT_FALSE(app.settings.monitor_hold);
}

// The installed companion runs as this program's user: on Linux a file from
// the share is only taken when the option allows it and the file is a regular
// file the administrator or our user made and no one else can change.
class UpdateTrust : public Update {
public:
    // Every fault raised during the tests below goes to faults and then to log.
    UpdateTrust() { site.platform.faults = &faults; }
    // Lines of the fake system log that contain part anywhere.
    std::vector<std::string> log_lines_with(const std::string& part) const {
        std::vector<std::string> out;
        for (const auto& l : log.lines)
            if (l.find(part) != std::string::npos)
                out.push_back(l);
        return out;
    }
    testing::FakeSystemLog log;
    // Declared after log so that &log refers to an object that already exists.
    FaultLog faults{&log};
};

TEST_F(UpdateTrust, OnlyAnAllowedTrustedFileIsInstalledAndEachOutcomeIsLoggedOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows installs the file as the suite always did";
#else
    using Mode = Platform::CompanionUpdate;
    struct Case {
        const char* name;
        Mode mode;
        fs::perms perms;
        bool link;
        // 0 means no chown; a nonzero owner is given the file, which needs root.
        uid_t owner;  // 0: left as the test made it
        bool installed;
        const char* log_line;  // part of the one system-log line expected
    };
    // Its value appears in the expected log text.
    const uid_t foreign = 12345;
    const Case cases[] = {
        {"option off", Mode::kOff, fs::perms(0755), false, 0, false,
         "not installed: the companion's update is off; start TKTSRV with "
         "--allow-companion-update"},
        {"a link", Mode::kTrusted, fs::perms(0755), true, 0, false,
         "not installed: it is a symbolic link"},
        {"another user's", Mode::kTrusted, fs::perms(0755), false, foreign, false,
         "not installed: it is owned by uid 12345, neither root nor this program's user"},
        {"group-writable", Mode::kTrusted, fs::perms(0775), false, 0, false,
         "not installed: it is writable by its group or by others"},
        {"others-writable", Mode::kTrusted, fs::perms(0757), false, 0, false,
         "not installed: it is writable by its group or by others"},
        {"a good file", Mode::kTrusted, fs::perms(0755), false, 0, true,
         "new companion installed: "},
    };
    const std::string bytes = testing::executable_bytes("new companion");
    const fs::path elsewhere = site.program_dir().parent_path() / "trusted-companion";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving a file to another uid needs root, so without it that case is reported as skipped
        // and the rest still run.
        if (c.owner != 0 && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << c.name << ": giving a file away needs root\n";
            continue;
        }
        // Each case starts again from an old companion, an empty updates folder, an empty log and
        // a reset app.watchdog, so nothing remembered from the previous case keeps this case's
        // line from being logged.
        testing::write_file(old_file(), "old companion");
        fs::remove(new_file());
        fs::create_directories(updates_dir());
        log.lines.clear();
        app.watchdog = {};
        site.platform.companion_update = c.mode;
        if (c.link) {
            testing::write_file(elsewhere, bytes);
            // The target itself would pass, so the link is the only reason for the refusal.
            fs::permissions(elsewhere, fs::perms(0755));
            fs::create_symlink(elsewhere, new_file());
        } else {
            testing::write_file(new_file(), bytes);
            fs::permissions(new_file(), c.perms);
            if (c.owner != 0) {
                ASSERT_EQ(::chown(new_file().c_str(), c.owner, static_cast<gid_t>(-1)), 0);
            }
        }
        // Four ticks settle the file on the second and find it again after that, which also checks
        // the refusal is logged only once.
        for (int i = 0; i < 4; ++i) tick();  // settled on the second, then found again

        EXPECT_EQ(testing::read_file(old_file()), c.installed ? bytes : "old companion");
        // symlink_status tests the link itself, not its target, for the "a link" case.
        EXPECT_EQ(fs::exists(fs::symlink_status(new_file())), !c.installed);
        ASSERT_EQ(log.lines.size(), 1u) << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_NE(log.lines[0].find(c.log_line), std::string::npos) << log.lines[0];
        // The log line names the file by its native path.
        EXPECT_NE(log.lines[0].find(site.files.native(new_file_text())), std::string::npos);
        // Nothing refused ever stops the running companion.
        EXPECT_EQ(site.processes.calls.empty(), !c.installed);
        site.processes.calls.clear();
        EXPECT_FALSE(app.settings.monitor_hold);
    }
#endif
}

TEST_F(UpdateTrust, ARefusalIsLoggedOncePerFileNotEveryTick) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows installs the file as the suite always did";
#else
    auto drop = [&](const std::string& text) {
        testing::write_file(new_file(), testing::executable_bytes(text));
        // Mode 0777 is writable by group and others, so every file dropped here is refused.
        fs::permissions(new_file(), fs::perms(0777));
    };
    drop("first bad companion");
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(log_lines_with("not installed").size(), 1u);

    // A different size makes it a different file, which gets a line of its own.
    drop("second, longer bad companion");  // another file: its own line
    for (int i = 0; i < 5; ++i) tick();
    EXPECT_EQ(log_lines_with("not installed").size(), 2u);

    fs::remove(new_file());  // gone and put back: told again
    // This tick sees the file missing, so putting the same content back counts as a new file and
    // is logged again.
    tick();
    drop("second, longer bad companion");
    for (int i = 0; i < 3; ++i) tick();
    EXPECT_EQ(log_lines_with("not installed").size(), 3u);
    EXPECT_EQ(testing::read_file(old_file()), "old companion");
#endif
}

}  // namespace
}  // namespace tktsrv
