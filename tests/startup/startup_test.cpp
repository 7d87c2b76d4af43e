/*
 * Exercises the program's start-up, STARTUP_MAIN, on a testing::TestSite whose platform is pointed
 * by the Startup fixture at an InterposedFiles wrapper, a FakeInstance and the real database
 * engine, with a MainMachine.ord naming MAIN written before each test. start() turns an EndProgram
 * exception into its exit code and returns nullopt when start-up returns normally, so a test can
 * tell a run that ended from one that left its timers running. run_until_ms advances the app's
 * event loop to an absolute monotonic time, which lets the retry tests step the one-minute folder
 * timer. Parameterised suites cover the version-to-registry-prefix rule, the reading of
 * MainMachine.ord and the path cells of HFGLabels; plain tests cover the Windows version names and
 * the fatal message.
 */
#include "startup/startup.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/fault_log.h"
#include "fakes/fake_instance.h"
#include "fakes/fake_system_log.h"
#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "startup/init.h"
#include "startup/scramble.h"
#include "startup/services.h"
#ifdef _WIN32
#include "platform/win32/dao_database.h"
#else
#include "platform/posix/mdb_database.h"
#endif
#include "platform/error.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::write_file;

// Short names for the message-box answers; tests queue them in site.window.answers in the order
// start-up asks its questions.
constexpr int Yes = mb::kAnswerYes, No = mb::kAnswerNo;

// Builds one MainMachine.ord item as start-up expects to read it: the text put through
// scramble_with with 4 and wrapped in double quotes. The not_quoted case shows that the same text
// without quotes is not accepted.
std::string quoted_scrambled(const std::string& plain) {
    return "\"" + scramble_with(plain, 4) + "\"";
}

// The real reader; these start-ups find no database it could open.
DatabaseEngine* engine_present() {
#ifdef _WIN32
    // A function-local static, so the engine is built once in the test process and every test gets
    // the same object; the Windows engine takes the COM object factory.
    static DaoDatabaseEngine engine(com_object_factory());
#else
    static MdbDatabaseEngine engine;
#endif
    return &engine;
}

// Each test gets a fresh site; files wraps site.files, so a hook set in files.before sees every
// file operation start-up makes once SetUp has pointed the platform at it.
struct Startup : ::testing::Test {
    testing::TestSite site;
    testing::FakeInstance instance;
    // Must stay declared after site, because members are built in declaration order and this one
    // needs site.files to exist; app below likewise needs site.app.
    testing::InterposedFiles files{site.files};
    App& app = *site.app;

    void SetUp() override {
        // The platform is redirected before any start-up code runs; a test that wants no engine
        // overwrites database afterwards in its own body.
        site.platform.files = &files;
        site.platform.instance = &instance;
        site.platform.database = engine_present();
        // Connected before start-up, because the retry tests rely on TimerFOLDERS and
        // TimerMONITORIFH firing as run_until_ms advances the loop.
        CONNECT_TIMERS(app);
        // Every test starts with the main machine named MAIN in one CRLF-ended quoted item; tests
        // that need another content remove or overwrite this file.
        write_file(site.program_dir() / "MainMachine.ord", quoted_scrambled("MAIN") + "\r\n");
    }
    // Reads the TKTSRV value under kAutostartKey; nullopt means start-up never wrote it, which the
    // tests check with EXPECT_FALSE.
    std::optional<std::string> autostart() { return site.registry.text(kAutostartKey, "TKTSRV"); }
    std::string exe_path() {
        // The value start-up is expected to write for autostart: the program folder joined with
        // TKTSRV plus the platform's executable suffix.
        return join(site.platform.program_folder, "TKTSRV" + std::string(kExecutableSuffix));
    }
    // Runs STARTUP_MAIN and tells how the program ended, if it did.
    std::optional<int> start() {
        try {
            STARTUP_MAIN(app);
        } catch (const EndProgram& e) {
            // Start-up ended the program; the exit code is what the tests compare, for example 1
            // for a second instance and 0 for Cancel.
            return e.exit_code;
        }
        // Reaching here means start-up returned and left the program to its timers.
        return std::nullopt;
    }
    // Takes an absolute time and runs the loop only for the gap to it: after run_until_ms(59000),
    // run_until_ms(61000) runs 2000 ms more.
    void run_until_ms(std::int64_t t) { app.loop.run_for_ms(t - site.clock.monotonic_ms()); }
};

