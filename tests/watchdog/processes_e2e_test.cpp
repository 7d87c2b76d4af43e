// Real processes: the POSIX processes adapter, the watchdog check and update
// against the built TKTSRVMONITOR, and the companion keeping a TKTSRV alive.
// Every process a test starts lives in its temporary folder, the adapter is
// limited to that folder, and the fixture ends whatever is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "fakes/test_site.h"
#include "platform/posix/posix_processes.h"
#include "watchdog/update.h"
#include "watchdog/watchdog.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The companion executable from the build folder, which the tests copy into the site.
const fs::path kBuiltCompanion = fs::path(TKTSRV_BINARY_DIR) / "TKTSRVMONITOR";

// Polls until the condition holds or the deadline passes.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    // The condition is tested before the first wait, so one that already holds returns at once.
    // Otherwise it is tested every 20 ms until the limit.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    // Whole-line match, not substring.
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Virtual time whose long waits first let the real world settle: before it
// jumps to a deadline, it gives real processes up to `budget` to reach the
// state the test waits for.
class SettlingClock : public VirtualClock {
public:
    using VirtualClock::VirtualClock;
    void sleep_until(std::int64_t deadline_ms) override {
        // Without a settled condition this is a plain virtual jump. With a budget of 0 the
        // condition is tested once.
        if (settled)
            eventually(settled, budget);
        VirtualClock::sleep_until(deadline_ms);
    }
    std::function<bool()> settled;
    std::chrono::milliseconds budget = 10s;
};

// Termination refused, as for a companion running under another account.
class KillRefused : public Processes {
public:
    // Every call but terminate goes to the real adapter. terminate reports EPERM at the terminate
    // step and does nothing.
    explicit KillRefused(Processes& real) : real_(real) {}
    std::vector<Process> list() override { return real_.list(); }
    std::vector<StepFailure> terminate(std::uint32_t) override {
        return {{Step::kTerminate, EPERM}};
    }
    Started start(const std::string& p, const std::vector<std::string>& a) override {
        return real_.start(p, a);
    }
    std::uint32_t self_id() override { return real_.self_id(); }

private:
    Processes& real_;
};

class RealProcesses : public ::testing::Test {
public:
    // real is limited to the site root, so listing and cleanup touch only processes run from
    // there.
    RealProcesses() : real(site.root().string()) {
        // Orphans of what we start (the companion's TKTSRV) come back to us.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        site.platform.processes = &real;
        // Updates of the companion allowed, as --allow-companion-update asks.
        site.platform.companion_update = Platform::CompanionUpdate::kTrusted;
        // The event loop keeps the clock it was made with: a new context.
        site.platform.clock = &clock;
        // The App is made after the platform's processes, update mode and clock are set, since it
        // is built from them.
        site.app = std::make_unique<App>(site.platform);
        site.enable_trace();
    }
    ~RealProcesses() override {
        // Repeats, for up to 10 seconds, until no process runs from the site: each pass SIGKILLs
        // what is listed and reaps every exited child without blocking.
        eventually([&] {
            auto left = real.list();
            for (const auto& p : left) ::kill(static_cast<pid_t>(p.id), SIGKILL);
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return left.empty();
        });
    }

    fs::path companion() const { return site.program_dir() / companion_executable(); }
    fs::path updates_dir() const { return site.drive_g() / "QUARRY" / "_Programa" / "_Updates"; }

