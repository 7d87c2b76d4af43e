// The health rules over sample snapshots: the problems, liveness and the exit
// status of `TKTSRV status`.
#include "status/health.h"

#include <gtest/gtest.h>

#include "fakes/fake_processes.h"
#include "status/snapshot_fixture.h"

namespace tktsrv::status_view {
namespace {

using nlohmann::json;

// At kNow (10:16) this snapshot yields no problems, yet the same snapshot read at 09:29 yields
// one, so the test pins both sides of the hour in which a finished failure still counts.
TEST(StatusView, ASoundSnapshotHasNoProblemsAndAnOldFailureIsNotOne) {
    json s = fixture("all_well.json");
    // If the expectation fails, the message lists the texts found, each built by texts() as
    // subject, ": ", text.
    EXPECT_TRUE(problems(s, kNow).empty()) << ::testing::PrintToString(texts(problems(s, kNow)));
    // The failed t7.ifh finished at 08:30: it counts within the hour after.
    auto found = problems(s, DateTime::from_civil(2026, 12, 13, 9, 29, 0));
    // Exactly one problem: at 09:29 the failure is 59 minutes old. At kNow it is 106 minutes old
    // and is dropped.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].subject, "t7.ifh");
    EXPECT_NE(found[0].text.find("Campo invalido"), std::string::npos);
}

TEST(StatusView, EachKindOfTroubleIsAProblemNamingWhatAndWhy) {
    // The list is compared in full and in order, so it also fixes the order in which problems()
    // reports the shared folder, the printers and the failed file. In the text, each doubled
    // backslash of the literal is a single one.
    const auto found = texts(problems(fixture("trouble.json"), kNow));
    const std::vector<std::string> expected = {
        "Shared folder: \\\\MAIN\\G cannot be reached",
        "Printer 1: a Z closure is due: the printer refused a document until it is made",
        "Printer 2: not connected: no answer to ping",
        "t3.ifh: failed: Error = 1 : Campo invalido (moved to IFH\\Failed) at 09:40:00",
    };
    EXPECT_EQ(found, expected);
}

TEST(StatusView, ExitStatusFollowsLivenessThenProblems) {
    json well = fixture("all_well.json");
    json trouble = fixture("trouble.json");
    // The derived snapshots vary one field at a time: a stopped program with a stop time, no pid,
    // and then no running flag either.
    json stopped = well;
    stopped["program"]["running"] = false;
    stopped["program"]["stopped"] = "2026-12-13T10:15:30";
    json no_pid = well;
    no_pid["program"]["pid"] = nullptr;
    json unknown = no_pid;
    unknown["program"]["running"] = nullptr;
    // The case holds the snapshot by reference, so the json objects above must outlive the array.
    struct Case {
        const char* what;
        const json& snapshot;
        // nullopt means no process was checked, so the snapshot's own fields decide. true or false
        // is what a process check found.
        std::optional<bool> alive;
        int code;
    } cases[] = {
        {"all well, process alive", well, true, kAllWell},
        {"trouble, process alive", trouble, true, kNeedsAttention},
        {"says running but the process is gone", well, false, kNotRunning},
        {"trouble but the process is gone", trouble, false, kNotRunning},
        {"last snapshot written at exit", stopped, std::nullopt, kNotRunning},
        {"no pid: the running flag decides", no_pid, std::nullopt, kAllWell},
        {"nothing says it runs", unknown, std::nullopt, kNotRunning},
    };
    for (const auto& c : cases) {
        Liveness live = liveness(c.snapshot, c.alive);
        EXPECT_EQ(exit_status(live, problems(c.snapshot, kNow)), c.code) << c.what;
        // A rule that holds in every case: running is true exactly when why_not is empty.
        EXPECT_EQ(live.running, live.why_not.empty()) << c.what;
    }
    // why_not carries the snapshot's stop time when the program stopped, and the snapshot's pid
    // (4242) when that process is gone.
    EXPECT_NE(liveness(stopped, std::nullopt).why_not.find("10:15:30"), std::string::npos);
    EXPECT_NE(liveness(well, false).why_not.find("4242"), std::string::npos);
}

TEST(StatusView, OnlyALiveTktsrvProcessCountsAsTheProgram) {
    testing::FakeProcesses processes;
    const std::string exe = "TKTSRV" + std::string(kExecutableSuffix);
    // Pid 12 has an empty path and still counts. Pid 13 keeps the " (deleted)" suffix and counts.
    // Pid 14 runs a different executable name and does not count, and pid 99 is absent from the
    // table.
    processes.table = {{10, "/opt/tktsrv/" + exe},
                       {11, "/usr/bin/bash"},
                       {12, ""},
                       {13, "/opt/tktsrv/" + exe + " (deleted)"},
                       {14, "/opt/tktsrv/TKTSRVMONITOR" + std::string(kExecutableSuffix)}};
    EXPECT_TRUE(is_running_tktsrv(processes, 10));
    EXPECT_FALSE(is_running_tktsrv(processes, 11)) << "the pid went to another program";
    EXPECT_TRUE(is_running_tktsrv(processes, 12)) << "another account's process";
    EXPECT_TRUE(is_running_tktsrv(processes, 13)) << "replaced by an update while running";
    EXPECT_FALSE(is_running_tktsrv(processes, 14)) << "the companion";
    EXPECT_FALSE(is_running_tktsrv(processes, 99)) << "gone";
}

}  // namespace
}  // namespace tktsrv::status_view
