/*
 * Exercises the MdbDatabase engine end to end. Each test describes a database in JSON, builds it
 * with make_db inside a TempDir, opens it through open_db or MdbDatabaseEngine, and checks the
 * values, errors and bytes on disk. The reading tests cover typed columns, row order across pages,
 * passwords, missing items, query sorting and closed objects. The property tests require a
 * column-property write to happen in place, only when the record keeps its size and no other user
 * holds the file. The damaged-file tests patch raw page bytes with the jet helpers, expect
 * kCorrupt or kUnrecognizedFormat errors that name the path, and use libmdb's own row fetch as a
 * second row count.
 */
#include "platform/posix/mdb_database.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>

#include "platform/mdb_test_support.h"
#include "platform/posix/jet_format.h"

// After the C++ headers: glib, which it includes, must see them first.
#include <mdbtools.h>

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// Collects the current record's values in field order so a whole row compares against one vector;
// on an empty table field(i).value() raises kNoCurrentRecord, so call it only while a record is
// current.
std::vector<Value> row_values(Recordset& rs) {
    std::vector<Value> out;
    for (std::size_t i = 0; i < rs.field_count(); ++i) out.push_back(rs.field(i).value());
    return out;
}

// Four fixture rows: one value of every type, extreme and non-ASCII values, all nulls, then empty
// text with a long memo; after the fourth row the recordset must reach eof.
TEST(MdbDatabase, EveryColumnTypeComesBackTyped) {
    TempDir dir;
    json d = fixture("mdb_types.json");
    // A memo long enough to need a chain of long-value pages, with a character
    // outside Latin-1 so it is stored uncompressed.
    std::string long_memo;
    // "Ω" is two UTF-8 bytes, so each pass adds three bytes and 3000 passes give a 9000-byte memo.
    for (int i = 0; i < 3000; ++i) long_memo += "Ω" + std::to_string(i % 10);
    // Overwrites the second value of the fourth row, which the checks below read back as MEMO.
    d["tables"][0]["rows"][3][1] = long_memo;
    auto db = open_db(make_db(dir, d));
    auto rs = db->open_table("Tipos", kDenyRead);
    ASSERT_EQ(rs->record_count(), 4);
    ASSERT_EQ(rs->field_count(), 11u);

    // Eleven values in declared column order, one per column, each compared with its exact C++
    // type (int32, double, Currency, DateTime, Binary).
    EXPECT_EQ(row_values(*rs),
              (std::vector<Value>{std::string("Bowling Sur S.A."), std::string("corto"),
                                  std::int32_t{2147483647}, std::int32_t{-32768}, 3.25,
                                  Currency{-123456789}, true,
                                  DateTime::from_civil(2024, 2, 29, 23, 59, 58), std::int32_t{255},
                                  0.5, Binary{std::string("\x00\xff\x10", 3)}}));
    rs->move_next();
    // Text comes back as Windows-1252 bytes.
    EXPECT_EQ(row_values(*rs),
              (std::vector<Value>{std::string("\xD1"
                                              "and\xFA \x80 \x93x\x94"),
                                  std::string("A\xF1o 2024: \xF1"), std::int32_t{INT32_MIN},
                                  std::int32_t{32767}, -1e-300, Currency{9223372036854770000},
                                  false, DateTime::from_civil(1899, 12, 29, 6, 0, 0),
                                  std::int32_t{0}, -2.5, Binary{}}));
    rs->move_next();
    auto nulls = row_values(*rs);
    // The third row holds no values, so every field must read as Null except the yes/no ones,
    // which come back as false.
    for (std::size_t i = 0; i < nulls.size(); ++i) {
        if (rs->field(i).type() == DataType::Boolean) {
            EXPECT_EQ(nulls[i], Value(false)) << "a yes/no field is never Null";
        } else {
            EXPECT_TRUE(is_null(nulls[i])) << rs->field(i).name();
        }
    }
    rs->move_next();
    EXPECT_EQ(rs->field("Texto").value(), Value(std::string()));  // empty text is not Null
    std::string expected_memo;
    // Ω has no Windows-1252 byte, so each one reads back as '?', giving "?0?1…" of 6000 bytes.
    for (int i = 0; i < 3000; ++i) expected_memo += "?" + std::to_string(i % 10);
    // "MEMO" here and "Memo" below name the same field, so field lookup ignores case.
    EXPECT_EQ(rs->field("MEMO").value(), Value(expected_memo));
    EXPECT_EQ(rs->field("fecha").value(), Value(DateTime::from_civil(1900, 1, 1)));
    rs->move_next();
    EXPECT_TRUE(rs->eof());

    // Types are checked after eof, so field metadata stays readable without a current record.
    EXPECT_EQ(rs->field("Moneda").type(), DataType::Currency);
    EXPECT_EQ(rs->field("Memo").type(), DataType::Memo);
    EXPECT_EQ(rs->field("Objeto").type(), DataType::LongBinary);
    EXPECT_EQ(rs->field("Entero").type(), DataType::Integer);
}

// 3000 rows whose text length varies from 0 to 39 trailing x's, so page boundaries fall at uneven
// rows; every third D is null.
TEST(MdbDatabase, ManyRowsOverManyPagesKeepTheirOrder) {
    TempDir dir;
    json rows = json::array();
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
    // More than 20 pages guarantees that the row walk crosses many data pages.
    EXPECT_GT(read_bytes(path).size(), 20u * jet::kJet4PageSize);
    auto db = open_db(path);
    // The table was created as "Grande"; opening "grande" shows that table names match without
    // regard to case.
    auto rs = db->open_table("grande");
    ASSERT_EQ(rs->record_count(), 3000);
    int i = 0;
    // i counts the rows visited; ending at exactly 3000 means that no row was skipped or repeated
    // across pages.
    for (; !rs->eof(); rs->move_next(), ++i) {
        ASSERT_EQ(rs->field(0).value(), Value(std::int32_t{i}));
        ASSERT_EQ(rs->field(1).value(), Value("fila " + std::to_string(i) +
                                              std::string(static_cast<std::size_t>(i % 40), 'x')));
        // For example, i = 3 expects Null and i = 4 expects 2.0.
        ASSERT_EQ(rs->field(2).value(), i % 3 == 0 ? Value(Null{}) : Value(i * 0.5));
    }
    EXPECT_EQ(i, 3000);
}

