/*
 * Tests DATABASE_TRAFFIC_LIGHT, which holds back a loader while the database's lock file is
 * present. It counts down while the lock stays unchanged; after sixty seconds it treats the lock
 * as stale, writes a record to this machine's TL file and removes the lock, and app.stale_locks
 * stops later calls waiting for the same lock. Read or delete failures and a control copy beside
 * the database go to Files/Errors.txt, sixteen records at most. The fixture routes file access
 * through InterposedFiles to inject failures or fake creation times, and fixes every stamp through
 * the server's time. last_input_item is tested at the end.
 */
#include "core/traffic_light.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using Fields = std::vector<std::string>;

constexpr const char* kDb = "G:\\Shared\\CommonTables 0000000001.mdb";
constexpr const char* kDbName = "CommonTables 0000000001.mdb";
constexpr const char* kCaller = "IFH - LOAD_CONFIG_IFH";

// The text fields of each record of a file.
std::vector<Fields> records(const fs::path& p) {
    std::vector<Fields> out;
    if (!fs::exists(p))
        return out;
    for (const auto& line : testing::read_lines(p)) {
        Fields f;
        std::string body = line.size() >= 2 ? line.substr(1, line.size() - 2) : line;
        std::size_t start = 0;
        for (;;) {
            auto sep = body.find("\",\"", start);
            f.push_back(
                body.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
            if (sep == std::string::npos)
                break;
            start = sep + 3;
        }
        out.push_back(f);
    }
    return out;
}

struct TrafficLight : ::testing::Test {
    testing::TestSite site;
    // SetUp installs this wrapper as platform.files, so before() and on_created see every access
    // the light makes.
    testing::InterposedFiles files{site.files};
    App& app = *site.app;
    fs::path lock = site.shared_dir() / "CommonTables 0000000001.ldb";
    // The TL file is named after this machine, CAJA1; the lock name is the database's with .ldb.
    fs::path tl = site.shared_dir() / "Files" / "TL" / "CAJA1 TL.txt";
    fs::path errors = site.shared_dir() / "Files" / "Errors.txt";

    void SetUp() override {
        site.platform.files = &files;
        site.shape_labels();
        fs::create_directories(site.shared_dir() / "Files" / "TL");
        // Stamps come from the server's time of day: 14:40:53 local in a zone 3 hours west.
        app.g.GLOBAL_SERVER_NAME = "MAIN";
        // 17:40:53 UTC at 180 minutes west is 14:40:53, the stamp 20261207144053 in every record.
        site.network.tod["\\\\MAIN"] = {2026, 12, 7, 17, 40, 53, 180};
    }
    // The fake clock moves only while the code waits, so this is the total time waited.
    std::int64_t elapsed_ms() { return site.clock.monotonic_ms(); }
    void run() { DATABASE_TRAFFIC_LIGHT(app, kDb, kCaller); }
};

// An empty path shows only "NO Database" at size 24 and writes nothing.
TEST_F(TrafficLight, EmptyPathOnlyShowsNoDatabase) {
    DATABASE_TRAFFIC_LIGHT(app, "", kCaller);
    EXPECT_EQ(app.window.label, "NO Database");
    EXPECT_EQ(site.window.label, "NO Database");
    EXPECT_EQ(app.window.font_size, 24);
    EXPECT_TRUE(app.window.label_visible && app.window.image_visible && site.window.visible);
    EXPECT_FALSE(fs::exists(errors));
    EXPECT_TRUE(fs::is_empty(site.shared_dir() / "Files" / "TL"));
}

// With no lock file there is no wait, and the label is untouched.
TEST_F(TrafficLight, FreeDatabasePassesAtOnce) {
    app.window.label = "Cargando";
    run();
    EXPECT_EQ(elapsed_ms(), 0);
    EXPECT_FALSE(fs::exists(errors));
    EXPECT_FALSE(site.window.busy);
    EXPECT_EQ(app.window.label, "Cargando");
}

struct LockCase {
    const char* name;
    std::string content;
    // error_field is the fourth field that every Errors.txt record must carry.
    Fields tl_record;  // empty: none expected
    int error_records;
    std::string error_field;
};

class LockContent : public TrafficLight, public ::testing::WithParamInterface<LockCase> {};

// Unless the file cannot be read, the lock stays unchanged for the whole minute and is declared
// stale.
TEST_P(LockContent, UnchangedLockIsStaleAfterSixtySeconds) {
    const LockCase& c = GetParam();
    testing::write_file(lock, c.content);
    int ticks = 0;
    app.TimerUPDATES.set_handler([&] { ++ticks; });
    app.TimerUPDATES.set_interval(1000);
    app.TimerUPDATES.set_enabled(true);

    run();

    auto tl_records = records(tl);
    auto error_records = records(errors);
    if (c.tl_record.empty()) {
        EXPECT_TRUE(tl_records.empty());
        EXPECT_TRUE(fs::exists(lock));
    } else {
        ASSERT_EQ(tl_records.size(), 1u);
        EXPECT_EQ(tl_records[0], c.tl_record);
        EXPECT_FALSE(fs::exists(lock)) << "a stale lock is removed";
        EXPECT_EQ(elapsed_ms(), 60000);
        // At least 59 one-second ticks in the minute show the wait keeps the other timers running.
        EXPECT_GE(ticks, 59) << "the wait lets other timers run";
    }
    ASSERT_EQ(error_records.size(), static_cast<std::size_t>(c.error_records));
    for (const auto& r : error_records) {
        ASSERT_EQ(r.size(), 8u);
        EXPECT_EQ(r[3], c.error_field);
    }
}

// The first word is the machine and the second, when followed by a space, the user. With several
// quoted items the last is read. A 2 MiB file cannot be read, which gives sixteen errors, no TL
// record, and the lock left in place.
const LockCase kLockCases[] = {
    {"machine_and_user",
     "CAJA2                           Admin                           ",
     {"20261207144053", kDbName, kCaller, "Terminal: CAJA2", "By: Admin", "Quarry"},
     0,
     ""},
    {"empty_file", "", {"20261207144053", kDbName, kCaller, "Terminal: ", "By: ", "Quarry"}, 0, ""},
    {"last_word_names_nobody",
     "  CAJA2   Admin",
     {"20261207144053", kDbName, kCaller, "Terminal: CAJA2", "By: ", "Quarry"},
     0,
     ""},
    {"last_item_of_several",
     "\"CAJA9 Otro \",\r\n\"CAJA3 Juan Perez \"",
     {"20261207144053", kDbName, kCaller, "Terminal: CAJA3", "By: Juan", "Quarry"},
     0,
     ""},
    {"huge_file_is_unreadable",
     std::string(2 * 1024 * 1024, 'x'),
     {},
     16,
     "Error: 7 | Out of memory"},
};

INSTANTIATE_TEST_SUITE_P(Cases, LockContent, ::testing::ValuesIn(kLockCases),
                         [](const auto& info) { return std::string(info.param.name); });

// After 30 seconds the lock reports a creation time an hour later, as if re-created, so the
// countdown never reaches its end. The timer removes the lock at 200 s, and the wait must end
// within two seconds of that.
TEST_F(TrafficLight, LockRecreatedMeanwhileIsNeverDeclaredStale) {
    testing::write_file(lock, "CAJA2 Admin ");
    // Re-created once, 30 seconds in; the first creation time seen stays the reference.
    files.on_created = [&](const std::string&,
                           std::optional<DateTime> real) -> std::optional<DateTime> {
        if (!real)
            return real;
        return elapsed_ms() >= 30000 ? real->plus_seconds(3600) : *real;
    };
    app.TimerUPDATES.set_handler([&] {
        if (elapsed_ms() >= 200000)
            fs::remove(lock);
    });
    app.TimerUPDATES.set_interval(1000);
    app.TimerUPDATES.set_enabled(true);

    run();

    EXPECT_TRUE(records(tl).empty());
    EXPECT_GE(elapsed_ms(), 200000);
    EXPECT_LE(elapsed_ms(), 202000);
}

// Sixteen failed reads one second apart take 15000 ms, since there are fifteen waits between them.
// The names stay blank because nothing was read.
TEST_F(TrafficLight, LockedLockFileGivesAtMostSixteenRecords) {
    testing::write_file(lock, "CAJA2 Admin ");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "read_all" && path.ends_with(".ldb"))
            throw Error(err::kPermissionDenied, "Permission denied");
    };
    run();
    auto r = records(errors);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[0], (Fields{"20261207144053", kDbName, kCaller, "Error: 70 | Permission denied",
                            "Terminal: ", "By: ", "CAJA1", "Quarry"}));
    EXPECT_EQ(elapsed_ms(), 15000);
    EXPECT_TRUE(fs::exists(lock));
}

