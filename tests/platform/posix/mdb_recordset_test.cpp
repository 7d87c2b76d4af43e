// Recordsets of the libmdb engine: the current record and closed objects.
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

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// The empty table has no records and is at eof at once, yet its field metadata is still there.
// Moving and reading a value both raise no-current-record.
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

// A closed recordset refuses even eof. Closing the database also closes the recordsets opened from
// it and refuses any new open.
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

}  // namespace
}  // namespace tktsrv
