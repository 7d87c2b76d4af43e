// Opening a .mdb file (password, exclusive use) and reading its tables whole.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/mdb_test_support.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_database.h"
#include "platform/posix/mdb_pages.h"

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

TEST(MdbDatabase, ManyRowsOverManyPagesKeepTheirOrder) {
    TempDir dir;
    json rows = json::array();
    // 3000 rows. Each text gets 0 to 39 extra 'x' characters so row sizes vary, and every third
    // double is null.
    for (int i = 0; i < 3000; ++i) {
        rows.push_back(
            {i, "fila " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'),
             i % 3 == 0 ? json() : json(i * 0.5)});
    }
    json d = {{"tables",
               {{{"name", "Grande"},
                 {"columns",
                  {{{"name", "N"}, {"type", "long"}},
                   {{"name", "T"}, {"type", "text"}, {"size", 100}},
                   {{"name", "D"}, {"type", "double"}}}},
                 {"rows", rows}}}}};
    std::string path = make_db(dir, d);
    // The rows must spread over more than 20 pages so that the walk crosses many page boundaries.
    EXPECT_GT(read_bytes(path).size(), 20u * jet::kJet4PageSize);
    auto db = open_db(path);
    // The table name is matched without regard to case.
    auto rs = db->open_table("grande");
    ASSERT_EQ(rs->record_count(), 3000);
    int i = 0;
    // The recordset starts on the first record without move_first. The values must follow
    // insertion order across all pages.
    for (; !rs->eof(); rs->move_next(), ++i) {
        ASSERT_EQ(rs->field(0).value(), Value(std::int32_t{i}));
        ASSERT_EQ(rs->field(1).value(), Value("fila " + std::to_string(i) +
                                              std::string(static_cast<std::size_t>(i % 40), 'x')));
        ASSERT_EQ(rs->field(2).value(), i % 3 == 0 ? Value(Null{}) : Value(i * 0.5));
    }
    EXPECT_EQ(i, 3000);
}

TEST(MdbDatabase, PasswordIsCheckedExactly) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_companies.json"));
    struct Case {
        std::string connect;
        bool opens;
    } cases[] = {
        {"MS Access;pwd=Clave-123", true},
        {"MS Access;PWD=Clave-123", true},  // the key is any case, the value is not
        {"MS Access;pwd=clave-123", false},
        {"MS Access;pwd=Clave-1234", false},
        {"MS Access;pwd=", false},
        {"MS Access", false},
    };
    // The engine takes the connect string itself; the empty options are the defaults.
    MdbDatabaseEngine engine;
    for (const auto& c : cases) {
        if (c.opens) {
            EXPECT_NO_THROW(engine.open(path, {}, c.connect)) << c.connect;
        } else {
            Error e = error_of([&] { engine.open(path, {}, c.connect); });
            EXPECT_EQ(e.number(), dberr::kBadPassword) << c.connect;
            EXPECT_EQ(e.description(), "Not a valid password.");
        }
    }
    // A database without a password takes any.
    std::string open_path = make_db(dir, fixture("mdb_types.json"), "open.mdb");
    // The same engine opens a file that has no password even when the connect string gives one.
    EXPECT_NO_THROW(engine.open(open_path, {}, "MS Access;pwd=whatever"));
}

TEST(MdbDatabase, PasswordMaskFollowsTheCreationDate) {
    TempDir dir;
    json d = fixture("mdb_companies.json");
    d["created"] = "2001-01-01";
    std::string a = make_db(dir, d, "a.mdb");
    d["created"] = "2015-06-30 12:00:00";
    std::string b = make_db(dir, d, "b.mdb");
    // Same password, different stored bytes: the mask depends on the date.
    EXPECT_NE(read_bytes(a).substr(0x42, 40), read_bytes(b).substr(0x42, 40));
    for (const auto& path : {a, b}) {
        EXPECT_NO_THROW(open_db(path, "Clave-123"));
        // Both files accept the right password and reject one that is a character short.
        EXPECT_EQ(error_of([&] { open_db(path, "Clave-12"); }).number(), dberr::kBadPassword);
    }
}

TEST(MdbDatabase, ExclusiveOpenKeepsOthersOut) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_types.json"));
    MdbDatabaseEngine engine;
    auto first = engine.open(path, OpenOptions{true, true}, "");
    // While the exclusive handle is open, any other open fails with cannot-open, and the message
    // names the path.
    Error e = error_of([&] { engine.open(path, {}, ""); });
    EXPECT_EQ(e.number(), dberr::kCannotOpen);
    EXPECT_THAT(e.description(), HasSubstr(path));
    // Releasing the first handle gives up the exclusive claim.
    first.reset();
    EXPECT_NO_THROW(engine.open(path, {}, ""));
}

