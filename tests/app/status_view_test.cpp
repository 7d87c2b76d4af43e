// What `TKTSRV status` and the status page make of a snapshot: the problems,
// the exit status, the table and the page, over sample snapshots.
#include "app/status_view.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fakes/fake_processes.h"

namespace tktsrv::status_view {
namespace {

using nlohmann::json;

// Reads a sample snapshot from the source tree and runs it through parse; a failed parse is only
// an expectation naming the file and parse's error, and an empty object is returned so the calling
// test goes on and fails on its own checks instead of dereferencing an empty optional.
json fixture(const std::string& name) {
    std::ifstream in(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/status/" + name,
                     std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    Parsed p = parse(s.str());
    EXPECT_TRUE(p.snapshot) << name << ": " << p.error;
    return p.snapshot ? *p.snapshot : json::object();
}

// The moment the sample snapshots were written, plus a little.
const DateTime kNow = DateTime::from_civil(2026, 12, 13, 10, 16, 0);

// Flattens each problem to "subject: text" so a whole list can be compared, order included, in one
// EXPECT_EQ and printed readably when it differs.
std::vector<std::string> texts(const std::vector<Problem>& found) {
    std::vector<std::string> out;
    for (const auto& p : found) out.push_back(p.subject + ": " + p.text);
    return out;
}

TEST(StatusView, ASoundSnapshotHasNoProblemsAndAnOldFailureIsNotOne) {
    json s = fixture("all_well.json");
    // problems is called a second time only to print what was found when the list is unexpectedly
    // not empty.
    EXPECT_TRUE(problems(s, kNow).empty()) << ::testing::PrintToString(texts(problems(s, kNow)));
    // The failed t7.ifh finished at 08:30: it counts within the hour after.
    auto found = problems(s, DateTime::from_civil(2026, 12, 13, 9, 29, 0));
    // At 09:29 the 08:30 failure is 59 minutes old and is the only problem; at kNow, 10:16, it is
    // 106 minutes old and, as checked above, counts for nothing.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].subject, "t7.ifh");
    EXPECT_NE(found[0].text.find("Campo invalido"), std::string::npos);
}

TEST(StatusView, EachKindOfTroubleIsAProblemNamingWhatAndWhy) {
    // Vector equality compares order too, so problems must list them exactly as below: shared
    // folder, then printers, then failed files.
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
    // Each variant of the sound snapshot takes away one sign of life: stopped records an end at
    // 10:15:30, no_pid leaves only the running flag, unknown leaves nothing that says it runs.
    json stopped = well;
    stopped["program"]["running"] = false;
    stopped["program"]["stopped"] = "2026-12-13T10:15:30";
    json no_pid = well;
    no_pid["program"]["pid"] = nullptr;
    json unknown = no_pid;
    unknown["program"]["running"] = nullptr;
    struct Case {
        const char* what;
        const json& snapshot;
        // The outcome of checking the process by its pid; std::nullopt means no check was made, so
        // the snapshot's own fields decide.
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
        // Liveness outranks problems: a gone process gives kNotRunning even with trouble, and only
        // a running one goes on to kNeedsAttention or kAllWell.
        Liveness live = liveness(c.snapshot, c.alive);
        EXPECT_EQ(exit_status(live, problems(c.snapshot, kNow)), c.code) << c.what;
        // Invariant: running exactly when no reason is given.
        EXPECT_EQ(live.running, live.why_not.empty()) << c.what;
    }
    // The reason quotes its evidence: the stop time from the snapshot, or the pid whose process
    // was found gone.
    EXPECT_NE(liveness(stopped, std::nullopt).why_not.find("10:15:30"), std::string::npos);
    EXPECT_NE(liveness(well, false).why_not.find("4242"), std::string::npos);
}

TEST(StatusView, FilesThatAreNotUsableSnapshotsAreRefusedWithTheReason) {
    struct Case {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"format\": \"tktsrv-status\", \"version\": 1", "not valid JSON"},
        {"[1, 2]", "not a TKTSRV status file"},
        {"{\"format\": \"other\", \"version\": 1}", "not a TKTSRV status file"},
        {"{\"format\": \"tktsrv-status\"}", "no format version"},
        {"{\"format\": \"tktsrv-status\", \"version\": 2}", "format version 2"},
    };
    // Reasons are matched as substrings, so parse may add detail around them; the cases walk its
    // checks in turn: unreadable JSON (empty or cut short), not an object or another format, no
    // version, an unknown version.
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        EXPECT_FALSE(p.snapshot) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << " -> " << p.error;
    }
    // The least a snapshot can be: nothing known yet.
    Parsed bare = parse("{\"format\": \"tktsrv-status\", \"version\": 1}");
    ASSERT_TRUE(bare.snapshot);
    EXPECT_TRUE(problems(*bare.snapshot, kNow).empty());
    // {true, ""} is a running Liveness with no reason, keeping the invariant checked above; the
    // last argument turns colour off.
    EXPECT_NO_THROW(render_text(*bare.snapshot, {true, ""}, kNow, false));
    EXPECT_NO_THROW(render_html(*bare.snapshot, kNow));
}

TEST(StatusView, FieldsOfTheWrongTypeAreIgnoredNotFatal) {
    json s = fixture("trouble.json");
    // Each entry is of the wrong shape: non-objects, and an object whose number, connected flag,
    // documents, status and z_due have the wrong types, none of which may throw.
    s["printers"] = json::array({"not an object",
                                 7,
                                 nullptr,
                                 {{"number", "one"},
                                  {"connected", "no"},
                                  {"documents", 3},
                                  {"status", {{"printer", "x"}}},
                                  {"z_due", 1}}});
    s["recent"] =
        json::array({{{"ok", false}, {"finished", "yesterday"}, {"name", json::array({5})}}});
    // A start hour outside a day, and counts holding a string, a negative and a value beyond 32
    // bits.
    s["per_hour"] = {{"start_hour", 99}, {"counts", {1, "x", -5, 4000000000u}}};
    s["shared_root"] = "G:";
    s["errors"] = {{"text", "not in an array"}};
    // A failure at an unreadable time is shown rather than assumed old.
    EXPECT_EQ(texts(problems(s, kNow)), std::vector<std::string>{"A command file: failed"});
    std::string table = render_text(s, {true, ""}, kNow, false);
    EXPECT_NE(table.find("Printers"), std::string::npos);
    EXPECT_NO_THROW(render_html(s, kNow));
}

TEST(StatusView, TimesAreReadOnlyInTheSnapshotsForm) {
    // Only the full YYYY-MM-DDTHH:MM:SS form is read, and the calendar is checked: a date alone,
    // month 13, April 31, hour 24, a non-digit second and another layout are all refused.
    EXPECT_EQ(parse_time("2026-12-13T10:15:02"), DateTime::from_civil(2026, 12, 13, 10, 15, 2));
    for (const char* bad : {"2026-12-13", "2026-13-01T00:00:00", "2026-04-31T00:00:00",
                            "2026-12-13T24:00:00", "2026-12-13T10:15:0x", "13/12/2026 10:15:02"})
        EXPECT_FALSE(parse_time(bad)) << bad;
}

TEST(StatusView, TheTablePutsProblemsFirstAndColoursOnlyWhenAsked) {
    json s = fixture("trouble.json");
    const std::string plain = render_text(s, {true, ""}, kNow, false);
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    const auto attention = plain.find("Needs attention");
    ASSERT_NE(attention, std::string::npos) << plain;
    // The problem list comes before the printer table, so a reader sees what is wrong first.
    EXPECT_LT(attention, plain.find("Printers"));
    EXPECT_LT(plain.find("! Printer 2: not connected: no answer to ping"), plain.find("Printers"));
    EXPECT_NE(plain.find("192.168.0.51"), std::string::npos);
    EXPECT_NE(plain.find("NOT CONNECTED"), std::string::npos);
    EXPECT_NE(plain.find("CANNOT BE REACHED"), std::string::npos);

    const std::string coloured = render_text(s, {true, ""}, kNow, true);
    // With colour on, a bold red escape appears; with it off, no ESC byte at all.
    EXPECT_NE(coloured.find("\033[1;31m"), std::string::npos);

    const std::string well = render_text(fixture("all_well.json"), {true, ""}, kNow, false);
    EXPECT_NE(well.find("All well"), std::string::npos);
    EXPECT_NE(well.find("t8.ifh"), std::string::npos);
    EXPECT_NE(well.find("Tique 123"), std::string::npos);
    // The day's total and one per-hour row, whose hour is written as "09h".
    EXPECT_NE(well.find("62 in the business day 2026-12-13 from 06:00"), std::string::npos) << well;
    EXPECT_NE(well.find("09h 17"), std::string::npos) << well;

    // A not-running liveness replaces the all-well verdict with its reason, although the snapshot
    // itself has no problems.
    const std::string gone = render_text(fixture("all_well.json"),
                                         {false, "TKTSRV is not running: it stopped"}, kNow, false);
    EXPECT_NE(gone.find("TKTSRV is not running"), std::string::npos);
    EXPECT_EQ(gone.find("All well"), std::string::npos);
}

TEST(StatusView, SnapshotTextsCannotDriveTheTerminal) {
    json s = fixture("all_well.json");
    // The name holds an ESC-led title sequence ended by BEL and the two-byte UTF-8 form of a C1
    // control.
    s["recent"][0]["name"] =
        "evil\033]0;owned\007\xc2\x9b"
        "31m.ifh";
    const std::string table = render_text(s, {true, ""}, kNow, false);
    EXPECT_EQ(table.find('\033'), std::string::npos);
    EXPECT_EQ(table.find('\007'), std::string::npos);
    EXPECT_EQ(table.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(table.find("evil?]0;owned??31m.ifh"), std::string::npos) << table;
}

TEST(StatusView, ThePageEscapesEveryTextAndShowsNoUnknownField) {
    json s = fixture("trouble.json");
    s["printers"][1]["reason"] = "<script>alert(1)</script>";
    s["printers"][1]["address"] = "\"><img src=x onerror=alert(2)>";
    s["recent"][0]["name"] = "<b>t3</b>.ifh";
    s["recent"][0]["error"] = "a & b 'c'";
    s["errors"] = json::array({{{"time", "<i>"}, {"text", "</table><iframe>"}}});
    s["program"]["machine"] = "</title><script>";
    // Fields a reader does not know are never shown, whatever they hold.
    s["database"] = {{"password", "S3cr3tPw"}, {"key", "9876543210"}};
    s["printers"][0]["password"] = "S3cr3tPw";
    const std::string page = render_html(s, kNow);
    // The single quote counts too: "'c'" must never appear unescaped.
    for (const char* raw :
         {"<script", "<img", "<b>", "<iframe", "<i>", "</table><", "S3cr3tPw", "9876543210", "'c'"})
        EXPECT_EQ(page.find(raw), std::string::npos) << raw;
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("&lt;b&gt;t3&lt;/b&gt;.ifh"), std::string::npos);
    // & becomes &amp; and ' becomes &#39;; html_escape below also turns " into &quot;.
    EXPECT_NE(page.find("a &amp; b &#39;c&#39;"), std::string::npos);
    EXPECT_EQ(html_escape("<a href=\"x\">&"), "&lt;a href=&quot;x&quot;&gt;&amp;");
}

TEST(StatusView, ThePageIsSelfContainedRefreshesAndMarksTroubledCardsRed) {
    // The third argument is the refresh interval in seconds.
    const std::string page = render_html(fixture("trouble.json"), kNow, 7);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"7\">"), std::string::npos);
    // No scripts, style sheets, images or links to anything outside the page.
    for (const char* external :
         {"<script", "<link", "src=", "@import", "url(", "http://", "https://"})
        EXPECT_EQ(page.find(external), std::string::npos) << external;
    // Printer 1 (Z due) and printer 2 (not connected) are both red, each with its reason.
    const auto card1 = page.find("<h3>Printer 1</h3>");
    const auto card2 = page.find("<h3>Printer 2</h3>");
    ASSERT_NE(card1, std::string::npos);
    ASSERT_NE(card2, std::string::npos);
    // Searching back from a heading for the nearest opening section and the nearest bad card must
    // land on the same place, so the card holding that heading is the bad one, not an earlier
    // card.
    EXPECT_EQ(page.rfind("<section class=\"card bad\">", card1), page.rfind("<section", card1));
    EXPECT_EQ(page.rfind("<section class=\"card bad\">", card2), page.rfind("<section", card2));
    EXPECT_NE(page.find("no answer to ping", card2), std::string::npos);
    EXPECT_NE(page.find("Z closure is due", card1), std::string::npos);

    const std::string well = render_html(fixture("all_well.json"), kNow);
    EXPECT_NE(well.find("<section class=\"card ok\">"), std::string::npos);
    EXPECT_EQ(well.find("card bad"), std::string::npos);
    // The chart: one bar per hour with a count, the busiest one the tallest.
    EXPECT_NE(well.find("<svg class=\"chart\""), std::string::npos);
    // The busiest hour, 10:00 with 40, is full height, 120 from y 16; bars are 30 apart, so x 120
    // is the fifth hour counting from 06:00.
    EXPECT_NE(well.find("<title>10:00 40 documents</title><rect x=\"120\" y=\"16\" width=\"26\" "
                        "height=\"120\"/>"),
              std::string::npos)
        << well;
    // 17 of 40 gives 120 × 17 / 40 = 51 high, so the bar starts at y 16 + 120 − 51 = 85.
    EXPECT_NE(well.find("<title>09:00 17 documents</title><rect x=\"90\" y=\"85\""),
              std::string::npos);
}

