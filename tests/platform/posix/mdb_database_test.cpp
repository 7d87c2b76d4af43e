// The libmdb engine's databases: tables and sorted queries by name.
#include "platform/posix/mdb_database.h"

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

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// The error number and a description quoting the table name both identify a missing table. Field
// lookup by name ignores case and returns the stored spelling.
TEST(MdbDatabase, MissingTableAndFieldRaiseTheEngineErrors) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    Error table = error_of([&] { db->open_table("Computers", kDenyRead); });
    EXPECT_EQ(table.number(), dberr::kTableNotFound);
    EXPECT_THAT(table.description(), HasSubstr("'Computers'"));

    auto rs = db->open_table("companynames");
    EXPECT_EQ(rs->field("FISCALID").name(), "FiscalID");
    // A name with no field and an index with no field give the same item-not-found number and the
    // same fixed text.
    for (auto f : {std::function<void()>([&] { rs->field("NoSuchField"); }),
                   std::function<void()>([&] { rs->field(8); })}) {
        Error e = error_of(f);
        EXPECT_EQ(e.number(), dberr::kItemNotFound);
        EXPECT_EQ(e.description(), "Item not found in this collection.");
    }
}

TEST(MdbDatabase, CompaniesQuerySortsNumerically) {
    TempDir dir;
    auto db = open_db(make_db(dir, fixture("mdb_companies.json")), "Clave-123");
    // Collects the sort key of each record in recordset order, walking from move_first until eof.
    auto order = [&](const std::string& sql) {
        auto rs = db->open_query(sql);
        std::vector<Value> keys;
        for (rs->move_first(); !rs->eof(); rs->move_next()) {
            keys.push_back(rs->field("CompanyRecordNUM").value());
        }
        return keys;
    };
    using V = std::vector<Value>;
    // Null sorts before every number when ascending and after them when descending. The keys
    // compare as integers, so 10 follows 3; a text ordering would put "10" before "2".
    EXPECT_EQ(order("SELECT * FROM CompanyNames ORDER BY CompanyRecordNUM ASC"),
              (V{Null{}, std::int32_t{2}, std::int32_t{3}, std::int32_t{10}, std::int32_t{33}}));
    // The parser accepts lowercase keywords, a bracketed table name, doubled spaces, a newline, a
    // trailing semicolon and a sort column written in another case.
    EXPECT_EQ(order("select *  from [CompanyNames]\norder by companyrecordnum desc;"),
              (V{std::int32_t{33}, std::int32_t{10}, std::int32_t{3}, std::int32_t{2}, Null{}}));
    // Text sorts without regard to case.
    auto rs = db->open_query("SELECT * FROM CompanyNames ORDER BY CompanyName");
    // The query is already on its first record without a move_first call.
    EXPECT_EQ(rs->field("CompanyName").value(), Value(std::string("Diez S.A.")));

    // Only the "SELECT * FROM table ORDER BY column" form is accepted. A column list, a WHERE
    // clause or another statement is a syntax error, and its description quotes the whole SQL.
    for (const char* sql : {"SELECT CompanyName FROM CompanyNames ORDER BY CompanyRecordNUM",
                            "SELECT * FROM CompanyNames WHERE 1 ORDER BY CompanyRecordNUM",
                            "DELETE FROM CompanyNames"}) {
        Error e = error_of([&] { db->open_query(sql); });
        EXPECT_EQ(e.number(), dberr::kQuerySyntax) << sql;
        EXPECT_THAT(e.description(), HasSubstr(sql));
    }
    // An unknown sort column is reported as too few parameters, not item-not-found. An unknown
    // table in a query still gives table-not-found.
    EXPECT_EQ(
        error_of([&] { db->open_query("SELECT * FROM CompanyNames ORDER BY Nope"); }).number(),
        dberr::kTooFewParameters);
    EXPECT_EQ(error_of([&] { db->open_query("SELECT * FROM Nope ORDER BY Id"); }).number(),
              dberr::kTableNotFound);
}

}  // namespace
}  // namespace tktsrv
