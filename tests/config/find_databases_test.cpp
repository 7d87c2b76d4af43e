/*
 * Tests database discovery: FIND_DATABASES scans the shared folder and writes the full path of
 * each file it recognises into a fixed cell of HFGLabels, chosen by the file's kind. When a kind
 * turns up more than once it shows one message for five seconds in the operator's language and
 * hides the window after. A lock file with no database beside it is removed. DbSite shapes the
 * labels table before any cell is read and drops files into the fake shared folder. The last test
 * checks that CHECK_ACCESS_ENGINE ends the program, after its message, when no database engine is
 * present.
 */
#include "config/dbenv.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::TestSite;

// find always scans "G:\Shared", the path under which the fake file system exposes shared_dir(),
// so add() and find() see the same folder.
struct DbSite : TestSite {
    DbSite() { shape_labels(); }
    void add(const std::string& name) { testing::write_file(shared_dir() / name, "x"); }
    void find() { FIND_DATABASES(*app, "G:\\Shared"); }
    std::string cell(int r, int c) { return app->HFGLabels.cell(r, c); }
};

TEST(FindDatabases, RecognisesEachKindByItsExactName) {
    struct Case {
        std::string file;
        int row, col;  // -1: not used
    };
    // A row of -1 means the file must be ignored. The cases show that the kind name must match in
    // case and the number must be ten digits, while the extension may be in any case.
    const Case cases[] = {
        {"CommonTables ABC 0000012345.mdb", 7, 0},
        {"CommonTables ABC 000012345.mdb", -1, -1},   // nine digits
        {"commontables ABC 0000012345.mdb", -1, -1},  // kind name in another case
        {"CommonTables ABC 0000012345.MDB", 7, 0},    // extension in any case
        {"CommonTables ABC 00000123x5.mdb", -1, -1},  // not a number
        {"CommonTablesStandAlone ABC 0000012345.mdb", -1, -1},
        {"F&B PedidosPendientes XYZ 0000000001.mdb", 30, 1},
        {"F&B XYZ 0000000001.mdb", 30, 0},
        {"Lays ABC 0000000001.mdb", 7, 2},
        {"ReportManager ABC 0000000001.mdb", 88, 0},
        {"Events ABC 0000000001.txt", -1, -1},
    };
    // Each case gets a fresh site, so the folder holds only that case's file.
    for (const auto& c : cases) {
        DbSite site;
        site.add(c.file);
        site.find();
        if (c.row >= 0) {
            EXPECT_EQ(site.cell(c.row, c.col), "G:\\Shared\\" + c.file) << c.file;
        }
        // Counts every non-empty cell of the 125 by 6 grid except three that the test leaves out.
        // A count of exactly one proves the file went to one cell only; zero proves it was
        // ignored.
        int filled = 0;
        for (std::size_t r = 0; r < 125; ++r) {
            for (std::size_t col = 0; col < 6; ++col) {
                if (!site.app->HFGLabels.cell(r, col).empty() && !(r == 0 && col == 0) && !(r == 1 && col == 0) &&
                    !(r == 4 && col == 4)) {
                    ++filled;
                }
            }
        }
        EXPECT_EQ(filled, c.row >= 0 ? 1 : 0) << c.file;
        EXPECT_TRUE(site.window.shown.empty()) << c.file;
    }
}

// Cell (0,3) holds "3", which selects the English text. Only the Events pair is named in the
// message, and its count of 2 matches the two names listed.
TEST(FindDatabases, RepeatedKindsAreReportedInTheOperatorsLanguage) {
    DbSite site;
    site.app->HFGLabels.set_cell(0, 3, "3");
    site.add("Events ABC 0000000001.mdb");
    site.add("Events ABC 0000000002.mdb");
    site.add("ReportManager ABC 0000000001.mdb");
    site.add("ReportManager ABC 0000000002.mdb");
    site.add("Users ABC 0000000001.mdb");
    auto before = site.clock.monotonic_ms();
    site.find();
    // Of two files of one kind, the one found second is the one left in the cell.
    EXPECT_EQ(site.cell(7, 1), "G:\\Shared\\Events ABC 0000000002.mdb");
    EXPECT_EQ(site.cell(88, 0), "G:\\Shared\\ReportManager ABC 0000000002.mdb");
    ASSERT_EQ(site.window.shown.size(), 1u);
    EXPECT_EQ(site.window.shown[0],
              "There are 2 DataBases Repeated in \rG:\\Shared\\\r\rThis Program Runs with ONLY ONE DataBase of each "
              "Type.\r\r\rRepeated:\r\rEvents ABC 0000000001.mdb\rEvents ABC 0000000002.mdb\r\r");
    // The fake clock moves only when the code waits, so this difference is the five-second display
    // time.
    EXPECT_EQ(site.clock.monotonic_ms() - before, 5000);
    EXPECT_FALSE(site.window.visible);
}

// With no language code in cell (0,3), the message gives the Spanish, Portuguese and English lines
// one after the other.
TEST(FindDatabases, AllThreeLanguagesWhenNoneIsChosen) {
    DbSite site;
    site.add("Users ABC 0000000001.mdb");
    site.add("Users ABC 0000000002.mdb");
    site.find();
    ASSERT_EQ(site.window.shown.size(), 1u);
    EXPECT_EQ(site.window.shown[0].rfind("Hay 2 Bases de Datos Repetidas en \rHa 2 Bases de Dados Repetidas em \r"
                                         "There are 2 DataBases Repeated in \rG:\\Shared\\\r\r",
                                         0),
              0u);
    EXPECT_NE(site.window.shown[0].find("\r\r\rRepetidas:\rRepetidas:\rRepeated:\r\rUsers ABC"), std::string::npos);
}

// The .ldb beside its .mdb stays. The one with no database is removed even with its extension in
// capitals.
TEST(FindDatabases, StaleLockFilesAreRemoved) {
    DbSite site;
    site.add("Events ABC 0000000001.mdb");
    site.add("Events ABC 0000000001.ldb");
    site.add("Gone ABC 0000000001.LDB");
    site.find();
    EXPECT_TRUE(fs::exists(site.shared_dir() / "Events ABC 0000000001.ldb"));
    EXPECT_FALSE(fs::exists(site.shared_dir() / "Gone ABC 0000000001.LDB"));
}

// The clock starts at zero here, so 5000 ms is the display time before EndProgram is thrown.
TEST(CheckAccessEngine, EndsTheProgramWithTheMessageWhenNoEngine) {
    TestSite site;
    EXPECT_THROW(CHECK_ACCESS_ENGINE(*site.app), EndProgram);
    ASSERT_EQ(site.window.shown.size(), 1u);
    EXPECT_EQ(site.window.shown[0].substr(0, 43), "No Existe Microsoft Access en Este Sistema.");
    EXPECT_EQ(site.clock.monotonic_ms(), 5000);
}

}  // namespace
}  // namespace tktsrv