TEST_F(Startup, UnreachableShareIsRetriedEveryMinuteUntilItAppears) {
    // Counts each listing of the root of \\MAIN\G, which start-up makes once per attempt to find
    // the shared root.
    int probes = 0;
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "list" && path == "\\\\MAIN\\G\\")
            ++probes;
    };
    // No share yet, so start-up does not end: it leaves the folder timer retrying every 60000 ms,
    // TimerUPDATES on with interval 1, the command-file monitor off, no autostart value and an
    // empty shared root.
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_TRUE(app.TimerFOLDERS.enabled());
    EXPECT_EQ(app.TimerFOLDERS.interval(), 60000);
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());
    EXPECT_TRUE(app.TimerUPDATES.enabled());
    EXPECT_EQ(app.TimerUPDATES.interval(), 1);
    EXPECT_FALSE(autostart());
    EXPECT_EQ(app.g.GLOBAL_SHARED_ROOT, "");

    // The first probe was made inside start() itself, so at 59 s there is still one; the second
    // comes when the 60 s interval elapses.
    run_until_ms(59000);
    EXPECT_EQ(probes, 1);
    run_until_ms(61000);
    EXPECT_EQ(probes, 2) << "retried at 60 s";
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());

    // The main machine's share comes on line.
    const fs::path shared = site.root() / "unc" / "MAIN" / "G" / "Shared";
    // The share and its CommonTables file appear between retries; nothing changes until the next
    // probe.
    fs::create_directories(shared / "Files");
    write_file(shared / "CommonTables 0000000001.mdb", "");
    run_until_ms(119000);
    EXPECT_EQ(probes, 2);
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());
    EXPECT_FALSE(autostart());

    // The third probe at 120 s finds the share: the folder timer stops with interval 0, the root
    // and server name come from the UNC path, autostart is written and the monitor starts after
    // making Files\IFH\Logs.
    run_until_ms(120001);
    EXPECT_EQ(probes, 3);
    EXPECT_FALSE(app.TimerFOLDERS.enabled());
    EXPECT_EQ(app.TimerFOLDERS.interval(), 0);
    EXPECT_EQ(app.g.GLOBAL_SHARED_ROOT, "\\\\MAIN\\G");
    EXPECT_EQ(app.g.GLOBAL_SERVER_NAME, "MAIN");
    EXPECT_EQ(autostart(), exe_path());
    EXPECT_TRUE(app.TimerMONITORIFH.enabled());
    EXPECT_TRUE(fs::is_directory(shared / "Files" / "IFH" / "Logs"));

    // No CommonTables of the suite's naming: the settings and companies
    // loaders each show the incompatibility for five seconds, then the
    // cycle runs and a command file is printed and moved.
    write_file(shared / "Files" / "IFH" / "t.ifh", crlf({"respabrir", "1"}));
    // By 133 s each of the two loaders has shown the incompatibility message for its 5 s, and the
    // monitor, now ticking every 1000 ms, has handled t.ifh and moved it into Printed.
    run_until_ms(133000);
    EXPECT_EQ(std::count(site.window.shown.begin(), site.window.shown.end(),
                         "Bases de Datos NO Compatible!!!\r:("),
              2);
    EXPECT_TRUE(fs::exists(shared / "Files" / "IFH" / "Printed" / "t.ifh"));
    EXPECT_EQ(app.TimerMONITORIFH.interval(), 1000);
    EXPECT_EQ(probes, 3) << "start-up does not run again";
}

TEST_F(Startup, MissingAccessEngineEndsTheFirstRun) {
    // Without an engine, a run on the main machine itself ends with exit code 1 before the monitor
    // starts or autostart is written.
    site.platform.database = nullptr;
    site.platform.computer_name = "MAIN";
    EXPECT_EQ(start(), 1);
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());
    EXPECT_FALSE(autostart());
}