// Only the value of pwd is case-sensitive; a missing or empty value is also a wrong password on a
// protected file.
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
    // One engine serves every case, so a failed open must leave nothing behind that blocks the
    // next one.
    MdbDatabaseEngine engine;
    for (const auto& c : cases) {
        if (c.opens) {
            EXPECT_NO_THROW(engine.open(path, {}, c.connect)) << c.connect;
        } else {
            // error_of runs the lambda and returns the Error it throws, so both the number and the
            // text can be checked.
            Error e = error_of([&] { engine.open(path, {}, c.connect); });
            EXPECT_EQ(e.number(), dberr::kBadPassword) << c.connect;
            EXPECT_EQ(e.description(), "Not a valid password.");
        }
    }
    // A database without a password takes any.
    std::string open_path = make_db(dir, fixture("mdb_types.json"), "open.mdb");
    // On a file without a password, whatever the connect string supplies is ignored.
    EXPECT_NO_THROW(engine.open(open_path, {}, "MS Access;pwd=whatever"));
}

TEST(MdbDatabase, PasswordMaskFollowsTheCreationDate) {
    TempDir dir;
    json d = fixture("mdb_companies.json");
    d["created"] = "2001-01-01";
    // The two files differ only in their creation date.
    std::string a = make_db(dir, d, "a.mdb");
    d["created"] = "2015-06-30 12:00:00";
    std::string b = make_db(dir, d, "b.mdb");
    // Same password, different stored bytes: the mask depends on the date.
    EXPECT_NE(read_bytes(a).substr(0x42, 40), read_bytes(b).substr(0x42, 40));
    for (const auto& path : {a, b}) {
        EXPECT_NO_THROW(open_db(path, "Clave-123"));
        // One character short must fail under either mask.
        EXPECT_EQ(error_of([&] { open_db(path, "Clave-12"); }).number(), dberr::kBadPassword);
    }
}

TEST(MdbDatabase, MissingTableAndFieldRaiseTheEngineErrors) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    // The message quotes the missing table name in single quotes.
    Error table = error_of([&] { db->open_table("Computers", kDenyRead); });
    EXPECT_EQ(table.number(), dberr::kTableNotFound);
    EXPECT_THAT(table.description(), HasSubstr("'Computers'"));

    auto rs = db->open_table("companynames");
    // Lookup is by any case but reports the name as stored.
    EXPECT_EQ(rs->field("FISCALID").name(), "FiscalID");
    // An unknown name and an index the table does not have raise the same kItemNotFound error with
    // the same text.
    for (auto f : {std::function<void()>([&] { rs->field("NoSuchField"); }),
                   std::function<void()>([&] { rs->field(8); })}) {
        Error e = error_of(f);
        EXPECT_EQ(e.number(), dberr::kItemNotFound);
        EXPECT_EQ(e.description(), "Item not found in this collection.");
    }
}

// A table with one column and no rows: the recordset opens at eof, and moving or reading raises
// kNoCurrentRecord instead of returning a value.
TEST(MdbDatabase, EmptyTableHasNoCurrentRecord) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    auto rs = db->open_table("Vacia");
    EXPECT_EQ(rs->record_count(), 0);
    EXPECT_TRUE(rs->eof());
    EXPECT_EQ(rs->field_count(), 1u);
    for (auto f : {std::function<void()>([&] { rs->move_first(); }),
                   std::function<void()>([&] { rs->move_next(); }),
                   std::function<void()>([&] { rs->field(0).value(); })}) {
        EXPECT_EQ(error_of(f).number(), dberr::kNoCurrentRecord);
    }
}

// Only the form "SELECT * FROM t ORDER BY col [ASC|DESC]" is accepted; numbers sort as numbers and
// Null sorts lowest.
TEST(MdbDatabase, CompaniesQuerySortsNumerically) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    // Walks the query result from move_first and collects CompanyRecordNUM, so each call checks
    // the whole order.
    auto order = [&](const std::string& sql) {
        auto rs = db->open_query(sql);
        std::vector<Value> keys;
        for (rs->move_first(); !rs->eof(); rs->move_next()) {
            keys.push_back(rs->field("CompanyRecordNUM").value());
        }
        return keys;
    };
    using V = std::vector<Value>;
    // Numeric order gives 2, 3, 10, 33, where text order would give "10" before "2"; Null comes
    // first when ascending.
    EXPECT_EQ(order("SELECT * FROM CompanyNames ORDER BY CompanyRecordNUM ASC"),
              (V{Null{}, std::int32_t{2}, std::int32_t{3}, std::int32_t{10}, std::int32_t{33}}));
    // Lower-case keywords, a bracketed table name, a line break, doubled spaces and a trailing
    // semicolon are all accepted; descending puts Null last.
    EXPECT_EQ(order("select *  from [CompanyNames]\norder by companyrecordnum desc;"),
              (V{std::int32_t{33}, std::int32_t{10}, std::int32_t{3}, std::int32_t{2}, Null{}}));
    // Text sorts without regard to case.
    auto rs = db->open_query("SELECT * FROM CompanyNames ORDER BY CompanyName");
    // Only the first row is checked: "Diez S.A." leads whatever the case of the other names.
    EXPECT_EQ(rs->field("CompanyName").value(), Value(std::string("Diez S.A.")));

    // A column list, a WHERE clause or any other statement gives kQuerySyntax, and the message
    // repeats the SQL.
    for (const char* sql : {"SELECT CompanyName FROM CompanyNames ORDER BY CompanyRecordNUM",
                            "SELECT * FROM CompanyNames WHERE 1 ORDER BY CompanyRecordNUM",
                            "DELETE FROM CompanyNames"}) {
        Error e = error_of([&] { db->open_query(sql); });
        EXPECT_EQ(e.number(), dberr::kQuerySyntax) << sql;
        EXPECT_THAT(e.description(), HasSubstr(sql));
    }
    // An unknown sort column raises kTooFewParameters, not a syntax error.
    EXPECT_EQ(
        error_of([&] { db->open_query("SELECT * FROM CompanyNames ORDER BY Nope"); }).number(),
        dberr::kTooFewParameters);
    EXPECT_EQ(error_of([&] { db->open_query("SELECT * FROM Nope ORDER BY Id"); }).number(),
              dberr::kTableNotFound);
}

