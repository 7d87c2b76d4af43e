// POSIX: facts of the Jet 3 / Jet 4 file format shared by the libmdb adapter
// and the .mdb writer tool (header obfuscation, text, rows, pages, property
// blobs). Everything here works on bytes in memory and checks its bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cp1252.h"

namespace tktsrv::jet {

inline constexpr std::size_t kJet3PageSize = 2048;
inline constexpr std::size_t kJet4PageSize = 4096;
inline constexpr std::uint32_t kVersionJet3 = 0;
inline constexpr std::uint32_t kVersionJet4 = 1;

inline constexpr std::uint8_t kPageData = 0x01;
inline constexpr std::uint8_t kPageTableDef = 0x02;

// Column type codes as stored in table definitions.
enum ColType : std::uint8_t {
    kBool = 0x01,
    kByte = 0x02,
    kInt = 0x03,
    kLong = 0x04,
    kMoney = 0x05,
    kFloat = 0x06,
    kDouble = 0x07,
    kDateTime = 0x08,
    kBinary = 0x09,
    kText = 0x0a,
    kOle = 0x0b,
    kMemo = 0x0c,
    kGuid = 0x0f,
    kNumeric = 0x10,
};

// Row offsets on data pages carry two flags above the 13-bit offset.
inline constexpr std::uint16_t kRowOffsetMask = 0x1fff;
inline constexpr std::uint16_t kRowDeleted = 0x4000;
inline constexpr std::uint16_t kRowLookup = 0x8000;

// Long value (memo/OLE) reference: 12 bytes in the row.
inline constexpr std::size_t kLongValueHeader = 12;
inline constexpr std::uint32_t kLvInline = 0x80000000u;
inline constexpr std::uint32_t kLvSinglePage = 0x40000000u;

inline std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
double get_double(const std::uint8_t* p);
void put_double(std::uint8_t* p, double v);

// ---- header page ---------------------------------------------------------

struct Header {
    std::uint32_t version = kVersionJet4;
    std::size_t page_size = kJet4PageSize;
    std::uint16_t code_page = 0;
    std::uint32_t db_key = 0;  // non-zero: the pages are encoded
    double created = 0.0;      // Jet 4 only
    std::string password;      // Windows-1252, empty when none
};

// Reads the header page (at least 0x98 bytes). Nothing when the bytes are not
// a Jet 3 / Jet 4 header.
std::optional<Header> decode_header(const std::uint8_t* page, std::size_t size);
// Fills a fresh Jet 4 header page (kJet4PageSize bytes).
void encode_jet4_header(std::uint8_t* page, std::u16string_view password, double created);

// ---- text ----------------------------------------------------------------

// Text in a database is stored text: the five bytes Windows-1252 leaves
// undefined round-trip; characters it cannot hold become '?'.
inline std::u16string cp1252_to_utf16(std::string_view s) {
    return cp1252::to_utf16(s, cp1252::Undefined::kRoundTrip);
}
inline std::string utf16_to_cp1252(std::u16string_view s) {
    return cp1252::from_utf16(s, cp1252::Undefined::kRoundTrip);
}
inline std::string utf8_to_cp1252(std::string_view s) {
    return cp1252::from_utf8(s, cp1252::Undefined::kRoundTrip);
}
using cp1252::utf16_to_utf8;
using cp1252::utf8_to_utf16;

// Jet 4 text: UTF-16LE, or the compressed form (FF FE, then runs of one byte
// per character switched by 00 bytes).
std::u16string decode_jet4_text(const std::uint8_t* p, std::size_t n);
// The same text as stored text (utf16_to_cp1252 of the above), without the
// detour through UTF-16 for the usual compressed text of plain characters.
std::string decode_jet4_text_cp1252(const std::uint8_t* p, std::size_t n);
std::string encode_jet4_text(std::u16string_view s, bool allow_compression);

// ---- rows (Jet 4) --------------------------------------------------------

struct ColumnLayout {
    std::uint8_t type = 0;
    bool fixed = false;
    std::uint16_t col_num = 0;       // bit in the null mask
    std::uint16_t var_index = 0;     // variable columns only
    std::uint16_t fixed_offset = 0;  // fixed columns only, from the end of the column count
    std::uint16_t fixed_size = 0;    // fixed columns only (0 for booleans)
};

struct Cell {
    bool bit = false;  // null-mask bit: set when not Null; a boolean's value
    std::string data;  // fixed: exactly fixed_size bytes (or empty for Null); variable: bytes
};

// Builds a row; the offset table sits at the end, padding (zeros) goes before
// it when min_size asks for a longer row. Nothing when the row cannot be
// represented (offsets beyond 16 bits).
std::optional<std::string> encode_row4(const std::vector<ColumnLayout>& columns,
                                       const std::vector<Cell>& cells, std::size_t min_size = 0);

// Splits a stored row back into cells (same layout). Nothing when the row is
// not consistent with the layout.
std::optional<std::vector<Cell>> decode_row4(const std::vector<ColumnLayout>& columns,
                                             std::string_view row);

// ---- data pages (Jet 4) ----------------------------------------------------

inline constexpr std::size_t kDataPageHeader4 = 14;  // row offsets start here

// Rows of a data page, [start, end) inside the page, flags kept.
struct RowSpan {
    std::uint16_t raw_offset = 0;
    std::size_t start = 0;
    std::size_t end = 0;
};
// Nothing when the page's row table is inconsistent.
std::optional<std::vector<RowSpan>> page_rows(const std::uint8_t* page, std::size_t page_size,
                                              std::size_t row_count_offset);

class DataPageBuilder {
public:
    // owner: the table definition page; lval: a long value page ("LVAL").
    DataPageBuilder(std::uint32_t owner, bool lval);
    std::size_t free_space() const;
    bool fits(std::size_t row_size) const { return row_size + 2 <= free_space(); }
    // Returns the row number.
    std::size_t add(std::string_view row);
    std::size_t row_count() const { return rows_; }
    const std::vector<std::uint8_t>& page() const { return page_; }

private:
    std::vector<std::uint8_t> page_;
    std::size_t rows_ = 0;
    std::size_t low_ = kJet4PageSize;  // start of the lowest row
};

// Replaces row `index` of a Jet 4 data page with new bytes, moving the rows
// below it when it grows. False when the page has no room (page unchanged).
bool replace_row(std::vector<std::uint8_t>& page, std::size_t index, std::string_view row);

// ---- property blobs (LvProp) -----------------------------------------------

struct Property {
    std::uint8_t ddl = 0;
    std::uint8_t type = 0;  // column type code
    std::u16string name;
    std::string value;  // stored bytes
};

struct PropertyBlock {
    std::uint16_t kind = 0;  // 0: the object itself, 1: a column
    std::u16string name;
    std::vector<Property> properties;
    // The block's bytes as read (length and type included). Written back as
    // they are while not empty; clear it when the block is changed.
    std::string raw;
};

struct PropertyBlob {
    bool jet4 = true;  // "MR2" (Jet 4) or "KKD" (Jet 3)
    // The name list as read; new names only ever go at its end, so the
    // indexes in blocks kept as read stay right.
    std::vector<std::u16string> names;
    std::string raw_names;  // the name-list chunk as read; empty when none
    std::vector<PropertyBlock> blocks;
};

// Strict parse; nothing when the blob is malformed or of an unknown kind.
// The name list must come first. A value block is its 4-byte length, its
// 2-byte type, a name header (4-byte header length counting only the header:
// 4 + 2 + the name's bytes; then the name's 2-byte length and the name) and
// the properties. Blocks whose header length covers the whole block (the
// form older builds of this program wrote, which Access reads as having no
// properties) are read all the same and come back with `raw` empty, so the
// next write puts them in Access's form.
std::optional<PropertyBlob> parse_properties(std::string_view blob);
// Jet 4 form ("MR2"). Blocks that still have their `raw` bytes, and the name
// list when no name was added, are written back byte for byte.
std::string serialize_properties(const PropertyBlob& blob);

// ---- RC4 (header obfuscation, encoded pages) ---------------------------------

void rc4(const std::uint8_t* key, std::size_t key_size, std::uint8_t* data, std::size_t n);

// ---- dates -------------------------------------------------------------------

// Access stores dates as days from 1899-12-30; before that day the fraction
// still counts forwards from midnight.
double seconds_to_serial(std::int64_t seconds);

}  // namespace tktsrv::jet