TEST_F(Startup, DevelopmentMachineAsksAndNeverWritesAutostart) {
    // A computer name holding kDevMark puts start-up in development mode, which asks where Shared
    // is and whether to connect to the network printer.
    site.platform.computer_name = std::string("PC-") + kDevMark + "-1";
    fs::create_directories(site.root() / "unc" / "MAIN" / "G" / "Shared" / "Files");
    // Both questions answered No, so shared_local and connect_net_printer come out false and the
    // monitor still starts.
    site.window.answers = {No, No};
    EXPECT_EQ(start(), std::nullopt);
    ASSERT_EQ(site.window.boxes.size(), 2u);
    EXPECT_EQ(site.window.boxes[0].text, "El Folder 'Shared' esta en la Maquina LOCAL?");
    EXPECT_EQ(site.window.boxes[0].title, "Pregunta");
    // The Shared question offers Cancel, which CancelOnTheFirstQuestionEndsBeforeAnythingElse uses
    // to end the run.
    EXPECT_EQ(site.window.boxes[0].flags,
              mb::kYesNoCancel | mb::kIconQuestion | mb::kSetForeground);
    EXPECT_EQ(site.window.boxes[1].text, "Intentamos Conectar con la Impresora en la Red?");
    EXPECT_EQ(site.window.boxes[1].title, "ATENCION!!!");
    EXPECT_EQ(site.window.boxes[1].flags,
              mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground);
    EXPECT_TRUE(app.settings.dev_mode);
    EXPECT_FALSE(app.settings.shared_local);
    EXPECT_FALSE(app.settings.connect_net_printer);
    EXPECT_TRUE(app.TimerMONITORIFH.enabled());
    EXPECT_FALSE(autostart());

    // A later run asks about the Shared folder again, about the printers never.
    site.window.answers = {Yes};
    // The same app runs start-up again: only the Shared question is asked, so boxes grows from 2
    // to 3, Yes makes the root D:, and connect_net_printer turns true with no question asked.
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_EQ(site.window.boxes.size(), 3u);
    EXPECT_TRUE(app.settings.shared_local);
    EXPECT_TRUE(app.settings.connect_net_printer);
    EXPECT_EQ(app.g.GLOBAL_SHARED_ROOT, "D:");
    EXPECT_FALSE(autostart());
}

TEST_F(Startup, CancelOnTheFirstQuestionEndsBeforeAnythingElse) {
    // A name that is only kDevMark is enough for development mode; the stop file written next
    // checks that Cancel ends before it is looked at.
    site.platform.computer_name = kDevMark;
    write_file(site.program_dir() / "TKTSRVS.stp", "");
    site.window.answers = {mb::kAnswerCancel};
    // Cancel ends at once with exit code 0: the stale TKTSRVS.stp stays, unlike
    // StaleStopFileIsRemovedAndTraced, and TimerUPDATES is never enabled.
    EXPECT_EQ(start(), 0);
    EXPECT_EQ(site.window.boxes.size(), 1u);
    EXPECT_TRUE(fs::exists(site.program_dir() / "TKTSRVS.stp"));
    EXPECT_FALSE(app.TimerUPDATES.enabled());
}

TEST_F(Startup, SecondInstanceBringsTheFirstForwardAndEnds) {
    // The instance check reports another copy running: start-up traces START and the version,
    // activates the earlier instance once and ends with 1, touching neither the stop file nor any
    // timer.
    instance.first = false;
    // The tests that read the trace create the trace file first.
    write_file(site.trace_path(), "");
    write_file(site.program_dir() / "TKTSRVS.stp", "");
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(instance.activations, 1);
    EXPECT_EQ(site.trace_texts(),
              (std::vector<std::string>{
                  "i==============================   START   ==============================",
                  "VERSION: 0.0.0.0", "Activate PrevInstance"}));
    EXPECT_TRUE(fs::exists(site.program_dir() / "TKTSRVS.stp"));
    EXPECT_FALSE(app.TimerUPDATES.enabled());
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());

    // No running instance answers: the program still ends, with its title back.
    instance.previous_answers = false;
    EXPECT_EQ(start(), 1);
    EXPECT_EQ(app.g.GLOBAL_APP_TITLE, "TKTSRV");
}

TEST_F(Startup, StaleStopFileIsRemovedAndTraced) {
    // On the main machine itself the shared root is the local drive G:, and a leftover TKTSRVS.stp
    // is deleted and traced under REMOVIDO with its full path.
    site.platform.computer_name = "MAIN";
    write_file(site.trace_path(), "");
    write_file(site.program_dir() / "TKTSRVS.stp", "");
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_FALSE(fs::exists(site.program_dir() / "TKTSRVS.stp"));
    auto trace = site.trace_texts();
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "REMOVIDO: " + join(site.platform.program_folder, "TKTSRVS.stp")),
              trace.end());
    EXPECT_EQ(autostart(), exe_path());
    EXPECT_EQ(app.g.GLOBAL_SHARED_ROOT, "G:");
}