// Closing a recordset disables it; closing the database disables both the recordsets opened from
// it and the database itself.
TEST(MdbDatabase, ClosedObjectsRefuseUse) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    auto rs = db->open_table("CompanyNames");
    rs->close();
    EXPECT_EQ(error_of([&] { rs->eof(); }).number(), dberr::kObjectClosed);
    auto rs2 = db->open_table("CompanyNames");
    db->close();
    EXPECT_EQ(error_of([&] { rs2->field(0).value(); }).number(), dberr::kObjectClosed);
    EXPECT_EQ(error_of([&] { db->open_table("CompanyNames"); }).number(), dberr::kObjectClosed);
}

// While the first handle lives, a second open fails with kCannotOpen naming the path; after reset
// releases it, opening works again.
TEST(MdbDatabase, ExclusiveOpenKeepsOthersOut) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_types.json"));
    MdbDatabaseEngine engine;
    auto first = engine.open(path, OpenOptions{true, true}, "");
    Error e = error_of([&] { engine.open(path, {}, ""); });
    EXPECT_EQ(e.number(), dberr::kCannotOpen);
    EXPECT_THAT(e.description(), HasSubstr(path));
    first.reset();
    EXPECT_NO_THROW(engine.open(path, {}, ""));
}

// ---- field properties ------------------------------------------------------------------

TEST(MdbDatabase, ColumnWidthIsWrittenInPlaceAndReadBackByLaterOpens) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    // Both passes set the same value, so the second pass goes through the already-equal path.
    for (int pass = 0; pass < 2; ++pass) {  // the second load finds the widths already 0
        // The third argument false opens the file for writing; with true, a property write raises
        // kReadOnly, as a later test shows.
        auto db = open_db(path, "pw", false);
        auto rs = db->open_table("ConAncho", kDenyRead);
        for (const char* name : {"FTPFieldMonitor", "MaquinaACTIVA"}) {
            rs->field(name).set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
            // Property names match without regard to case.
            EXPECT_EQ(rs->field(name).property("columnwidth"), Value(std::int32_t{0}));
        }
    }
    // A fresh open with the default arguments shows that the widths were stored on disk and not
    // only cached.
    auto db = open_db(path, "pw");
    auto rs = db->open_table("ConAncho");
    for (const char* name : {"FTPFieldMonitor", "MaquinaActiva"}) {
        EXPECT_EQ(rs->field(name).property("ColumnWidth"), Value(std::int32_t{0})) << name;
        // Each field reports the built-in properties plus its one stored ColumnWidth.
        EXPECT_EQ(rs->field(name).property_count(), Field::kBuiltinProperties + 1);
    }
    // A field with no stored width returns an empty optional, not a zero.
    EXPECT_FALSE(rs->field("CompuNAME").property("ColumnWidth").has_value());
    // The rows and the other tables are untouched.
    EXPECT_EQ(rs->field("CompuNAME").value(), Value(std::string("Monitor")));
    // mdb_table_names lists every table; each must still open after the write.
    for (const auto& t : mdb_table_names(*db)) EXPECT_NO_THROW(db->open_table(t)) << t;
}

// ConAncho already stores a width for this field, so writing 0 replaces a value of the same size
// and must keep the file length.
TEST(MdbDatabase, SameSizeWriteDoesNotGrowTheFile) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    auto size_before = read_bytes(path).size();
    auto db = open_db(path, "pw", false);
    db->open_table("ConAncho")
        ->field("FTPFieldMonitor")
        .set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_EQ(read_bytes(path).size(), size_before);
}

TEST(MdbDatabase, SettingThePropertyItAlreadyHasWritesNothing) {
    // The loaders set the same widths on every load; the file must not be
    // rewritten (and synced) each time.
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    auto db = open_db(path, "pw", false);
    auto rs = db->open_table("ConAncho");
    // The first write brings the value to 0 before the watch starts, so the next call finds the
    // value already present.
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});

    // Non-blocking, so reading with no pending event returns at once instead of waiting.
    int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
    // Drains every pending event and returns whether any was found, so each call reports only
    // changes made since the previous one.
    auto modified = [&] {
        char buf[4096];
        bool any = false;
        while (::read(watch, buf, sizeof buf) > 0) any = true;
        return any;
    };
    // Setting the value it already has must produce no IN_MODIFY event.
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_FALSE(modified());
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{7});
    EXPECT_TRUE(modified()) << "a new value is written";
    ::close(watch);
    // The new value is visible through the same open recordset.
    EXPECT_EQ(rs->field("FTPFieldMonitor").property("ColumnWidth"), Value(std::int32_t{7}));
}