// The lock vanishes on the first read: one error, then the wait ends once the missing lock is
// noticed a second later.
TEST_F(TrafficLight, LockVanishingMidReadIsRecordedOnce) {
    testing::write_file(lock, "CAJA2 Admin ");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "read_all" && path.ends_with(".ldb"))
            fs::remove(lock);
    };
    run();
    auto r = records(errors);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0][3], "Error: 53 | File not found");
    EXPECT_EQ(elapsed_ms(), 1000);
}

// The TL record is still written, and the error record adds the counter and the names read from
// the lock.
TEST_F(TrafficLight, StaleLockThatCannotBeDeletedIsRecorded) {
    testing::write_file(lock, "CAJA2 Admin ");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "delete_file" && path.ends_with(".ldb"))
            throw Error(err::kPermissionDenied, "Permission denied");
    };
    run();
    EXPECT_EQ(records(tl).size(), 1u);
    auto r = records(errors);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0], (Fields{"20261207144053", kDbName, kCaller, "Error: 70 | Permission denied",
                            "TRAFFICLIGHTCOUNTER: 60", "Terminal: CAJA2", "By: Admin", "CAJA1",
                            "Quarry"}));
    EXPECT_EQ(elapsed_ms(), 60000);
}

// Each call returns true when there was a lock to deal with.
TEST_F(TrafficLight, OneStartUpWaitsOutTheSameHeldLockOnce) {
    // The point of sale keeps CommonTables open: its lock cannot be deleted.
    testing::write_file(lock, "CAJA2 Admin ");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "delete_file" && path.ends_with(".ldb"))
            throw Error(err::kPermissionDenied, "Permission denied");
    };
    EXPECT_TRUE(DATABASE_TRAFFIC_LIGHT(app, kDb, kCaller));
    EXPECT_EQ(elapsed_ms(), 60000);
    // app.stale_locks remembers the lock already waited out, so these calls return at once.
    EXPECT_TRUE(DATABASE_TRAFFIC_LIGHT(app, kDb, "IFH - LOAD_COMPUTERS_IFH"));
    EXPECT_TRUE(DATABASE_TRAFFIC_LIGHT(app, kDb, "Quarry - LOAD_COMPANIES"));
    EXPECT_EQ(elapsed_ms(), 60000) << "the later loaders do not wait for the same lock";
    EXPECT_EQ(records(tl).size(), 1u);

    // The next start-up forgets what this one waited out.
    app.stale_locks.clear();
    DATABASE_TRAFFIC_LIGHT(app, kDb, kCaller);
    EXPECT_EQ(elapsed_ms(), 120000);
    fs::remove(lock);
    EXPECT_FALSE(DATABASE_TRAFFIC_LIGHT(app, kDb, kCaller)) << "no lock file at the first look";
}