TEST_F(Startup, AutostartValueThatCannotBeWrittenIsTracedAndStartupGoesOn) {
    site.platform.computer_name = "MAIN";
    // Every registry write fails; start-up traces the full HKEY_LOCAL_MACHINE path of the value it
    // could not write and goes on to start the monitor.
    site.registry.refuse_writes = true;
    write_file(site.trace_path(), "");
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_FALSE(autostart());
    EXPECT_TRUE(app.TimerMONITORIFH.enabled());
    auto trace = site.trace_texts();
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "AUTOSTART NO GRABADO: HKEY_LOCAL_MACHINE\\" + std::string(kAutostartKey) +
                            "\\TKTSRV"),
              trace.end());
}

// One row of the version table: name is the test's suffix, exe the bytes written as TKTSRV's
// executable in the program folder, and version, major and prefix the globals start-up should set
// from them.
struct VersionCase {
    const char* name;
    std::optional<std::string> exe;  // the executable's bytes; none: no executable
    std::string version;
    int major;
    std::string prefix;
};

class StartupVersion : public Startup, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(StartupVersion, VersionGivesTheRegistryPrefix) {
    const VersionCase& c = GetParam();
#ifdef _WIN32
    // Only rows with an executable are skipped on Windows; the no_executable row runs on every
    // platform.
    if (c.exe)
        GTEST_SKIP() << "the version marker is the POSIX executables' form; Windows reads the "
                        "version resource (Win32Files.FileVersionComesFromTheVersionResource)";
#endif
    if (c.exe)
        write_file(site.program_dir() / (std::string("TKTSRV") + std::string(kExecutableSuffix)),
                   *c.exe);
    site.platform.computer_name = "MAIN";
    // The exit code is not checked; only the version globals matter here.
    start();
    EXPECT_EQ(app.g.GLOBAL_VERSION, c.version);
    EXPECT_EQ(app.g.GLOBAL_VERSION_MAJOR, c.major);
    EXPECT_EQ(app.g.GLOBAL_REG_PREFIX, c.prefix);
}

// The prefix is VersionF for major 15 and Version7 for every other row, the fallback major 0
// included; 2026 without a dot and 99999.1 both give major 0 while the version text is kept whole,
// and the v15 marker is found inside other bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupVersion,
    ::testing::Values(
        VersionCase{"v15",
                    "\x7f"
                    "ELF..TKTSRV-FILE-VERSION=15.0.0.2\n...",
                    "15.0.0.2", 15, "VersionF"},
        VersionCase{"v7", "TKTSRV-FILE-VERSION=7.1.0.0\n", "7.1.0.0", 7, "Version7"},
        VersionCase{"no_executable", std::nullopt, "0.0.0.0", 0, "Version7"},
        VersionCase{"no_version_in_it", "just bytes", "0.0.0.0", 0, "Version7"},
        VersionCase{"version_without_dot", "TKTSRV-FILE-VERSION=2026\n", "2026", 0, "Version7"},
        VersionCase{"major_too_large", "TKTSRV-FILE-VERSION=99999.1\n", "99999.1", 0, "Version7"}),
    [](const auto& info) { return std::string(info.param.name); });

// An installation whose data folder is not the executables' folder: the
// version, the autostart value and the companion come from where the program runs.
TEST_F(Startup, VersionAndAutostartComeFromTheRunningExecutablesFolder) {
#ifdef _WIN32
    GTEST_SKIP() << "the version marker is the POSIX executables' form";
#endif
    const fs::path bin = site.root() / "bin";
    const std::string exe = "TKTSRV" + std::string(kExecutableSuffix);
    write_file(bin / exe, "TKTSRV-FILE-VERSION=15.0.0.1\n");
    write_file(site.program_dir() / exe, "TKTSRV-FILE-VERSION=7.1.0.0\n");  // a stale copy
    site.platform.executable_folder = bin.string();
    site.platform.computer_name = "MAIN";
    fs::create_directories(site.shared_dir() / "Files");
    write_file(site.shared_dir() / "CommonTables 0000000001.mdb", "");
    start();
    EXPECT_EQ(app.g.GLOBAL_VERSION, "15.0.0.1");
    EXPECT_EQ(app.g.GLOBAL_REG_PREFIX, "VersionF");
    EXPECT_EQ(autostart(), join(bin.string(), exe));
}