// Every rejected write, whatever its reason, leaves the file byte for byte as it was.
TEST(MdbDatabase, PropertyWritesThatCannotBeDoneLeaveTheFileAlone) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    std::string before = read_bytes(path);
    {
        auto db = open_db(path, "pw", true);
        auto rs = db->open_table("ConAncho");
        Error e = error_of([&] {
            rs->field("CompuNAME").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        });
        // A read-only open refuses the write before touching the file.
        EXPECT_EQ(e.number(), dberr::kReadOnly);
    }
    {
        auto db = open_db(path, "pw", false);
        auto rs = db->open_table("ConAncho");
        // A record that would need a chain of pages.
        Error e = error_of([&] {
            // A 2500-byte memo would make the record span pages, which is refused with the table
            // and path in the message.
            rs->field("CompuNAME")
                .set_property("Description", DataType::Memo, std::string(2500, 'd'));
        });
        EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported);
        EXPECT_THAT(e.description(), HasSubstr("ConAncho"));
        EXPECT_THAT(e.description(), HasSubstr(path));
        // 40000 lies outside the signed 16-bit range (-32768 to 32767) the width is stored in, so
        // the write raises err::kOverflow.
        EXPECT_EQ(error_of([&] {
                      rs->field("CompuNAME")
                          .set_property("ColumnWidth", DataType::Integer, std::int32_t{40000});
                  }).number(),
                  err::kOverflow);
    }
    EXPECT_EQ(read_bytes(path), before);
}

// ---- damaged and foreign files ----------------------------------------------------------

TEST(MdbDatabase, BadFilesGiveClearErrors) {
    // Files with no valid header give kUnrecognizedFormat; a valid header with missing or bad
    // pages behind it gives kCorrupt, and every message names the path.
    TempDir dir;
    std::string good = read_bytes(make_db(dir, fixture("mdb_companies.json"), "good.mdb"));
    // A fixed seed makes the noise the same on each run.
    std::mt19937 rng(20240601);
    std::string random(5 * jet::kJet4PageSize, '\0');
    for (auto& ch : random) ch = static_cast<char>(rng());
    // A valid first page followed by five pages of noise.
    std::string header_then_noise = good.substr(0, jet::kJet4PageSize) + random;
    // A valid first page followed by four pages of zeros.
    std::string zeros_after_header =
        good.substr(0, jet::kJet4PageSize) + std::string(4 * jet::kJet4PageSize, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t number;
    } cases[] = {
        {"empty.mdb", "", dberr::kUnrecognizedFormat},
        {"tiny.mdb", good.substr(0, 100), dberr::kUnrecognizedFormat},
        {"zeros.mdb", std::string(4 * jet::kJet4PageSize, '\0'), dberr::kUnrecognizedFormat},
        {"random.mdb", random, dberr::kUnrecognizedFormat},
        {"text.mdb", "Esto no es una base de datos.\r\nSolo texto.\r\n",
         dberr::kUnrecognizedFormat},
        {"truncated.mdb", good.substr(0, 2 * jet::kJet4PageSize), dberr::kCorrupt},
        {"noise.mdb", header_then_noise, dberr::kCorrupt},
        {"hollow.mdb", zeros_after_header, dberr::kCorrupt},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        write_bytes(path, c.bytes);
        Error e = error_of([&] { open_db(path, "Clave-123"); });
        EXPECT_EQ(e.number(), c.number) << c.name << ": " << e.description();
        EXPECT_THAT(e.description(), HasSubstr(path)) << c.name;
    }
    // A missing file gives kFileNotFound with this exact message.
    Error missing = error_of([&] { open_db(dir.file("nope.mdb")); });
    EXPECT_EQ(missing.number(), dberr::kFileNotFound);
    EXPECT_EQ(missing.description(), "Could not find file '" + dir.file("nope.mdb") + "'.");
    // An empty file name under the directory gives kUnrecognizedFormat, not kFileNotFound.
    EXPECT_EQ(error_of([&] { open_db(dir.file("")); }).number(), dberr::kUnrecognizedFormat);
}

TEST(MdbDatabase, DamagedPagesAreReportedNotFollowed) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_companies.json"));
    std::string good = read_bytes(path);
    // Flip single bytes across every page but the header; each open must
    // either work or raise an Error, never crash or hang.
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string bad = good;
        // With page size P and a file of n pages, at falls in [P, nP), so the header page is never
        // touched.
        std::size_t at = jet::kJet4PageSize + rng() % (bad.size() - jet::kJet4PageSize);
        // The new byte may equal the old one; then the file is unchanged and must simply read.
        bad[at] = static_cast<char>(rng());
        write_bytes(path, bad);
        // Only Error is caught: any other exception escapes and fails the test, and every Error
        // must name the path.
        try {
            auto db = open_db(path, "Clave-123");
            for (const auto& t : mdb_table_names(*db)) {
                auto rs = db->open_table(t);
                for (; !rs->eof(); rs->move_next()) {
                    for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
                }
            }
        } catch (const Error& e) {
            EXPECT_THAT(e.description(), HasSubstr(path));
        }
    }
}


// ---- property records as Access lays them out -------------------------------------------