TEST(StatusView, OnlyALiveTktsrvProcessCountsAsTheProgram) {
    testing::FakeProcesses processes;
    // Building the name with kExecutableSuffix lets the same table serve Windows and other
    // systems.
    const std::string exe = "TKTSRV" + std::string(kExecutableSuffix);
    processes.table = {{10, "/opt/tktsrv/" + exe},
                       {11, "/usr/bin/bash"},
                       {12, ""},
                       {13, "/opt/tktsrv/" + exe + " (deleted)"},
                       {14, "/opt/tktsrv/TKTSRVMONITOR" + std::string(kExecutableSuffix)}};
    // Pid 12 has an empty path, as for another account's process, and pid 13 a "(deleted)" suffix;
    // both still count, while another program, the companion and a pid not in the table do not.
    EXPECT_TRUE(is_running_tktsrv(processes, 10));
    EXPECT_FALSE(is_running_tktsrv(processes, 11)) << "the pid went to another program";
    EXPECT_TRUE(is_running_tktsrv(processes, 12)) << "another account's process";
    EXPECT_TRUE(is_running_tktsrv(processes, 13)) << "replaced by an update while running";
    EXPECT_FALSE(is_running_tktsrv(processes, 14)) << "the companion";
    EXPECT_FALSE(is_running_tktsrv(processes, 99)) << "gone";
}

}  // namespace
}  // namespace tktsrv::status_view