TEST_F(Startup, AMissingShareReachesTheSystemLogOnceAndItsReturnOnce) {
    // The fault log writes through FakeSystemLog, so the test sees each line it would send to the
    // system log.
    testing::FakeSystemLog log;
    FaultLog faults(&log);
    site.platform.faults = &faults;
    EXPECT_EQ(start(), std::nullopt);
    run_until_ms(200000);  // three more retries, all failing
    // The main machine's share is not mounted under the UNC root yet.
    const std::string tried =
        "shared folder not reachable: tried \\\\MAIN\\G\\Shared (not mounted or not mapped on "
        "this machine); trying again every minute";
    // The first failure at start-up is logged once; the three failing retries up to 200 s add
    // nothing.
    EXPECT_EQ(log.lines, std::vector<std::string>{"ERR " + tried});

    const fs::path shared = site.root() / "unc" / "MAIN" / "G" / "Shared";
    fs::create_directories(shared / "Files");
    // The share is made at 200 s and found by the retry at 240 s: one NOTICE for its return, then
    // an ERR because no CommonTables*.mdb was written there.
    run_until_ms(260000);
    ASSERT_EQ(log.lines.size(), 3u) << "the share's return, then the missing database";
    EXPECT_EQ(log.lines[1], "NOTICE shared folder reachable: " + shared.string());
    EXPECT_EQ(log.lines[2],
              "ERR configuration database missing: no CommonTables*.mdb in " + shared.string());
}

// content nullopt means no MainMachine.ord at all; main is the expected GLOBAL_MAIN_MACHINE.
struct MainMachineCase {
    const char* name;
    std::optional<std::string> content;
    std::string main;
};

class StartupMainMachine : public Startup, public ::testing::WithParamInterface<MainMachineCase> {};

TEST_P(StartupMainMachine, LastItemNamesTheMainMachine) {
    const MainMachineCase& c = GetParam();
    // The fixture's file is removed first, so absent really runs without one and every other case
    // starts from its own content.
    fs::remove(site.program_dir() / "MainMachine.ord");
    if (c.content)
        write_file(site.program_dir() / "MainMachine.ord", *c.content);
    start();
    EXPECT_EQ(app.g.GLOBAL_MAIN_MACHINE, c.main);
}

// Only a well-formed quoted last item counts: several_items ends in blank lines yet yields
// TERCERO, while absent, empty, unquoted, binary, an empty last item and a 3 MiB file all leave
// the default Monitor.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupMainMachine,
    ::testing::Values(
        MainMachineCase{"absent", std::nullopt, "Monitor"}, MainMachineCase{"empty", "", "Monitor"},
        MainMachineCase{"several_items",
                        quoted_scrambled("PRIMERO") + "," + quoted_scrambled("SEGUNDO") + "\r\n" +
                            quoted_scrambled("TERCERO") + "\r\n\r\n",
                        "TERCERO"},
        MainMachineCase{"not_quoted", scramble_with("MAIN", 4) + "\r\n", "Monitor"},
        MainMachineCase{"binary", std::string("\x00\xff\x01,\x80\r\x02", 7), "Monitor"},
        MainMachineCase{"last_item_empty", quoted_scrambled("MAIN") + ",\"\"", "Monitor"},
        MainMachineCase{"huge", std::string(3 * 1024 * 1024, '7'), "Monitor"}),
    [](const auto& info) { return std::string(info.param.name); });

// machine is the computer name, dirs the folders made under the site root, and root the prefix
// every path cell must start with.
struct LayoutCase {
    const char* name;
    std::string machine;
    std::vector<std::string> dirs;
    std::string root;
};

class InitLayout : public Startup, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(InitLayout, EveryPathCellStartsAtTheRoot) {
    const LayoutCase& c = GetParam();
    site.platform.computer_name = c.machine;
    for (const auto& d : c.dirs) fs::create_directories(site.root() / d);
    // Row 68 comes from the labels registry key: the text in 68_0, scrambled with 5, reads back as
    // clave, while the four-byte DWORD in 68_1 leaves its cell empty.
    site.registry.set_text(RegRoot::LocalMachine, kLabelsRegistryKey, "68_0",
                           scramble_with("clave", 5));
    site.registry.put(kLabelsRegistryKey, "68_1", {regtype::kDword, std::string("\1\0\0\0", 4)});
    start();

