// The table `TKTSRV status` prints, over sample snapshots.
#include "status/terminal_view.h"

#include <gtest/gtest.h>

#include "status/snapshot_fixture.h"

namespace tktsrv::status_view {
namespace {

using nlohmann::json;

TEST(StatusView, TheTablePutsProblemsFirstAndColoursOnlyWhenAsked) {
    json s = fixture("trouble.json");
    const std::string plain = render_text(s, {true, ""}, kNow, false);
    // With colour off the table holds no escape byte at all.
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    const auto attention = plain.find("Needs attention");
    ASSERT_NE(attention, std::string::npos) << plain;
    EXPECT_LT(attention, plain.find("Printers"));
    // Problems are printed first, each after "! " as subject and text, ahead of the printer
    // section.
    EXPECT_LT(plain.find("! Printer 2: not connected: no answer to ping"), plain.find("Printers"));
    EXPECT_NE(plain.find("192.168.0.51"), std::string::npos);
    EXPECT_NE(plain.find("NOT CONNECTED"), std::string::npos);
    EXPECT_NE(plain.find("CANNOT BE REACHED"), std::string::npos);

    const std::string coloured = render_text(s, {true, ""}, kNow, true);
    // Colour on adds bold red.
    EXPECT_NE(coloured.find("\033[1;31m"), std::string::npos);

    const std::string well = render_text(fixture("all_well.json"), {true, ""}, kNow, false);
    EXPECT_NE(well.find("All well"), std::string::npos);
    EXPECT_NE(well.find("t8.ifh"), std::string::npos);
    EXPECT_NE(well.find("Tique 123"), std::string::npos);
    // The per-hour summary gives the day's total and start, and each hour appears as a two-digit
    // hour with "h" and its count.
    EXPECT_NE(well.find("62 in the business day 2026-12-13 from 06:00"), std::string::npos) << well;
    EXPECT_NE(well.find("09h 17"), std::string::npos) << well;

    // A snapshot not rewritten for a while says how old it is.
    EXPECT_EQ(well.find("minutes ago"), std::string::npos);
    // At 10:27:30 the snapshot written at 10:15:02 is 12 minutes 28 seconds old, shown as 12
    // minutes. At kNow it is 58 seconds old and no age is shown.
    const std::string old = render_text(fixture("all_well.json"), {true, ""},
                                        DateTime::from_civil(2026, 12, 13, 10, 27, 30), false);
    EXPECT_NE(old.find("status written 10:15:02 (12 minutes ago)"), std::string::npos) << old;

    // When liveness says not running, its why_not text is shown and "All well" is not.
    const std::string gone = render_text(fixture("all_well.json"),
                                         {false, "TKTSRV is not running: it stopped"}, kNow, false);
    EXPECT_NE(gone.find("TKTSRV is not running"), std::string::npos);
    EXPECT_EQ(gone.find("All well"), std::string::npos);
}

TEST(StatusView, SnapshotTextsCannotDriveTheTerminal) {
    json s = fixture("all_well.json");
    // The name carries an escape sequence, a bell and two further bytes. The literal is split so
    // the hex escape does not run into "31m".
    s["recent"][0]["name"] =
        "evil\033]0;owned\007\xc2\x9b"
        "31m.ifh";
    const std::string table = render_text(s, {true, ""}, kNow, false);
    EXPECT_EQ(table.find('\033'), std::string::npos);
    EXPECT_EQ(table.find('\007'), std::string::npos);
    EXPECT_EQ(table.find("\xc2\x9b"), std::string::npos);
    EXPECT_NE(table.find("evil?]0;owned??31m.ifh"), std::string::npos) << table;
}

}  // namespace
}  // namespace tktsrv::status_view