TEST(DamagedDatabase, RowsMarkedDeletedAreSkippedWhereverTheyAre) {
    TempDir dir;
    json rows = json::array();
    // Each row carries about 68 characters of text, so 400 rows need several pages.
    for (int i = 0; i < 400; ++i)
        rows.push_back({i, "fila " + std::to_string(i) + std::string(60, 'x')});
    json d = {
        {"tables",
         {{{"name", "Grande"},
           {"columns",
            {{{"name", "N"}, {"type", "long"}}, {{"name", "T"}, {"type", "text"}, {"size", 100}}}},
           {"rows", rows}}}}};
    std::string path = make_db(dir, d);
    std::string bytes = read_bytes(path);
    const auto data = user_data_pages(bytes);
    ASSERT_GE(data.size(), 3u) << "the rows should span several pages";
    auto* b = reinterpret_cast<std::uint8_t*>(bytes.data());
    // Jet 4 data page: the row count at 12, then one offset a row.
    auto rows_on = [&](std::size_t page) { return jet::get16(b + page * jet::kJet4PageSize + 12); };
    auto mark = [&](std::size_t page, std::size_t row) {
        // The offset table starts at byte 14, two bytes per row. Deletion is a flag bit in that
        // row's offset.
        std::uint8_t* at = b + page * jet::kJet4PageSize + 14 + 2 * row;
        jet::put16(at, static_cast<std::uint16_t>(jet::get16(at) | jet::kRowDeleted));
    };
    // The first row of the first page, one in the middle, the last of the last page.
    std::size_t first = rows_on(data.front().number), middle = rows_on(data[1].number);
    mark(data.front().number, 0);
    mark(data[1].number, middle / 2);
    mark(data.back().number, rows_on(data.back().number) - 1u);
    std::set<int> gone = {0, static_cast<int>(first + middle / 2), 399};
    // Access counts the rows left.
    std::uint8_t* count = b + data.front().owner * jet::kJet4PageSize + 16;
    jet::put32(count, jet::get32(count) - 3);
    write_bytes(path, bytes);

    auto db = open_db(path);
    auto rs = db->open_table("Grande");
    // The stored count matches the live rows, so no warning is given.
    EXPECT_EQ(rs->read_warning(), "");
    EXPECT_EQ(rs->record_count(), 397);
    // libmdb's own fetch must agree with the engine on the surviving rows.
    EXPECT_EQ(libmdb_rows(path, "Grande"), 397u);
    std::vector<std::string> want, got;
    for (int i = 0; i < 400; ++i) {
        if (!gone.count(i))
            want.push_back("fila " + std::to_string(i) + std::string(60, 'x'));
    }
    for (; !rs->eof(); rs->move_next()) {
        const Value v = rs->field(1).value();
        const auto* text = std::get_if<std::string>(&v);
        // A placeholder is used so that a value that is not text shows up as a mismatch instead of
        // being skipped.
        got.push_back(text ? *text : "(not text)");
    }
    EXPECT_EQ(got, want);
}

TEST(DamagedDatabase, AStaleRowCountIsAWarningAndTheRowsAreUsed) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    std::string bytes = read_bytes(path);
    const auto data = user_data_pages(bytes);
    ASSERT_FALSE(data.empty());
    const std::uint32_t tdef = data[0].owner;
    // The table definition page is found through the owner field of the first user data page.
    std::size_t rows_at = tdef * jet::kJet4PageSize + 16;  // Jet 4: the row count
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + rows_at;
    std::uint32_t stored = jet::get32(p);
    // The stored count now claims 3 more rows than the table has.
    jet::put32(p, stored + 3);
    write_bytes(path, bytes);
    auto db = open_db(path, "pw");
    bool warned = false;
    // Every table is checked, because only the one whose count was changed is expected to warn.
    for (const auto& t : mdb_table_names(*db)) {
        auto rs = db->open_table(t);
        if (rs->read_warning().empty())
            continue;
        warned = true;
        // The record count comes from the rows actually walked, not from the stale stored number.
        EXPECT_EQ(rs->record_count(), static_cast<std::int64_t>(stored));
        EXPECT_THAT(rs->read_warning(), HasSubstr(t));
        // The warning names the table and the stale count.
        EXPECT_THAT(rs->read_warning(), HasSubstr(std::to_string(stored + 3)));
    }
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tktsrv
