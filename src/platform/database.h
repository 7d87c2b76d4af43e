// Database engine port: the reader of the suite's Access databases that the
// configuration loaders use, shaped after the DAO objects the program was
// written against (database, recordset, fields, field properties).
//
// Contract.
//  - Promises: values come back typed (Value below), text as Windows-1252
//    bytes; a recordset is positioned on its first record when it has one;
//    record_count() is exact; field names are matched without regard to case,
//    as Access does; user properties written through set_property are in the
//    file when the call returns and a later open reads them back.
//  - Raises: tktsrv::Error for every failure, with the Access engine's number
//    and description where the engine has one (see dberr), source "DAO.*".
//    Descriptions name the file and the table where that helps.
//  - Never: converts values to text, applies regional settings, writes to a
//    database opened read-only, or leaves a file half-written.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/datetime.h"

namespace tktsrv {

// Error numbers raised by database engines, with the Access engine's text.
namespace dberr {
// "No current record."
inline constexpr std::int32_t kNoCurrentRecord = 3021;
// "Could not find file '<path>'."
inline constexpr std::int32_t kFileNotFound = 3024;
// "Cannot update. Database or object is read-only."
inline constexpr std::int32_t kReadOnly = 3027;
// "Not a valid password."
inline constexpr std::int32_t kBadPassword = 3031;
// "Cannot open database '<path>'. It may not be a database ... corrupt." (+ what is wrong)
inline constexpr std::int32_t kCorrupt = 3049;
// "The Microsoft Jet database engine cannot open the file '<path>'. ..."
inline constexpr std::int32_t kCannotOpen = 3051;
// "Too few parameters. Expected 1." (a query names an unknown column)
inline constexpr std::int32_t kTooFewParameters = 3061;
// "The Microsoft Jet database engine cannot find the input table or query '<name>'. ..."
inline constexpr std::int32_t kTableNotFound = 3078;
// A query this engine does not run; the description quotes it.
inline constexpr std::int32_t kQuerySyntax = 3131;
// "Item not found in this collection."
inline constexpr std::int32_t kItemNotFound = 3265;
// "Property not found."
inline constexpr std::int32_t kPropertyNotFound = 3270;
// "Unrecognized database format '<path>'."
inline constexpr std::int32_t kUnrecognizedFormat = 3343;
// "Object invalid or no longer set."
inline constexpr std::int32_t kObjectClosed = 3420;
// Not an Access number: a property write was not done because the file's
// layout cannot take it in place or it is not safe now (another program may
// be using the file; see the adapter). The file is left untouched, so the
// caller can report this one step and go on.
inline constexpr std::int32_t kPropertyWriteUnsupported = 3999;
}  // namespace dberr

// Access field and property types; the numbers are DAO's (dbBoolean ... dbGUID).
enum class DataType : std::uint8_t {
    Boolean = 1,
    Byte = 2,
    Integer = 3,
    Long = 4,
    Currency = 5,
    Single = 6,
    Double = 7,
    Date = 8,
    Binary = 9,
    Text = 10,
    LongBinary = 11,
    Memo = 12,
    Guid = 15,
    Decimal = 16,
};

struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
// Currency is kept exact, as Access stores it: the amount times 10000.
struct Currency {
    std::int64_t ten_thousandths = 0;
    friend bool operator==(const Currency&, const Currency&) = default;
};
// OLE objects, binary and GUID values: raw bytes.
struct Binary {
    std::string bytes;
    friend bool operator==(const Binary&, const Binary&) = default;
};

// A field or property value. Byte, Integer and Long come back as int32;
// Single, Double and Decimal as double; Text and Memo as Windows-1252 bytes.
using Value =
    std::variant<Null, bool, std::int32_t, double, Currency, DateTime, std::string, Binary>;

inline bool is_null(const Value& v) {
    return std::holds_alternative<Null>(v);
}

class Field {
public:
    // DAO reports this many built-in properties for a field of a table
    // recordset; user properties (ColumnWidth, Description...) come on top.
    static constexpr std::size_t kBuiltinProperties = 20;