    const Table& t = app.HFGLabels;
    // The table's shape is fixed at 125 rows by 6 columns whatever the registry holds.
    ASSERT_EQ(t.rows(), 125u);
    ASSERT_EQ(t.cols(), 6u);
    const std::string r = c.root;
    const std::pair<std::pair<int, int>, std::string> cells[] = {
        {{0, 0}, r + "\\Shared"},
        {{1, 0}, r + "\\Shared\\Files"},
        {{1, 2}, r + "\\Shared\\Files\\Events"},
        {{2, 0}, r + "\\Shared\\Reportes"},
        {{3, 0}, r + "\\Shared\\Reportes\\Enviados"},
        {{3, 1}, r + "\\Shared\\Emails"},
        {{3, 2}, r + "\\Shared\\Emails\\Sent"},
        {{4, 0}, r + "\\Shared\\Fingers\\FreqBowl"},
        {{4, 4}, r + "\\Shared\\Files\\IFH"},
        {{5, 0}, r + "\\Shared\\Fingers\\WH"},
        {{5, 1}, r + "\\Shared\\Fingers"},
        {{68, 0}, "clave"},
        {{68, 1}, ""},
        {{68, 3}, r + "\\Shared\\Clients"},
        {{68, 5}, r + "\\Shared\\Fingers\\Clients"},
    };
    // Counts every non-empty cell: the fifteen listed cells minus the empty 68_1 give the 14
    // expected.
    int filled = 0;
    for (std::size_t row = 0; row < t.rows(); ++row)
        for (std::size_t col = 0; col < t.cols(); ++col) filled += !t.cell(row, col).empty();
    EXPECT_EQ(filled, 14) << "no other cell is written here";
    for (const auto& [at, value] : cells)
        EXPECT_EQ(t.cell(at.first, at.second), value) << at.first << "," << at.second;
    // Start-up made the IFH Logs folder under the same root; the interposed files answer for the
    // Windows-style path.
    EXPECT_TRUE(files.present(r + "\\Shared\\Files\\IFH\\Logs"));

    // Fourteen entries: a 1, the language name, then the twelve month names at indexes 2 to 13.
    ASSERT_EQ(app.LBMESES.size(), 14u);
    EXPECT_EQ(app.LBMESES[0], "1");
    EXPECT_EQ(app.LBMESES[1], "Espa\xF1ol");
    EXPECT_EQ(app.LBMESES[2], "Enero");
    EXPECT_EQ(app.LBMESES[13], "Diciembre");
}

// On MAIN the root is the drive G:; on CAJA1 it is the share \\MAIN\G, found under the site's unc
// folder.
INSTANTIATE_TEST_SUITE_P(
    Roots, InitLayout,
    ::testing::Values(LayoutCase{"drive_on_the_main_machine", "MAIN", {"G/Shared/Files"}, "G:"},
                      LayoutCase{"share_of_the_main_machine",
                                 "CAJA1",
                                 {"unc/MAIN/G/Shared/Files"},
                                 "\\\\MAIN\\G"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Startup, CommandFolderThatCannotBeMadeIsTracedAndStartupGoesOn) {
    // Making Files\IFH fails with error 76, Path not found; the failure goes to the trace and
    // start-up still starts the monitor.
    site.platform.computer_name = "MAIN";
    write_file(site.trace_path(), "");  // \Shared exists, \Shared\Files does not
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_TRUE(app.TimerMONITORIFH.enabled());
    auto trace = site.trace_texts();
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "MkDir G:\\Shared\\Files\\IFH >>> Error = 76 : Path not found"),
              trace.end());
}

TEST_F(Startup, DiscoveryErrorIsTracedAndRetried) {
    site.platform.computer_name = "MAIN";
    write_file(site.trace_path(), "");
    // Root.ord exists, so start-up opens it while looking for the shared root, and the hook below
    // makes that open throw.
    write_file(site.program_dir() / "Root.ord", "x\r\n");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "open_lines" && path.ends_with("Root.ord"))
            throw Error(err::kPathFileAccess, "Path/File access error");
    };
    // The error is traced under FIND_SHARED_ROOT with its code 75 and start-up does not end: the
    // folder timer stays on to try again and the monitor stays off.
    EXPECT_EQ(start(), std::nullopt);
    EXPECT_TRUE(app.TimerFOLDERS.enabled());
    EXPECT_FALSE(app.TimerMONITORIFH.enabled());
    auto trace = site.trace_texts();
    EXPECT_NE(std::find(trace.begin(), trace.end(),
                        "FIND_SHARED_ROOT >>> Error = 75 : Path/File access error"),
              trace.end());
}