    void copy_program(const fs::path& from, const fs::path& to, fs::perms mode = fs::perms(0755)) {
        fs::create_directories(to.parent_path());
        // An existing target is overwritten. The mode defaults to 0755, executable.
        fs::copy_file(from, to, fs::copy_options::overwrite_existing);
        fs::permissions(to, mode);
    }
    // The processes running the given file.
    std::vector<std::uint32_t> running(const fs::path& file) {
        std::vector<std::uint32_t> out;
        for (const auto& p : real.list()) {
            // The module path is compared as an exact string.
            if (p.module_path == file.string())
                out.push_back(p.id);
        }
        return out;
    }
    std::uint32_t started_companion() {
        // Calls the companion start once, then waits until exactly one process runs the companion
        // file. It returns 0 and fails the expectation if none appears within 10 seconds.
        TKTSRVMONITOR_START(*site.app);
        std::uint32_t id = 0;
        EXPECT_TRUE(eventually([&] {
            auto ids = running(companion());
            if (ids.size() == 1)
                id = ids[0];
            return id != 0;
        }));
        return id;
    }
    std::vector<std::string> tick() {
        // Only the traces added by this one update tick are returned.
        std::size_t before = site.trace_texts().size();
        TimerUPDATES_TICK(*site.app);
        auto all = site.trace_texts();
        return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
    }

    testing::TestSite site;
    SettlingClock clock{DateTime::from_civil(2026, 12, 7, 14, 40, 53)};
    PosixProcesses real;
};