// The control copy is the database name with "C" added. It is checked sixteen times over 15 s,
// each time recorded with blank error and name fields.
TEST_F(TrafficLight, ControlCopyIsWaitedForAtMostSixteenSeconds) {
    testing::write_file(site.shared_dir() / "CommonTablesC.mdb", "");
    run();
    auto r = records(errors);
    ASSERT_EQ(r.size(), 16u);
    EXPECT_EQ(r[15], (Fields{"20261207144053", "G:\\Shared\\CommonTablesC.mdb", kCaller, "", "", "",
                             "CAJA1", "Quarry"}));
    EXPECT_EQ(elapsed_ms(), 15000);
}

// With no shared folder in the labels, no record is appended anywhere, yet the stale lock is still
// removed.
TEST_F(TrafficLight, NoSharedFolderKnownWritesNothingAnywhere) {
    app.HFGLabels = Table(125, 6);  // discovery has not filled the folder cells
    testing::write_file(lock, "CAJA2 Admin ");
    files.before = [&](std::string_view op, const std::string& path) {
        if (op == "append")
            ADD_FAILURE() << "appended to " << path;
    };
    run();
    EXPECT_FALSE(fs::exists(lock));
}

struct CaptionCase {
    const char* language;
    const char* database;
    const char* routine;
    const char* machine;
    const char* user;
};