TEST(WindowsVersion, NamesAndDigits) {
    struct Case {
        OsVersion v;
        std::string name, digit;
    } cases[] = {
        {{0, 3, 1}, "Win32s on Windows 3.1", "3"},
        {{1, 4, 0}, "Windows 95", "3"},
        {{1, 4, 90}, "Windows Me", "3"},
        {{1, 4, 10}, "Windows 98", "3"},
        {{2, 3, 51}, "Windows NT 3.5", "3"},
        {{2, 4, 0}, "Windows NT 4.0", "4"},
        {{2, 5, 0}, "Windows 2000", "5"},
        {{2, 5, 1}, "Windows XP", "5"},
        {{2, 5, 2}, "Windows Server 2003", "5"},
        {{2, 5, 7}, "Windows NT", "5"},
        {{2, 6, 0}, "Windows Vista/Server 2008", "6"},
        {{2, 6, 1}, "Windows 7/Server 2008 R2", "6"},
        {{2, 6, 2}, "Windows 8/Server 2012", "6"},
        {{2, 6, 3}, "Windows 8.1/Server 2012 R2", "6"},
        {{2, 6, 4}, "Windows NT", "6"},
        {{2, 10, 0}, "Windows NT", ""},
        {{OsVersion::kOtherPlatform, 6, 1}, "", ""},
    };
    for (const auto& c : cases) {
        auto r = windows_version_name(c.v);
        EXPECT_EQ(r.name, c.name) << c.v.platform_id << " " << c.v.major << "." << c.v.minor;
        EXPECT_EQ(r.digit, c.digit) << c.name;
    }
    testing::TestSite site;
    // GLOBAL_WIN_VERSION is preset to 5 so the test can tell whether GET_WINDOWS_VERSION writes
    // it.
    site.app->g.GLOBAL_WIN_VERSION = "5";
    EXPECT_EQ(GET_WINDOWS_VERSION(*site.app), "");
    EXPECT_EQ(site.app->g.GLOBAL_WIN_VERSION, "5") << "another platform leaves the digit";
    // With no os_version at all the call returns a fixed message instead of a name, and the digit
    // is still untouched.
    site.platform.os_version.reset();
    EXPECT_EQ(GET_WINDOWS_VERSION(*site.app), "Unable to identify your version of Windows.");
    EXPECT_EQ(site.app->g.GLOBAL_WIN_VERSION, "5");
}

TEST(FatalMessage, MainMachineKeepsItOnScreenOthersHideIt) {
    // main only selects the value given to GLOBAL_MAIN_MACHINE: true sets caja1, false sets MAIN.
    for (bool main : {true, false}) {
        testing::TestSite site;
        App& app = *site.app;
        app.g.GLOBAL_MAIN_MACHINE = main ? "caja1" : "MAIN";
        app.window.label_visible = app.window.image_visible = false;
        std::optional<int> ended;
        try {
            // The message text and 3 seconds; the call always ends the program through EndProgram
            // with code 1.
            SHOW_FATAL_MESSAGE(app, "Fin", 3);
        } catch (const EndProgram& e) {
            ended = e.exit_code;
        }
        EXPECT_EQ(ended, 1);
        EXPECT_EQ(site.window.shown, std::vector<std::string>{"Fin"});
        // With caja1 the clock moves exactly the 3000 ms asked for; with MAIN it moves 5000 ms
        // whatever was passed.
        EXPECT_EQ(site.clock.monotonic_ms(), main ? 3000 : 5000);
        // With caja1 the window, label and image become visible and the font is set to 16 on both
        // app and window; with MAIN all stay hidden.
        EXPECT_EQ(site.window.visible, main);
        EXPECT_EQ(app.window.label_visible, main);
        EXPECT_EQ(app.window.image_visible, main);
        if (main) {
            EXPECT_EQ(app.window.font_size, 16);
            EXPECT_EQ(site.window.font_size, 16);
        }
        // Either way the window is no longer busy when the program ends.
        EXPECT_FALSE(site.window.busy);
    }
}

}  // namespace
}  // namespace tktsrv