std::string le16(std::uint16_t v) {
    // Little-endian: 0x0150 becomes the bytes 0x50 then 0x01.
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
// Keeps only the low 32 bits of v, least significant byte first.
std::string le32(std::size_t v) {
    std::string s;
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
// Widens ASCII to UTF-16LE by adding a zero high byte, so "Tabla" becomes 10 bytes; correct only
// for ASCII input.
std::string utf16(std::string_view ascii) {
    std::string s;
    for (char c : ascii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

// By hand: the name list, a table block whose name header is 6 bytes (no
// name), and a column block whose name header counts itself and the name only.
std::string access_record(std::int16_t width) {
    // Each name is preceded by its byte length: 11 characters times two bytes is 22.
    std::string names = le16(22) + utf16("ColumnWidth") + le16(22) + utf16("Description");
    // A chunk starts with a 4-byte length that counts itself and the 2-byte type (6), then the
    // type; 0x80 marks the name list.
    std::string name_chunk = le32(6 + names.size()) + le16(0x80) + names;
    // One entry: its 2-byte length (8 header bytes plus 10 value bytes), a zero byte, the data
    // type, name index 1 (Description), the value length and the value.
    std::string table_props =
        le16(8 + 10) + '\0' + static_cast<char>(jet::kText) + le16(1) + le16(10) + utf16("Tabla");
    // The table block's name header is 6 bytes with a zero name length.
    std::string table_body = le32(6) + le16(0) + table_props;
    std::string table_chunk = le32(6 + table_body.size()) + le16(0) + table_body;
    // The column name is 15 characters, so 30 bytes.
    std::string col = utf16("FTPFieldMonitor");
    // Two entries: name index 0 (ColumnWidth) as a 2-byte integer holding width, then index 1
    // (Description) as the text "d".
    std::string col_props = le16(8 + 2) + '\0' + static_cast<char>(jet::kInt) + le16(0) + le16(2) +
                            le16(static_cast<std::uint16_t>(width)) + le16(8 + 2) + '\0' +
                            static_cast<char>(jet::kText) + le16(1) + le16(2) + utf16("d");
    // The column's name header counts only itself and the name: 6 + 30 = 36.
    std::string col_body = le32(6 + col.size()) + le16(static_cast<std::uint16_t>(col.size())) +
                           col + col_props;
    // Chunk type 1 carries a column block, type 0 the table block above.
    std::string col_chunk = le32(6 + col_body.size()) + le16(1) + col_body;
    // The record opens with the "MR2" signature and a zero byte.
    return std::string("MR2\0", 4) + name_chunk + table_chunk + col_chunk;
}

// One table whose property record holds what access_record holds.
json one_table_with_properties(const char* storage) {
    // Gives the engine the same names and values that access_record encodes, so both records have
    // the same size and can be swapped in place.
    json name{{"name", "CompuNAME"}, {"type", "text"}, {"size", 30}};
    json width{{"name", "FTPFieldMonitor"}, {"type", "text"}, {"size", 10}};
    width["properties"] = json::object();
    width["properties"]["ColumnWidth"] = 1500;
    width["properties"]["Description"] = "d";
    json table = json::object();
    table["name"] = "Computers";
    // storage chooses where make_db puts the property record; the test runs both "inline" and
    // "page".
    table["properties_storage"] = storage;
    table["properties"] = json::object();
    table["properties"]["Description"] = "Tabla";
    table["columns"] = json::array({name, width});
    table["rows"] = json::array({json::array({"Monitor", "YES"})});
    json d = json::object();
    d["tables"] = json::array({table});
    return d;
}

TEST(AccessPropertyRecord, IsReadAndAColumnWidthWriteChangesOnlyItsValue) {
    // The same checks run for a record stored inline and for one on its own page.
    for (const char* storage : {"inline", "page"}) {
        SCOPED_TRACE(storage);
        TempDir dir;
        std::string path = make_db(dir, one_table_with_properties(storage));
        std::string bytes = read_bytes(path);
        const std::string ours = access_record(1500);
        // Put Access's bytes where the record is (same size: same names and values).
        auto at = bytes.find(std::string("MR2\0", 4));
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(bytes.find(std::string("MR2\0", 4), at + 1), std::string::npos);
        // Same size, so no offset elsewhere in the file moves.
        bytes.replace(at, ours.size(), ours);
        write_bytes(path, bytes);

        // Parsing and serializing the hand-built record must give back the identical bytes.
        auto parsed = jet::parse_properties(ours);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(jet::serialize_properties(*parsed), ours) << "kept byte for byte";
        {
            auto db = open_db(path, "", false);
            auto rs = db->open_table("Computers");
            Field& f = rs->field("FTPFieldMonitor");
            EXPECT_EQ(f.property("ColumnWidth"), Value(std::int32_t{1500}));
            EXPECT_EQ(f.property("Description"), Value(std::string("d")));
            EXPECT_EQ(f.property_count(), Field::kBuiltinProperties + 2);
            f.set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        }
        std::string after = read_bytes(path);
        std::string expected = bytes;
        const std::string zero = access_record(0);
        expected.replace(at, zero.size(), zero);
        // The expected file is the spliced one with access_record(0) put at the same offset, so
        // any other changed byte fails the test.
        EXPECT_EQ(after, expected) << "only the two bytes of the width change";
        auto db = open_db(path);
        auto rs = db->open_table("Computers");
        EXPECT_EQ(rs->field("FTPFieldMonitor").property("ColumnWidth"), Value(std::int32_t{0}));
        EXPECT_EQ(rs->field("FTPFieldMonitor").property("Description"), Value(std::string("d")));
    }
}

// The older form stores in the column's name header the length of everything to the end of the
// record; the parser takes it, and serializing writes the 36-byte form.
TEST(AccessPropertyRecord, TheFormOlderBuildsWroteIsReadAndMendedByTheNextWrite) {
    // Older builds put the whole block's length in the name header, which
    // Access reads as a block without properties.
    std::string access = access_record(1500);
    std::string old = access;
    // Finds the column chunk by its type 1 followed by a 36-byte name-header length; rfind takes
    // the last match, which is the column chunk.
    std::size_t col_chunk = access.rfind(le16(1) + le32(6 + 30));
    ASSERT_NE(col_chunk, std::string::npos);
    // Skips the 2-byte chunk type to reach the 4-byte name-header length.
    std::size_t header = col_chunk + 2;
    // The column block is last, so rest covers from the header to the end of the record.
    std::size_t rest = access.size() - header;
    old.replace(header, 4, le32(rest));
    auto parsed = jet::parse_properties(old);
    ASSERT_TRUE(parsed.has_value());
    // The table block and the column block are both still found, and the column keeps both of its
    // properties.
    ASSERT_EQ(parsed->blocks.size(), 2u);
    EXPECT_EQ(parsed->blocks[1].properties.size(), 2u);
    EXPECT_EQ(jet::serialize_properties(*parsed), access);
    std::string bad = access;
    // 7 matches neither 36 nor rest, so parsing returns an empty optional instead of guessing.
    bad.replace(header, 4, le32(7));  // neither form
    EXPECT_FALSE(jet::parse_properties(bad).has_value());
}

// ---- writes only when nothing else may be using the file --------------------------------

// A lock held through another open file description, as Samba or another
// program would hold Jet's ranges.
struct HeldLock {
    int fd;
    // Locks through its own open file description, so the lock conflicts with locks the engine
    // takes on its descriptors even within this process.
    HeldLock(const std::string& path, off_t start, off_t len) {
        fd = ::open(path.c_str(), O_RDWR);
        struct flock l {};
        l.l_type = F_WRLCK;
        l.l_whence = SEEK_SET;
        l.l_start = start;
        l.l_len = len;
        // A failed open or lock is reported as a test failure, but the object is still built.
        if (fd < 0 || ::fcntl(fd, F_OFD_SETLK, &l) != 0)
            ADD_FAILURE() << "could not take the test lock";
    }
    // Closing the descriptor drops the lock.
    ~HeldLock() { ::close(fd); }
};

// Returns true while any fcntl lock, from offset 0 to the end and beyond, or any flock lock is
// held on the file.
bool any_lock_on(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    ::fcntl(fd, F_OFD_GETLK, &l);
    // A non-blocking exclusive flock succeeds only when no other descriptor holds one; closing the
    // descriptor below releases it.
    bool exclusive_free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return l.l_type != F_UNLCK || !exclusive_free;
}

// Each busy state makes the property write refuse with a reason in the message; afterwards the
// file is unchanged and the writer has left no lock.
TEST(PropertyWriteSafety, ABusyFileIsNotWrittenAndNoLockIsLeft) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    const std::string before = read_bytes(path);
    struct Case {
        const char* name;
        // busy returns a shared_ptr whose lifetime keeps the file busy; dropping it ends that
        // state.
        std::function<std::shared_ptr<void>()> busy;
        const char* why;
    } cases[] = {
        {"lock file beside",
         [&] {
             // Replaces the path's last three characters ("mdb") with "ldb", the lock file kept
             // beside the database.
             write_bytes(path.substr(0, path.size() - 3) + "ldb", "CAJA1 Admin ");
             // A shared_ptr holding null with a deleter still runs the deleter when released,
             // which removes the lock file.
             return std::shared_ptr<void>(nullptr, [&](void*) {
                 ::unlink((path.substr(0, path.size() - 3) + "ldb").c_str());
             });
         },
         "lock file"},
        {"Jet page lock far beyond the end",
         [&] { return std::make_shared<HeldLock>(path, 0x10000000 + 5, 1); }, "byte-range"},
        {"read lock inside the file", [&] { return std::make_shared<HeldLock>(path, 200, 1); },
         "byte-range"},
        {"another reader", [&] { return std::shared_ptr<Database>(open_db(path, "pw")); },
         "open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The busy state is set up before the writer opens and lasts until the end of this
            // scope.
            auto busy = c.busy();
            auto db = open_db(path, "pw", false);
            auto rs = db->open_table("ConAncho");
            Error e = error_of([&] {
                rs->field("FTPFieldMonitor")
                    .set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
            });
            EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported);
            EXPECT_THAT(e.description(), HasSubstr(c.why));
            EXPECT_THAT(e.description(), HasSubstr(path));
        }
        // Checked once everything in the case is released: no byte was written and no lock was
        // left.
        EXPECT_EQ(read_bytes(path), before);
        EXPECT_FALSE(any_lock_on(path));
    }
    // Free again: the write goes through, and the exclusive claim is given back.
    auto db = open_db(path, "pw", false);
    auto rs = db->open_table("ConAncho");
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_NE(read_bytes(path), before);
    // A reader opening beside the writer after the write shows that the writer gave back its
    // exclusive claim.
    EXPECT_NO_THROW(open_db(path, "pw")) << "readers may open it beside the writer again";
}

// Each case would need the stored property record to grow, which is refused with the table in the
// message and no byte written.
TEST(PropertyWriteSafety, ARecordThatWouldGrowIsNotWritten) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    const std::string before = read_bytes(path);
    struct Case {
        const char* table;
        const char* field;
    } cases[] = {
        {"SinPropiedades", "FTPFieldMonitor"},  // no record at all
        {"ConDescripcion", "FTPFieldMonitor"},  // a new column block
        {"EnLinea", "FTPFieldMonitor"},         // a new property in the block
        {"ConAncho", "CompuNAME"},
    };
    auto db = open_db(path, "pw", false);
    for (const auto& c : cases) {
        auto rs = db->open_table(c.table);
        Error e = error_of([&] {
            rs->field(c.field).set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        });
        EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported) << c.table;
        EXPECT_THAT(e.description(), HasSubstr(c.table));
    }
    EXPECT_EQ(read_bytes(path), before);
}

