/*
 * Tests the trace and time helpers: Record's line form, SET_TIME_STAMPS with its business day,
 * GET_NETWORK_TIME with its fallbacks, CHECK_TRACE_FILE and TRACE_LINE, TRACE_DLL_ERROR's text and
 * WRITE_HEARTBEAT's log file. Each test reads a TestSite's fake clock, network and files. The
 * trace runs only while its file exists: CHECK_TRACE_FILE keeps the previous content once and
 * starts the file with a banner, and TRACE_LINE writes nothing when no trace file is set.
 */
#include "core/trace.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::TestSite;

// Dates are wrapped in '#', and a midnight time leaves only the date. Texts are quoted with inner
// quotes left as they are, and each line ends in CR LF.
TEST(Trace, RecordForm) {
    EXPECT_EQ(
        Record().date(DateTime::from_civil(2026, 12, 7, 14, 40, 53)).text("CerrarDocumento").line(),
        "#2026-12-07 14:40:53#,\"CerrarDocumento\"\r\n");
    EXPECT_EQ(Record().date(DateTime::from_civil(2026, 12, 7)).text("a\"b").line(),
              "#2026-12-07#,\"a\"b\"\r\n");
    EXPECT_EQ(Record().text("261207-144053").text("").line(), "\"261207-144053\",\"\"\r\n");
}

TEST(Trace, StampsAndBusinessDay) {
    struct Case {
        CivilTime at;
        const char* stamp;
        const char* business;
    };
    // The business day turns at 08:00: 07:59:59 on the 8th still belongs to the 7th. The cases
    // also cross a year end (00:30 on 1 January gives 31 December) and a leap day (2024-03-01
    // gives 20240229).
    const Case cases[] = {
        {{2026, 12, 8, 7, 59, 59}, "20261208075959", "20261207"},
        {{2026, 12, 8, 8, 0, 0}, "20261208080000", "20261208"},
        {{2027, 1, 1, 0, 30, 5}, "20270101003005", "20261231"},
        {{2024, 3, 1, 7, 0, 0}, "20240301070000", "20240229"},
    };
    for (const auto& c : cases) {
        TestSite site;
        SET_TIME_STAMPS(*site.app, DateTime::from_civil(c.at));
        EXPECT_EQ(site.app->g.GLOBAL_STAMP, c.stamp);
        EXPECT_EQ(site.app->g.GLOBAL_BUSINESS_DATE, c.business);
    }
}

TEST(Trace, NetworkTimeSourcesAndFallbacks) {
    // The last field is minutes west of UTC: 01:00 less 180 minutes is 22:00 on the 6th.
    const TimeOfDay server_tod{2026, 12, 7, 1, 0, 0, 180};  // 01:00 UTC, three hours west
    const TimeOfDay local_tod{2026, 12, 7, 12, 0, 0, 0};
    const DateTime local_clock = DateTime::from_civil(2026, 12, 7, 14, 40, 53);
    struct Case {
        const char* name;
        std::string server;
        bool server_answers, local_service_answers;
        std::string machine;
        bool dev_mode;
        std::vector<std::string> asked;
        DateTime expected;
    };
    // "asked" lists the servers queried in order, with "" for this machine's own service. A server
    // name gets "\\" put in front, a blank name is not asked at all, and a server equal to this
    // machine in any case, or development mode, asks nothing and uses the local clock.
    const Case cases[] = {
        {"server answers, zone moves into the day before",
         "MAIN",
         true,
         true,
         "CAJA1",
         false,
         {"\\\\MAIN"},
         DateTime::from_civil(2026, 12, 6, 22, 0, 0)},
        {"a name that already begins with \\\\ is used as it is",
         "\\\\MAIN",
         true,
         true,
         "CAJA1",
         false,
         {"\\\\MAIN"},
         DateTime::from_civil(2026, 12, 6, 22, 0, 0)},
        {"server silent: this machine's service",
         "MAIN",
         false,
         true,
         "CAJA1",
         false,
         {"\\\\MAIN", ""},
         DateTime::from_civil(2026, 12, 7, 12, 0, 0)},
        {"no service at all: the local clock",
         "MAIN",
         false,
         false,
         "CAJA1",
         false,
         {"\\\\MAIN", ""},
         local_clock},
        {"blank server name: this machine's service",
         "   ",
         true,
         true,
         "CAJA1",
         false,
         {""},
         DateTime::from_civil(2026, 12, 7, 12, 0, 0)},
        {"this machine is the server", "caja1", true, true, "CAJA1", false, {}, local_clock},
        {"development mode", "MAIN", true, true, "CAJA1", true, {}, local_clock},
    };
    for (const auto& c : cases) {
        TestSite site(local_clock);
        site.app->g.GLOBAL_MACHINE_NAME = c.machine;
        site.app->settings.dev_mode = c.dev_mode;
        site.app->g.GLOBAL_DEV_MARK = "DESA";
        // The fake network answers only names present in tod.
        if (c.server_answers)
            site.network.tod["\\\\MAIN"] = server_tod;
        if (c.local_service_answers)
            site.network.tod[""] = local_tod;
        EXPECT_EQ(GET_NETWORK_TIME(*site.app, c.server), c.expected) << c.name;
        EXPECT_EQ(site.network.tod_asked, c.asked) << c.name;
    }
}