class WaitingDisplay : public TrafficLight, public ::testing::WithParamInterface<CaptionCase> {};

// Cell (0,3) picks the language: empty for Spanish, "2" for Portuguese, "3" for English. At 10 s
// the label shows the old text, then lines naming the database, routine, machine and user, then a
// countdown near 50, at font 12. Afterwards the label and font are restored.
TEST_P(WaitingDisplay, ShowsWhoHoldsTheDatabaseInTheOperatorsLanguage) {
    const CaptionCase& c = GetParam();
    app.HFGLabels.set_cell(0, 3, c.language);
    app.window.label = "Cargando";
    app.window.label_visible = true;
    app.window.font_size = 20;
    testing::write_file(lock, "CAJA2 Admin ");
    std::string seen;
    int seen_font = 0;
    app.TimerUPDATES.set_handler([&] {
        if (seen.empty() && elapsed_ms() >= 10000) {
            seen = app.window.label;
            seen_font = app.window.font_size;
        }
    });
    app.TimerUPDATES.set_interval(500);
    app.TimerUPDATES.set_enabled(true);

    run();

    const std::string prefix = std::string("Cargando\r") + c.database + "\r" + kDbName + "\r" +
                               c.routine + kCaller + "\r" + c.machine + "CAJA2\r" + c.user +
                               "Admin\r";
    ASSERT_EQ(seen.rfind(prefix, 0), 0u) << seen;
    int countdown = std::stoi(seen.substr(prefix.size()));
    EXPECT_GE(countdown, 49);
    EXPECT_LE(countdown, 51);
    EXPECT_EQ(seen_font, 12);
    EXPECT_EQ(site.window.label, "Cargando");
    EXPECT_EQ(app.window.font_size, 20);
    // The records keep their own labels whatever the language.
    EXPECT_EQ(records(tl)[0][3], "Terminal: CAJA2");
}

INSTANTIATE_TEST_SUITE_P(
    Languages, WaitingDisplay,
    ::testing::Values(CaptionCase{"", "Base Abierta: ", "Rutina: ", "Maquina: ", "Por: "},
                      CaptionCase{"2", "Base Aberta: ", "Rotina: ", "Maquina: ", "Por: "},
                      CaptionCase{"3", "Database Open: ", "Routine: ", "Terminal: ", "By: "}),
    [](const auto& info) {
        // Parameter names must be identifiers, so the empty code is named "none".
        return std::string("code_") + (*info.param.language ? info.param.language : "none");
    });

// A hidden label is never shown or changed during the wait, so the window label stays empty.
TEST_F(TrafficLight, HiddenLabelIsLeftAlone) {
    app.window.label = "Cargando";
    app.window.label_visible = false;
    testing::write_file(lock, "CAJA2 Admin ");
    std::string seen;
    app.TimerUPDATES.set_handler([&] { seen = site.window.label; });
    app.TimerUPDATES.set_interval(5000);
    app.TimerUPDATES.set_enabled(true);
    run();
    EXPECT_EQ(seen, "");
    EXPECT_EQ(app.window.label, "Cargando");
}

// Items are read as comma-separated input: a quoted item keeps its commas, anything between a
// closing quote and the next comma is dropped, an unterminated quote runs to the end, and leading
// blanks are skipped while trailing ones stay. Text with no item gives nullopt.
TEST(LastInputItem, ReadsItemsTheWayInputDoes) {
    EXPECT_EQ(last_input_item(""), std::nullopt);
    EXPECT_EQ(last_input_item("\r\n\r\n"), std::nullopt);
    EXPECT_EQ(last_input_item("\"3,12,45,\"\r\n"), "3,12,45,");
    EXPECT_EQ(last_input_item("3,12,45,"), "45");
    EXPECT_EQ(last_input_item("a, \"b c\" junk ,d\r\n\"e\""), "e");
    EXPECT_EQ(last_input_item("\"unterminated"), "unterminated");
    EXPECT_EQ(last_input_item("  x  \n"), "x  ");
}

}  // namespace
}  // namespace tktsrv
