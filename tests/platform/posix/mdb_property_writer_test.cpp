// Field property writes of the libmdb engine, in place in the property record.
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
#include <set>

#include "platform/mdb_test_support.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_database.h"

namespace tktsrv {
namespace {

using ::testing::HasSubstr;
using namespace tktsrv::testing;
using nlohmann::json;

// ---- field properties ------------------------------------------------------------------

TEST(MdbDatabase, ColumnWidthIsWrittenInPlaceAndReadBackByLaterOpens) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    // Each pass opens anew and reads the width the previous pass wrote.
    for (int pass = 0; pass < 2; ++pass) {  // the second load finds the widths already 0
        auto db = open_db(path, "pw", false);
        // Opening the table with kDenyRead does not block property writes on it.
        auto rs = db->open_table("ConAncho", kDenyRead);
        for (const char* name : {"FTPFieldMonitor", "MaquinaACTIVA"}) {
            rs->field(name).set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
            // Property names are looked up without regard to case.
            EXPECT_EQ(rs->field(name).property("columnwidth"), Value(std::int32_t{0}));
        }
    }
    // A fresh open with the default flag re-reads the properties from the file, not from the
    // writer's memory.
    auto db = open_db(path, "pw");
    auto rs = db->open_table("ConAncho");
    // The field name is given in a different case from the one written above.
    for (const char* name : {"FTPFieldMonitor", "MaquinaActiva"}) {
        EXPECT_EQ(rs->field(name).property("ColumnWidth"), Value(std::int32_t{0})) << name;
        // The width is the only stored property on these fields, so the count is the built-in
        // properties plus one.
        EXPECT_EQ(rs->field(name).property_count(), Field::kBuiltinProperties + 1);
    }
    // A field that has no stored width returns an empty value, not a default.
    EXPECT_FALSE(rs->field("CompuNAME").property("ColumnWidth").has_value());
    // The rows and the other tables are untouched.
    EXPECT_EQ(rs->field("CompuNAME").value(), Value(std::string("Monitor")));
    // Every table still opens after the in-place writes.
    for (const auto& t : mdb_table_names(*db)) EXPECT_NO_THROW(db->open_table(t)) << t;
}

// The fixture already stores a width here, so writing 0 replaces the value bytes without adding to
// the record.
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
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});

    // IN_NONBLOCK makes read return -1 once the queue is empty instead of waiting, so the lambda
    // can drain all queued events and report whether there were any.
    int watch = ::inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    // Watching starts after the first write, so only the later writes are observed.
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_MODIFY), 0);
    auto modified = [&] {
        char buf[4096];
        bool any = false;
        while (::read(watch, buf, sizeof buf) > 0) any = true;
        return any;
    };
    // The value equals the stored 0, so no IN_MODIFY event may appear.
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_FALSE(modified());
    // A different value must reach the file.
    rs->field("FTPFieldMonitor").set_property("ColumnWidth", DataType::Integer, std::int32_t{7});
    EXPECT_TRUE(modified()) << "a new value is written";
    ::close(watch);
    // The same Field object reports the new value.
    EXPECT_EQ(rs->field("FTPFieldMonitor").property("ColumnWidth"), Value(std::int32_t{7}));
}

TEST(MdbDatabase, PropertyWritesThatCannotBeDoneLeaveTheFileAlone) {
    TempDir dir;
    std::string path = make_db(dir, fixture("mdb_computers.json"));
    std::string before = read_bytes(path);
    {
        // A read-only open rejects the write with kReadOnly before any other check.
        auto db = open_db(path, "pw", true);
        auto rs = db->open_table("ConAncho");
        Error e = error_of([&] {
            rs->field("CompuNAME").set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        });
        EXPECT_EQ(e.number(), dberr::kReadOnly);
    }
    {
        auto db = open_db(path, "pw", false);
        auto rs = db->open_table("ConAncho");
        // A record that would need a chain of pages.
        Error e = error_of([&] {
            // The new record would not fit on one page, so the write is refused and the error
            // names the table and the path.
            rs->field("CompuNAME")
                .set_property("Description", DataType::Memo, std::string(2500, 'd'));
        });
        EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported);
        EXPECT_THAT(e.description(), HasSubstr("ConAncho"));
        EXPECT_THAT(e.description(), HasSubstr(path));
        // Integer is 16-bit, and 40000 is above its maximum of 32767, so the value is rejected as
        // overflow before anything is written.
        EXPECT_EQ(error_of([&] {
                      rs->field("CompuNAME")
                          .set_property("ColumnWidth", DataType::Integer, std::int32_t{40000});
                  }).number(),
                  err::kOverflow);
    }
    // None of the failed writes changed a byte of the file.
    EXPECT_EQ(read_bytes(path), before);
}