TEST(Trace, TraceFileSwitchesOnAndOffByItsPresence) {
    TestSite site;
    App& app = *site.app;
    app.g.GLOBAL_VERSION = "15.0.0.1";
    // The trace file does not exist yet, so the trace stays off and TRACE_LINE writes nothing.
    CHECK_TRACE_FILE(app);
    TRACE_LINE(app, "nothing yet");
    EXPECT_FALSE(std::filesystem::exists(site.trace_path()));

    testing::write_file(site.trace_path(), "old content\r\n");
    // The file now exists: its old content is kept in TKTSRV.deb.1 and the file starts over with
    // the banner.
    CHECK_TRACE_FILE(app);
    TRACE_LINE(app, "uno");
    CHECK_TRACE_FILE(app);  // already started: not emptied again
    TRACE_LINE(app, "dos");
    const std::vector<std::string> banner = {
        "i==============================   START   ==============================",
        "VERSION: 15.0.0.1"};
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{banner[0], banner[1], "uno", "dos"}));
    // On disk the line carries the clock's time in Record form.
    EXPECT_EQ(testing::read_lines(site.trace_path())[2], "#2026-12-07 14:40:53#,\"uno\"");
    // The run before's trace (a crashed one's, perhaps) is kept once.
    EXPECT_EQ(testing::read_file(site.program_dir() / "TKTSRV.deb.1"), "old content\r\n");

    std::filesystem::remove(site.trace_path());
    // Once the file is gone, the check switches the trace off by clearing the name. Re-creating
    // the file starts a new trace, banner first.
    CHECK_TRACE_FILE(app);
    EXPECT_EQ(app.g.GLOBAL_TRACE_FILE, "");
    testing::write_file(site.trace_path(), "");
    CHECK_TRACE_FILE(app);
    TRACE_LINE(app, "tres");
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{banner[0], banner[1], "tres"}));
}

// Neither a folder in place of the file nor a missing drive makes TRACE_LINE throw.
TEST(Trace, UnwritableTraceNeverStopsTheCaller) {
    TestSite site;
    site.enable_trace();
    std::filesystem::remove(site.trace_path());
    std::filesystem::create_directory(site.trace_path());  // a folder where the file should be
    EXPECT_NO_THROW(TRACE_LINE(*site.app, "x"));
    site.app->g.GLOBAL_TRACE_FILE = "Q:\\nowhere\\TKTSRV.deb";  // a drive that is not there
    EXPECT_NO_THROW(TRACE_LINE(*site.app, "x"));
}

TEST(Trace, DllErrorText) {
    TestSite site;
    site.enable_trace();
    // The text reads "DLL ERROR: <number> at <module>\<routine> >>> <message>".
    TRACE_DLL_ERROR(*site.app, 5, "GetExitCodeProcess failed", "mdlMisc", "Kill_Process");
    EXPECT_EQ(site.trace_texts(),
              (std::vector<std::string>{
                  "DLL ERROR: 5 at mdlMisc\\Kill_Process >>> GetExitCodeProcess failed"}));
}

TEST(Trace, HeartbeatGoesToTheBusinessDaysLog) {
    // At 07:59:59 on the 8th the business day is the 7th, so the log is named 261207 while the
    // record stamp says 261208-075959, with an empty second field.
    TestSite site(DateTime::from_civil(2026, 12, 8, 7, 59, 59));
    site.shape_labels();
    std::filesystem::create_directories(site.ifh_dir() / "Logs");
    site.app->g.GLOBAL_SITE_CODE = "ABC";
    WRITE_HEARTBEAT(*site.app);
    auto log = site.ifh_dir() / "Logs" / "ABC 261207 IFH.log";
    ASSERT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(testing::read_file(log), "\"261208-075959\",\"\"\r\n");
}

}  // namespace
}  // namespace tktsrv