    virtual ~Field() = default;
    virtual const std::string& name() const = 0;  // as stored, Windows-1252
    virtual DataType type() const = 0;
    // The value in the current record; 3021 when there is none.
    virtual Value value() const = 0;
    // kBuiltinProperties plus the number of user properties of the field.
    virtual std::size_t property_count() const = 0;
    // A user property by name (any case), or nothing when the field has none.
    virtual std::optional<Value> property(std::string_view name) const = 0;
    // Sets a user property of the field in the table's definition, creating it
    // when missing, and writes it to the file at once. The value must suit the
    // type (Integer/Long/Byte: int32; Boolean: bool; Text/Memo: string...).
    // Raises 3027 on a read-only database, kPropertyWriteUnsupported when the
    // file's layout cannot take it or the write is not safe (file unchanged).
    virtual void set_property(std::string_view name, DataType type, const Value& value) = 0;
};

class Recordset {
public:
    virtual ~Recordset() = default;
    virtual std::int64_t record_count() const = 0;
    virtual void move_first() = 0;  // 3021 when there are no records
    virtual void move_next() = 0;   // 3021 when already at the end
    virtual bool eof() const = 0;
    virtual std::size_t field_count() const = 0;
    virtual Field& field(std::size_t ordinal) = 0;    // 3265 when out of range
    virtual Field& field(std::string_view name) = 0;  // any case; 3265 when missing
    virtual void close() = 0;                         // later calls raise 3420
    // What the engine noticed in reading that did not stop the read (the rows
    // read differ from the count the table's definition keeps); empty when
    // nothing did.
    virtual std::string read_warning() const { return {}; }
};

// DAO's OpenRecordset option accepted for table recordsets (dbDenyRead).
inline constexpr int kDenyRead = 2;

class Database {
public:
    virtual ~Database() = default;
    // A table-type recordset in storage order. Options: 0 or kDenyRead.
    // 3078 when the table does not exist.
    virtual std::unique_ptr<Recordset> open_table(std::string_view table, int options = 0) = 0;
    // A query recordset. Engines must support "SELECT * FROM t ORDER BY c
    // [ASC|DESC]" (numbers in numeric order, Nulls first, text without regard
    // to case); other statements raise 3131 naming the statement.
    virtual std::unique_ptr<Recordset> open_query(std::string_view sql) = 0;
    virtual void close() = 0;
};

struct OpenOptions {
    bool exclusive = false;
    bool read_only = true;
};

class DatabaseEngine {
public:
    virtual ~DatabaseEngine() = default;
    // path: the database file; connect: "MS Access;pwd=..." (the password is
    // compared exactly; a database without password takes any). Raises 3024
    // for a missing file, 3031 for a wrong password, 3343 for a file that is
    // not an Access database, 3049 for a damaged one, 3051 when the file
    // cannot be opened as asked (for example read-write on a read-only file).
    virtual std::unique_ptr<Database> open(const std::string& path, const OpenOptions& options,
                                           std::string_view connect) = 0;
};

// Helpers shared by engines.
namespace db {
// The value of "pwd=" in a connect string (key in any case), or "" when absent.
std::string connect_password(std::string_view connect);
// Access name comparison: equal without regard to case (Windows-1252 letters).
bool names_equal(std::string_view a, std::string_view b);
// Order used by ORDER BY: Null first, then numbers/dates/booleans by value,
// text without regard to case. Negative, zero or positive like strcmp.
int compare_values(const Value& a, const Value& b);

// "SELECT * FROM t ORDER BY c [ASC|DESC]" taken apart; nothing for anything else.
struct SortedSelect {
    std::string table;
    std::string order_column;
    bool descending = false;
};
std::optional<SortedSelect> parse_sorted_select(std::string_view sql);
}  // namespace db

}  // namespace tktsrv