// ---- damaged files --------------------------------------------------------------------

struct PageInfo {
    // Page index in the file.
    std::uint32_t number;
    // The page's first byte, compared with jet::kPageData.
    std::uint8_t type;
    // The 32-bit value at offset 4, used as the owning table-definition page of a data page.
    std::uint32_t owner;
};

std::vector<PageInfo> pages_of(const std::string& bytes) {
    std::vector<PageInfo> out;
    // A trailing partial page is included as well.
    for (std::size_t p = 0; p * jet::kJet4PageSize < bytes.size(); ++p) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data()) + p * jet::kJet4PageSize;
        out.push_back({static_cast<std::uint32_t>(p), b[0], jet::get32(b + 4)});
    }
    return out;
}

// Data pages of user tables (not the catalog's, not long values).
std::vector<PageInfo> user_data_pages(const std::string& bytes) {
    std::vector<PageInfo> out;
    for (const auto& p : pages_of(bytes)) {
        // Drops pages owned by page 2 (the catalog), those carrying the long-value owner marker
        // and those whose owner lies past the end of the file.
        if (p.type == jet::kPageData && p.owner != 2 && p.owner != 0x4C41564Cu &&
            p.owner < bytes.size() / jet::kJet4PageSize)
            out.push_back(p);
    }
    return out;
}