TEST_F(RealProcesses, AdapterListsStartsDetachedAndTerminates) {
    PosixProcesses whole_machine;
    // An unrestricted adapter lists this test process, with the module path the kernel gives for
    // /proc/self/exe.
    auto all = whole_machine.list();
    auto me = std::find_if(all.begin(), all.end(),
                           [&](const auto& p) { return p.id == whole_machine.self_id(); });
    ASSERT_NE(me, all.end());
    EXPECT_EQ(me->module_path, fs::read_symlink("/proc/self/exe").string());

    const fs::path program = site.root() / "bin" / "stand-in";
    copy_program("/bin/sleep", program);
    auto started = real.start(program.string(), {"30"});
    ASSERT_NE(started.task_id, 0u);
    const auto pid = static_cast<pid_t>(started.task_id);
    // A started program leads its own session and reads stdin from /dev/null.
    EXPECT_EQ(::getsid(pid), pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/0"), "/dev/null");

    // Replaced on disk while it runs: still listed under the path it started from.
    testing::write_file(site.root() / "bin" / "newer", "x");
    // The rename replaces the file on disk. The process is still listed under the path it started
    // from.
    fs::rename(site.root() / "bin" / "newer", program);
    EXPECT_EQ(running(program), std::vector<std::uint32_t>{started.task_id});

    EXPECT_TRUE(real.terminate(started.task_id).empty());
    EXPECT_TRUE(running(program).empty()) << "gone when terminate returns";
    using Step = Processes::Step;
    // A second terminate of the gone pid reports three step failures, in this order: reading the
    // exit code and terminating both fail with ESRCH, closing fails with EBADF.
    EXPECT_EQ(
        real.terminate(started.task_id),
        (std::vector<Processes::StepFailure>{
            {Step::kReadExitCode, ESRCH}, {Step::kTerminate, ESRCH}, {Step::kCloseHandle, EBADF}}));

    // A missing program gives task id 0 and ENOENT.
    auto missing = real.start((site.root() / "bin" / "absent").string(), {});
    EXPECT_EQ(missing.task_id, 0u);
    EXPECT_EQ(missing.error, ENOENT);
}

TEST_F(RealProcesses, CompanionStartedWhenMissingEndsOnItsStopFile) {
    copy_program(kBuiltCompanion, companion());
    const auto id = started_companion();
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(contains(site.trace_texts(), "'" + companion_executable() +
                                                 "' Arranco OK - RetVal: " + std::to_string(id)));

    // A second start call sees the companion running, traces that, and starts no other: the same
    // single pid remains.
    TKTSRVMONITOR_START(*site.app);
    EXPECT_EQ(site.trace_texts().back(), "TKTSRVMONITOR RUNNING OK!!!   -   :)");
    EXPECT_EQ(running(companion()), std::vector<std::uint32_t>{id});

    testing::write_file(site.program_dir() / "TKTSRVMONITOR.stp", "");
    // The companion watches the program folder and ends on its stop file there.
    EXPECT_TRUE(eventually([&] { return running(companion()).empty(); }));
}

TEST_F(RealProcesses, CompanionThatCannotRunIsTracedAndTriedAgain) {
    struct Case {
        const char* name;
        std::function<void(RealProcesses&)> put;
        bool starts;
    };
    // A file that cannot be executed, an empty file, and /bin/false, which starts and exits at
    // once.
    const std::vector<Case> cases = {
        {"not executable",
         [](RealProcesses& t) { t.copy_program(kBuiltCompanion, t.companion(), fs::perms(0644)); },
         false},
        {"empty",
         [](RealProcesses& t) {
             testing::write_file(t.companion(), "");
             fs::permissions(t.companion(), fs::perms(0755));
         },
         false},
        {"crashes at once", [](RealProcesses& t) { t.copy_program("/bin/false", t.companion()); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.put(*this);
        // Each case is tried twice, so a failure or an early exit does not stop the next call from
        // trying again.
        for (int check = 0; check < 2; ++check) {
            TKTSRVMONITOR_START(*site.app);
            auto traces = site.trace_texts();
            if (c.starts) {
                EXPECT_EQ(traces.back().rfind(
                              "'" + companion_executable() + "' Arranco OK - RetVal: ", 0),
                          0u);
                // Gone again before the next check, which starts it again.
                EXPECT_TRUE(eventually([&] { return running(companion()).empty(); }));
            } else {
                // A start that cannot run is traced after three attempts.
                EXPECT_EQ(traces.back(),
                          "NO Arranco el '" + companion_executable() + "' - Intentos: 3");
            }
        }
        // The file is removed so the next case starts from none.
        fs::remove(companion());
    }
}

TEST_F(RealProcesses, UpdateReplacesTheRunningCompanionAndTheNextCheckStartsTheNewOne) {
    copy_program(kBuiltCompanion, companion());
    const auto old_id = started_companion();
    ASSERT_NE(old_id, 0u);
    // The new version: the same program with different bytes, dropped without
    // the executable bit.
    std::string new_bytes = testing::read_file(kBuiltCompanion) + "\nnew version\n";
    testing::write_file(updates_dir() / companion_executable(), new_bytes);
    fs::permissions(updates_dir() / companion_executable(), fs::perms(0644));

    // The first tick only looks. The replacement happens on the second.
    tick();  // first look
    auto traces = tick();
    EXPECT_TRUE(contains(traces, "P_ID: " + std::to_string(old_id)));
    EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 1: "));
    EXPECT_TRUE(contains(traces, "ELFILENEW DELETED"));
    // The update hold is cleared once the replacement is done.
    EXPECT_FALSE(site.app->settings.monitor_hold);
    EXPECT_TRUE(testing::read_file(companion()) == new_bytes) << "the new version is in place";

    const auto new_id = started_companion();
    EXPECT_NE(new_id, 0u);
    // The new companion is a new process.
    EXPECT_NE(new_id, old_id);
}

TEST_F(RealProcesses, CompanionThatCannotBeKilledEndsOnItsStopFileAndIsReplaced) {
    // Termination is refused, so the update must get the old companion to end through its stop
    // file.
    KillRefused refusing(real);
    site.platform.processes = &refusing;
    copy_program(kBuiltCompanion, companion());
    const auto old_id = started_companion();
    ASSERT_NE(old_id, 0u);
    testing::write_file(updates_dir() / companion_executable(),
                        testing::executable_bytes("new version"));
    tick();

    // Before each virtual jump, the clock waits in real time for the old companion to exit on the
    // stop file.
    clock.settled = [&] { return running(companion()).empty(); };
    auto traces = tick();
    EXPECT_TRUE(
        contains(traces, "DLL ERROR: 1 at mdlMisc\\Kill_Process >>> TerminateProcess failed"));
    EXPECT_TRUE(
        contains(traces, "CREATED: " + join(site.platform.program_folder, "TKTSRVMONITOR.stp")));
    EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 2: "));
    EXPECT_TRUE(
        contains(traces, "REMOVED: " + join(site.platform.program_folder, "TKTSRVMONITOR.stp")));
    EXPECT_TRUE(testing::read_file(companion()) == testing::executable_bytes("new version"))
        << "the new version is in place";
    // The stop file is removed after the replacement.
    EXPECT_FALSE(fs::exists(site.program_dir() / "TKTSRVMONITOR.stp"));
    EXPECT_FALSE(site.app->settings.monitor_hold);
}

TEST_F(RealProcesses, CompanionIgnoringItsStopFileKeepsTheHoldAndIsTriedAgain) {
    KillRefused refusing(real);
    site.platform.processes = &refusing;
    copy_program(kBuiltCompanion, companion());
    // Set up to watch another folder, so it never sees our stop file.
    fs::create_directories(site.root() / "elsewhere");
    // The config points the companion at another folder, so the stop file written in the program
    // folder is never seen.
    testing::write_file(site.program_dir() / "TKTSRVMONITOR.cfg",
                        "program-dir=" + (site.root() / "elsewhere").string() + "\n");
    const auto id = started_companion();
    ASSERT_NE(id, 0u);
    testing::write_file(updates_dir() / companion_executable(),
                        testing::executable_bytes("new version"));
    tick();

    clock.settled = [&] { return running(companion()).empty(); };
    clock.budget = 2500ms;  // more than two of its looks at the stop file
    // Over two ticks the hold, the stop file and the pending update all stay in place.
    for (int i = 0; i < 2; ++i) {
        auto traces = tick();
        EXPECT_TRUE(contains(traces, "GLOBAL_TKTSRVMONITOR_RUNNING 2: YES"));
        EXPECT_TRUE(site.app->settings.monitor_hold);
        EXPECT_TRUE(fs::exists(site.program_dir() / "TKTSRVMONITOR.stp"));
        EXPECT_TRUE(fs::exists(updates_dir() / companion_executable()));
        // After the first tick the budget is 0, so the second tick tests the condition once
        // without waiting.
        clock.budget = 0ms;
    }
    EXPECT_EQ(running(companion()), std::vector<std::uint32_t>{id});
    // The companion still runs, and its file still holds the old bytes.
    EXPECT_TRUE(testing::read_file(companion()) != testing::executable_bytes("new version"))
        << "the old version stays";
}

TEST_F(RealProcesses, CompanionRestartsAKilledTktsrv) {
    // A stand-in TKTSRV: a real binary under that name, kept alive by its arguments.
    const fs::path tktsrv = site.program_dir() / "TKTSRV";
    // A copy of /bin/sleep named TKTSRV. The argument "60" keeps it alive.
    copy_program("/bin/sleep", tktsrv);
    copy_program(kBuiltCompanion, companion());
    // The companion is started directly: it watches the program folder, checks every second, and
    // passes the arguments after "--" to TKTSRV.
    auto monitor = real.start(companion().string(), {"--program-dir", site.program_dir().string(),
                                                     "--interval", "1", "--", "60"});
    ASSERT_NE(monitor.task_id, 0u);

    std::uint32_t first = 0, second = 0;
    ASSERT_TRUE(eventually([&] {
        auto ids = running(tktsrv);
        if (!ids.empty())
            first = ids[0];
        return first != 0;
    }));
    // Killing the first TKTSRV must lead the companion to start another, with a different pid.
    EXPECT_TRUE(real.terminate(first).empty());
    ASSERT_TRUE(eventually([&] {
        auto ids = running(tktsrv);
        if (!ids.empty())
            second = ids[0];
        return second != 0;
    }));
    EXPECT_NE(first, second);

    // The stop file ends the companion. The destructor ends whatever TKTSRV remains.
    testing::write_file(site.program_dir() / "TKTSRVMONITOR.stp", "");
    EXPECT_TRUE(eventually([&] { return running(companion()).empty(); }));
}

}  // namespace
}  // namespace tktsrv
