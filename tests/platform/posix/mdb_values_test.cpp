// Values of every column type as the libmdb engine reads them.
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

// Collects every field of the current row in column order so a whole row can be compared with one
// expected vector. Each value is read at the cursor's present position, so the caller moves the
// cursor first.
std::vector<Value> row_values(Recordset& rs) {
    std::vector<Value> out;
    for (std::size_t i = 0; i < rs.field_count(); ++i) out.push_back(rs.field(i).value());
    return out;
}

TEST(MdbDatabase, EveryColumnTypeComesBackTyped) {
    TempDir dir;
    json d = fixture("mdb_types.json");
    // A memo long enough to need a chain of long-value pages, with a character
    // outside Latin-1 so it is stored uncompressed.
    std::string long_memo;
    for (int i = 0; i < 3000; ++i) long_memo += "Ω" + std::to_string(i % 10);
    // Row index 3 of the first table is the fourth record and column 1 holds its memo. It is read
    // back only after three move_next calls.
    d["tables"][0]["rows"][3][1] = long_memo;
    auto db = open_db(make_db(dir, d));
    auto rs = db->open_table("Tipos", kDenyRead);
    ASSERT_EQ(rs->record_count(), 4);
    // Eleven columns, one for each value in the expected rows below.
    ASSERT_EQ(rs->field_count(), 11u);

    // The Binary is built with an explicit length of 3 so that its leading zero byte is kept in
    // the string. The DateTime is a leap day, 2024-02-29.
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
    // The third record holds no values. Each field's type decides whether Null or false is
    // expected.
    auto nulls = row_values(*rs);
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
    // Ω has no Windows-1252 byte, so each one reads back as "?" while the digit after it survives,
    // giving 3000 two-character pairs.
    for (int i = 0; i < 3000; ++i) expected_memo += "?" + std::to_string(i % 10);
    EXPECT_EQ(rs->field("MEMO").value(), Value(expected_memo));
    EXPECT_EQ(rs->field("fecha").value(), Value(DateTime::from_civil(1900, 1, 1)));
    rs->move_next();
    // Four records and four move_next calls leave the cursor past the last row.
    EXPECT_TRUE(rs->eof());

    EXPECT_EQ(rs->field("Moneda").type(), DataType::Currency);
    // The same column is found as "MEMO" above and "Memo" here, so field names are matched without
    // regard to case.
    EXPECT_EQ(rs->field("Memo").type(), DataType::Memo);
    EXPECT_EQ(rs->field("Objeto").type(), DataType::LongBinary);
    EXPECT_EQ(rs->field("Entero").type(), DataType::Integer);
}

}  // namespace
}  // namespace tktsrv