void put_page32(std::string& bytes, std::size_t page, std::size_t offset, std::uint32_t v) {
    jet::put32(reinterpret_cast<std::uint8_t*>(bytes.data()) + page * jet::kJet4PageSize + offset, v);
}

// Every table read whole; the first error, if any.
std::optional<Error> read_everything(const std::string& path, const std::string& pwd) {
    // The first Error ends the read and is returned; any other exception propagates to the test.
    try {
        auto db = open_db(path, pwd);
        for (const auto& t : mdb_table_names(*db)) {
            auto rs = db->open_table(t);
            for (; !rs->eof(); rs->move_next()) {
                for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
            }
        }
    } catch (const Error& e) {
        return e;
    }
    return std::nullopt;
}

TEST(DamagedDatabase, PagesThatAreNotWhatTheUsageMapSaysGive3049) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    const std::string good = read_bytes(path);
    // The undamaged file must read cleanly, so any error below comes from the damage.
    ASSERT_FALSE(read_everything(path, "pw").has_value());
    const auto data = user_data_pages(good);
    ASSERT_GE(data.size(), 2u);
    // Keeps the last owner seen that differs from data[0]'s, giving a second table to reassign a
    // page to.
    std::uint32_t other_owner = 0;
    for (const auto& p : data) {
        if (p.owner != data[0].owner)
            other_owner = p.owner;
    }
    ASSERT_NE(other_owner, 0u) << "the fixture needs two tables with rows";
    const std::uint32_t tdef = data[0].owner;
    // The last data page owned by page 2 is taken as the catalog page.
    std::uint32_t catalog_page = 0;
    for (const auto& p : pages_of(good)) {
        if (p.type == jet::kPageData && p.owner == 2)
            catalog_page = p.number;
    }
    ASSERT_NE(catalog_page, 0u);
    // The highest-numbered user data page; cutting the file to last_data pages removes it and
    // everything after.
    const std::size_t last_data =
        std::max_element(data.begin(), data.end(), [](auto& a, auto& b) {
            return a.number < b.number;
        })->number;

    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
    } cases[] = {
        {"zeroed data page",
         [&](std::string& b) {
             // Zeroes the whole first user data page, type byte included.
             std::fill_n(b.begin() + static_cast<long>(data[0].number * jet::kJet4PageSize),
                         jet::kJet4PageSize, '\0');
         }},
        {"page owned by another table",
         [&](std::string& b) { put_page32(b, data[0].number, 4, other_owner); }},
        {"usage map pointing past the end",
         [&](std::string& b) {
             // Jet 4 table definition: the usage map's row at 55, an inline map
             // starts with its type byte and its first page.
             const auto* t = reinterpret_cast<const std::uint8_t*>(b.data()) +
                             tdef * jet::kJet4PageSize;
             // The 32-bit value packs a page and a row: for example 0x00000A03 gives page 10, row
             // 3.
             std::uint32_t pg_row = jet::get32(t + 55);
             std::size_t page = pg_row >> 8, row = pg_row & 0xff;
             const auto* m = reinterpret_cast<const std::uint8_t*>(b.data()) +
                             page * jet::kJet4PageSize;
             // Row offsets start at 14, two bytes per row; the mask drops the flag bits.
             std::size_t start = jet::get16(m + 14 + 2 * row) & jet::kRowOffsetMask;
             ASSERT_EQ(m[start], 0) << "an inline map";
             // Writes a first page far past the end of the file into the inline map, just after
             // its type byte.
             put_page32(b, page, start + 1, 0x00fffff0u);
         }},
        {"file cut short", [&](std::string& b) { b.resize(last_data * jet::kJet4PageSize); }},
        {"catalog page with a flipped type", [&](std::string& b) {
             b[catalog_page * jet::kJet4PageSize] = static_cast<char>(0xFE);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = good;
        c.damage(bad);
        write_bytes(path, bad);
        auto e = read_everything(path, "pw");
        // Every damaged case must end in an error; a clean read means that damaged data was taken
        // as whole.
        ASSERT_TRUE(e.has_value()) << "a damaged table read as if whole";
        EXPECT_EQ(e->number(), dberr::kCorrupt) << e->description();
        EXPECT_THAT(e->description(), HasSubstr(path));
    }
}

// The rows libmdb's own row fetch yields for a table: the walk the engine
// must match (it walks the pages itself to crack each row once).
std::size_t libmdb_rows(const std::string& path, const std::string& table) {
    // SIZE_MAX signals that libmdb could not open the file or find the table.
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb)
        return SIZE_MAX;
    std::size_t n = 0;
    if (MdbTableDef* t =
            mdb_read_table_by_name(mdb, const_cast<gchar*>(table.c_str()), MDB_TABLE)) {
        // Columns are read and the table rewound before rows are fetched.
        mdb_read_columns(t);
        mdb_rewind_table(t);
        while (mdb_fetch_row(t)) ++n;
        mdb_free_tabledef(t);
    } else {
        n = SIZE_MAX;
    }
    // The handle is closed on both paths after the table definition is freed.
    mdb_close(mdb);
    return n;
}