// ---- property records as Access lays them out -------------------------------------------

std::string le16(std::uint16_t v) {
    // Little-endian: the low byte comes first. For example, 1500 (0x05DC) becomes DC 05.
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
// Keeps only the low four bytes of v, low byte first.
std::string le32(std::size_t v) {
    std::string s;
    // Each pass shifts a further 8 bits and masks one byte.
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return s;
}
// Widens each ASCII character with a zero high byte. For example, "d" becomes the two bytes 'd',
// 0.
std::string utf16(std::string_view ascii) {
    std::string s;
    // Only ASCII input gives correct UTF-16 here; bytes above 0x7F are not converted.
    for (char c : ascii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

// By hand: the name list, a table block whose name header is 6 bytes (no
// name), and a column block whose name header counts itself and the name only.
std::string access_record(std::int16_t width) {
    // Each name is preceded by its byte length: 22 is 11 characters times 2 bytes. ColumnWidth is
    // name 0 and Description is name 1.
    std::string names = le16(22) + utf16("ColumnWidth") + le16(22) + utf16("Description");
    // A chunk's length counts its own 4-byte length and 2-byte type as well as its body. Type 0x80
    // marks the name list.
    std::string name_chunk = le32(6 + names.size()) + le16(0x80) + names;
    // A property entry is its total length (an 8-byte header plus a 10-byte value), a zero byte,
    // the data type, name index 1 and the value length. The value is "Tabla" in 10 UTF-16 bytes.
    std::string table_props =
        le16(8 + 10) + '\0' + static_cast<char>(jet::kText) + le16(1) + le16(10) + utf16("Tabla");
    // The name header of the table block is 6 bytes: a length of 6 and a name length of 0.
    std::string table_body = le32(6) + le16(0) + table_props;
    // The chunk length is 6 for the chunk header plus the body.
    std::string table_chunk = le32(6 + table_body.size()) + le16(0) + table_body;
    std::string col = utf16("FTPFieldMonitor");
    // Two 10-byte entries: ColumnWidth, with name index 0 and the width as 2 bytes, and
    // Description, with name index 1 and "d" as 2 bytes.
    std::string col_props = le16(8 + 2) + '\0' + static_cast<char>(jet::kInt) + le16(0) + le16(2) +
                            le16(static_cast<std::uint16_t>(width)) + le16(8 + 2) + '\0' +
                            static_cast<char>(jet::kText) + le16(1) + le16(2) + utf16("d");
    // "FTPFieldMonitor" is 15 characters, which makes 30 bytes, so the name header length is 36.
    // The block body is 36 + 20 = 56 bytes.
    std::string col_body =
        le32(6 + col.size()) + le16(static_cast<std::uint16_t>(col.size())) + col + col_props;
    std::string col_chunk = le32(6 + col_body.size()) + le16(1) + col_body;
    // The record begins with the four-byte signature that the test below searches for.
    return std::string("MR2\0", 4) + name_chunk + table_chunk + col_chunk;
}

// One table whose property record holds what access_record holds.
json one_table_with_properties(const char* storage) {
    // The values here match access_record(1500) exactly, so both records have the same size and
    // one can replace the other in place.
    json name{{"name", "CompuNAME"}, {"type", "text"}, {"size", 30}};
    json width{{"name", "FTPFieldMonitor"}, {"type", "text"}, {"size", 10}};
    width["properties"] = json::object();
    width["properties"]["ColumnWidth"] = 1500;
    width["properties"]["Description"] = "d";
    json table = json::object();
    table["name"] = "Computers";
    // Selects how make_db stores the property record; the test runs both "inline" and "page".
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
        // Same size, so no other offset in the file moves.
        bytes.replace(at, ours.size(), ours);
        write_bytes(path, bytes);

        auto parsed = jet::parse_properties(ours);
        ASSERT_TRUE(parsed.has_value());
        // Parsing and then serializing must give back the Access bytes unchanged.
        EXPECT_EQ(jet::serialize_properties(*parsed), ours) << "kept byte for byte";
        {
            // The database built here has no password, so the empty one opens it.
            auto db = open_db(path, "", false);
            auto rs = db->open_table("Computers");
            Field& f = rs->field("FTPFieldMonitor");
            EXPECT_EQ(f.property("ColumnWidth"), Value(std::int32_t{1500}));
            EXPECT_EQ(f.property("Description"), Value(std::string("d")));
            // Two stored properties: the width and the description.
            EXPECT_EQ(f.property_count(), Field::kBuiltinProperties + 2);
            f.set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        }
        std::string after = read_bytes(path);
        std::string expected = bytes;
        const std::string zero = access_record(0);
        expected.replace(at, zero.size(), zero);
        // 1500 is stored as DC 05 and 0 as 00 00. These two bytes are the only difference between
        // the two records, and every other byte of the file must match.
        EXPECT_EQ(after, expected) << "only the two bytes of the width change";
        auto db = open_db(path);
        auto rs = db->open_table("Computers");
        EXPECT_EQ(rs->field("FTPFieldMonitor").property("ColumnWidth"), Value(std::int32_t{0}));
        EXPECT_EQ(rs->field("FTPFieldMonitor").property("Description"), Value(std::string("d")));
    }
}

// The older form is accepted as input, and serializing it produces the Access form.
TEST(AccessPropertyRecord, TheFormOlderBuildsWroteIsReadAndMendedByTheNextWrite) {
    // Older builds put the whole block's length in the name header, which
    // Access reads as a block without properties.
    std::string access = access_record(1500);
    std::string old = access;
    // Finds the column chunk's type (1) followed by the name header length 36. Two bytes further
    // on is where that header's length begins.
    std::size_t col_chunk = access.rfind(le16(1) + le32(6 + 30));
    ASSERT_NE(col_chunk, std::string::npos);
    std::size_t header = col_chunk + 2;
    // The number of bytes from the name header to the end of the record, which is the whole
    // 56-byte column body. An older build would have put this in the header.
    std::size_t rest = access.size() - header;
    old.replace(header, 4, le32(rest));
    auto parsed = jet::parse_properties(old);
    ASSERT_TRUE(parsed.has_value());
    // A table block and a column block, with the column keeping both of its properties.
    ASSERT_EQ(parsed->blocks.size(), 2u);
    EXPECT_EQ(parsed->blocks[1].properties.size(), 2u);
    EXPECT_EQ(jet::serialize_properties(*parsed), access);
    std::string bad = access;
    // 7 matches neither 36 nor 56, so the parser rejects the record as a whole.
    bad.replace(header, 4, le32(7));  // neither form
    EXPECT_FALSE(jet::parse_properties(bad).has_value());
}

// None of these writes fits the existing bytes. Either there is no record, no block for the
// column, or no entry for the property, so each write would have to make the record longer.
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
    // One writable open serves all cases, and each refusal leaves it usable for the next case.
    auto db = open_db(path, "pw", false);
    for (const auto& c : cases) {
        auto rs = db->open_table(c.table);
        Error e = error_of([&] {
            rs->field(c.field).set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        });
        EXPECT_EQ(e.number(), dberr::kPropertyWriteUnsupported) << c.table;
        EXPECT_THAT(e.description(), HasSubstr(c.table));
    }
    // After every refusal, the file is unchanged.
    EXPECT_EQ(read_bytes(path), before);
}

}  // namespace
}  // namespace tktsrv
