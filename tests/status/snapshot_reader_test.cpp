// Which texts are snapshots this program reads, and how a snapshot from
// another version (fields missing or of the wrong type) is taken.
#include "status/snapshot_reader.h"

#include <gtest/gtest.h>

#include "status/health.h"
#include "status/html_view.h"
#include "status/snapshot_fixture.h"
#include "status/terminal_view.h"

namespace tktsrv::status_view {
namespace {

using nlohmann::json;

// parse must refuse each text and give a reason. The cases are empty text, cut-off JSON, a
// non-object, a foreign format, a missing version and an unknown version.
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
    for (const auto& c : cases) {
        Parsed p = parse(c.text);
        // A refusal leaves snapshot empty. Only a substring of the error is checked.
        EXPECT_FALSE(p.snapshot) << c.text;
        EXPECT_NE(p.error.find(c.reason), std::string::npos) << c.text << " -> " << p.error;
    }
    // The least a snapshot can be: nothing known yet.
    Parsed bare = parse("{\"format\": \"tktsrv-status\", \"version\": 1}");
    ASSERT_TRUE(bare.snapshot);
    EXPECT_TRUE(problems(*bare.snapshot, kNow).empty());
    // render_text takes the liveness as {running, why_not}, the current time and whether to
    // colour.
    EXPECT_NO_THROW(render_text(*bare.snapshot, {true, ""}, kNow, false));
    EXPECT_NO_THROW(render_html(*bare.snapshot, kNow));
}

// Parts of the trouble fixture are replaced with values of the wrong type. Reading must go on:
// unusable entries are skipped, not fatal.
TEST(StatusView, FieldsOfTheWrongTypeAreIgnoredNotFatal) {
    json s = fixture("trouble.json");
    // The printer entries are a string, a number, null, and an object whose fields have the wrong
    // types.
    s["printers"] = json::array({"not an object",
                                 7,
                                 nullptr,
                                 {{"number", "one"},
                                  {"connected", "no"},
                                  {"documents", 3},
                                  {"status", {{"printer", "x"}}},
                                  {"z_due", 1}}});
    // The recent entry has an unreadable finish time and a non-string name.
    s["recent"] =
        json::array({{{"ok", false}, {"finished", "yesterday"}, {"name", json::array({5})}}});
    // start_hour is out of range. The counts mix a string, a negative number and a value above the
    // 32-bit signed maximum.
    s["per_hour"] = {{"start_hour", 99}, {"counts", {1, "x", -5, 4000000000u}}};
    s["shared_root"] = "G:";
    // errors is an object instead of an array.
    s["errors"] = {{"text", "not in an array"}};
    // A failure at an unreadable time is shown rather than assumed old.
    EXPECT_EQ(texts(problems(s, kNow)), std::vector<std::string>{"A command file: failed"});
    std::string table = render_text(s, {true, ""}, kNow, false);
    EXPECT_NE(table.find("Printers"), std::string::npos);
    EXPECT_NO_THROW(render_html(s, kNow));
}

TEST(StatusView, TimesAreReadOnlyInTheSnapshotsForm) {
    // Only the full year-month-day "T" hour:minute:second form is read. Refused are a date alone,
    // month 13, day 31 in a 30-day month, hour 24, a non-digit and another layout.
    EXPECT_EQ(parse_time("2026-12-13T10:15:02"), DateTime::from_civil(2026, 12, 13, 10, 15, 2));
    for (const char* bad : {"2026-12-13", "2026-13-01T00:00:00", "2026-04-31T00:00:00",
                            "2026-12-13T24:00:00", "2026-12-13T10:15:0x", "13/12/2026 10:15:02"})
        EXPECT_FALSE(parse_time(bad)) << bad;
}

}  // namespace
}  // namespace tktsrv::status_view