TEST(DamagedDatabase, RowsMarkedDeletedAreSkippedWhereverTheyAre) {
    TempDir dir;
    json rows = json::array();
    // Each row carries 60 x's, so 400 rows spread over at least three pages.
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
    // Sets kRowDeleted in the row's offset entry and leaves the row bytes in place.
    auto mark = [&](std::size_t page, std::size_t row) {
        std::uint8_t* at = b + page * jet::kJet4PageSize + 14 + 2 * row;
        jet::put16(at, static_cast<std::uint16_t>(jet::get16(at) | jet::kRowDeleted));
    };
    // The first row of the first page, one in the middle, the last of the last page.
    std::size_t first = rows_on(data.front().number), middle = rows_on(data[1].number);
    mark(data.front().number, 0);
    mark(data[1].number, middle / 2);
    mark(data.back().number, rows_on(data.back().number) - 1u);
    // The middle row's overall index is first + middle/2: with 40 rows on page one and 41 on page
    // two, row 60 is gone.
    std::set<int> gone = {0, static_cast<int>(first + middle / 2), 399};
    // Access counts the rows left.
    std::uint8_t* count = b + data.front().owner * jet::kJet4PageSize + 16;
    // The stored row count at offset 16 of the table definition drops by three, so the count
    // agrees and no warning is expected.
    jet::put32(count, jet::get32(count) - 3);
    write_bytes(path, bytes);

    auto db = open_db(path);
    auto rs = db->open_table("Grande");
    // An empty warning shows that the stored and counted rows agree.
    EXPECT_EQ(rs->read_warning(), "");
    EXPECT_EQ(rs->record_count(), 397);
    // libmdb's own fetch also skips the three marked rows.
    EXPECT_EQ(libmdb_rows(path, "Grande"), 397u);
    std::vector<std::string> want, got;
    for (int i = 0; i < 400; ++i) {
        if (!gone.count(i))
            want.push_back("fila " + std::to_string(i) + std::string(60, 'x'));
    }
    for (; !rs->eof(); rs->move_next()) {
        const Value v = rs->field(1).value();
        const auto* text = std::get_if<std::string>(&v);
        // A non-text value is recorded as a marker so that it shows up in the comparison.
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
    // Offset 16 of the table definition holds the row count; raising it by three makes it stale.
    std::size_t rows_at = tdef * jet::kJet4PageSize + 16;  // Jet 4: the row count
    auto* p = reinterpret_cast<std::uint8_t*>(bytes.data()) + rows_at;
    std::uint32_t stored = jet::get32(p);
    jet::put32(p, stored + 3);
    write_bytes(path, bytes);
    auto db = open_db(path, "pw");
    bool warned = false;
    // Only the table whose count was changed should warn; the others are skipped.
    for (const auto& t : mdb_table_names(*db)) {
        auto rs = db->open_table(t);
        if (rs->read_warning().empty())
            continue;
        warned = true;
        // record_count reports the rows actually found, which is the original stored value.
        EXPECT_EQ(rs->record_count(), static_cast<std::int64_t>(stored));
        EXPECT_THAT(rs->read_warning(), HasSubstr(t));
        // The warning names the table and the stale count, e.g. 8 if 5 rows were stored.
        EXPECT_THAT(rs->read_warning(), HasSubstr(std::to_string(stored + 3)));
    }
    EXPECT_TRUE(warned);
}

}  // namespace
}  // namespace tktsrv

namespace tktsrv {
namespace {

// The inputs the fuzzer kept: each opens and reads, or raises an Error.
TEST(MdbDatabase, FuzzCorpusGivesDataOrErrors) {
    using namespace tktsrv::testing;
    // TKTSRV_SOURCE_DIR locates the corpus in the source tree; every input is copied to one
    // temporary path in turn.
    std::filesystem::path corpus = std::string(TKTSRV_SOURCE_DIR) + "/tests/fuzz/corpus/mdb";
    TempDir dir;
    std::string path = dir.file("input.mdb");
    int opened = 0, files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        ++files;
        std::string bytes = read_bytes(entry.path().string());
        write_bytes(path, bytes);
        std::string pwd;
        // When the header decodes, its stored password is used, so protected inputs get past the
        // password check.
        if (auto h = jet::decode_header(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                        bytes.size())) {
            pwd = h->password;
        }
        try {
            // Opening may fail only with kCorrupt or kUnrecognizedFormat.
            auto db = open_db(path, pwd);
            ++opened;
            for (const auto& t : mdb_table_names(*db)) {
                // Each table has its own try, so one damaged table does not stop the others from
                // being read.
                try {
                    auto rs = db->open_table(t);
                    for (; !rs->eof(); rs->move_next()) {
                        for (std::size_t f = 0; f < rs->field_count(); ++f) rs->field(f).value();
                    }
                    // A table read whole has the rows libmdb's own fetch gives
                    // (when libmdb's catalog reader finds it at all).
                    if (std::size_t theirs = libmdb_rows(path, t); theirs != SIZE_MAX) {
                        EXPECT_EQ(static_cast<std::size_t>(rs->record_count()), theirs)
                            << entry.path() << " " << t;
                    }
                } catch (const Error& e) {
                    // Once the file has opened, a table may fail only with kCorrupt.
                    EXPECT_EQ(e.number(), dberr::kCorrupt) << entry.path();
                }
            }
        } catch (const Error& e) {
            EXPECT_THAT(e.number(), ::testing::AnyOf(dberr::kCorrupt, dberr::kUnrecognizedFormat))
                << entry.path();
        }
    }
    // An empty corpus directory would pass without testing anything.
    EXPECT_GT(files, 0);
    EXPECT_GT(opened, 0) << "the corpus should hold some readable files";
}

}  // namespace
}  // namespace tktsrv
