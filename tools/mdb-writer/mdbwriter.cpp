/*
 * Turns a JSON description of tables, columns, rows, properties and a password into the bytes of a
 * Jet 4 database, then writes them to disk. build validates the description and fills a File, a
 * growing list of zeroed pages in which page 0 becomes the header, page 1 the first usage-map page
 * and page 2 the catalog table definition. Each user table gets a definition page, then packed
 * data pages. Long values (memo, OLE and property blobs) go into shared LVAL pages and come back
 * as 12-byte references that are embedded in rows. Once every row exists, the catalog rows are
 * packed, the open LVAL page is flushed, usage maps are placed and table definitions are written
 * last, because they need the map row references. write saves the result through a temporary file
 * and a rename.
 */
#include "mdbwriter.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "platform/datetime.h"
#include "platform/posix/jet_format.h"

namespace tktsrv::mdbwriter {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kPage = jet::kJet4PageSize;
// Largest encoded row accepted anywhere; rows, single-page long values and chain pieces are all
// checked against it.
constexpr std::size_t kMaxRow = kPage - jet::kDataPageHeader4 - 2;
constexpr std::size_t kInlineLimit = 64;     // long values up to this size stay in the row
// Four bytes less than a full row, because each chain row starts with the reference of the next
// piece.
constexpr std::size_t kChunk = kMaxRow - 4;  // data per row of a long value chain
// Used as ParentId for every catalog row, the catalog table's own row included.
constexpr std::uint32_t kTablesContainer = 0x0F000001;

// Every validation error goes through here, so messages read "where: what", for example "table
// 'T', column 'A': expected a number".
[[noreturn]] void fail(const std::string& where, const std::string& what) {
    throw DescriptionError(where + ": " + what);
}

// For yesno, fixed is true but size is 0: the value lives only in the cell's bit, so it takes no
// fixed-area bytes.
struct TypeInfo {
    const char* name;
    std::uint8_t code;
    bool fixed;
    std::uint16_t size;  // fixed size; 0 for variable or boolean
};

// The accepted JSON type names; lookups are exact and case-sensitive.
constexpr TypeInfo kTypes[] = {
    {"yesno", jet::kBool, true, 0},     {"byte", jet::kByte, true, 1},
    {"integer", jet::kInt, true, 2},    {"long", jet::kLong, true, 4},
    {"currency", jet::kMoney, true, 8}, {"single", jet::kFloat, true, 4},
    {"double", jet::kDouble, true, 8},  {"date", jet::kDateTime, true, 8},
    {"text", jet::kText, false, 0},     {"memo", jet::kMemo, false, 0},
    {"ole", jet::kOle, false, 0},       {"binary", jet::kBinary, false, 0},
};

// Linear scan; returns nullptr for any unknown name, and each caller turns that into its own
// error.
const TypeInfo* type_named(std::string_view name) {
    for (const auto& t : kTypes) {
        if (name == t.name)
            return &t;
    }
    return nullptr;
}

struct ColumnDef {
    std::string name;
    const TypeInfo* type = nullptr;
    std::uint16_t max_chars = 0;  // text and binary
    // Filled by lay_out; empty until then.
    jet::ColumnLayout layout;
};

// Invalid UTF-8 becomes a DescriptionError instead of an empty or partial string.
std::u16string to_utf16(const std::string& utf8, const std::string& where) {
    auto s = jet::utf8_to_utf16(utf8);
    if (!s)
        fail(where, "text is not valid UTF-8");
    return *s;
}

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or with a T between.
double parse_date(const std::string& text, const std::string& where) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = ' ';
    // A date alone yields n == 3 and leaves the time at midnight; "2020-01-02T03:04:05" yields n
    // == 7 with sep 'T'. Input such as "2020-01-02 " stops at n == 4 and is rejected.
    int n = std::sscanf(text.c_str(), "%d-%d-%d%c%d:%d:%d", &y, &mo, &d, &sep, &h, &mi, &s);
    if (!(n == 3 || (n == 7 && (sep == ' ' || sep == 'T'))) || mo < 1 || mo > 12 || d < 1 ||
        d > 31 || h > 23 || mi > 59 || s > 59 || y < 100 || y > 9999) {
        fail(where, "date '" + text + "' is not YYYY-MM-DD[ HH:MM:SS]");
    }
    // Converted through civil seconds into the Jet serial double that date cells store.
    return jet::seconds_to_serial(DateTime::from_civil(y, mo, d, h, mi, s).seconds());
}

// Returns ten-thousandths: integer 3 gives 30000, double 1.23456 rounds 12345.6 to 12346, and
// string "-12.5" gives whole 12 and frac 5, which is padded to 5000, then 125000 and finally
// -125000.
std::int64_t parse_currency(const json& v, const std::string& where) {
    if (v.is_number_integer())
        return v.get<std::int64_t>() * 10000;
    if (v.is_number())
        return std::llround(v.get<double>() * 10000.0);
    if (!v.is_string())
        fail(where, "currency must be a number or a decimal string");
    const std::string s = v.get<std::string>();
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+'))
        negative = s[i++] == '-';
    std::int64_t whole = 0, frac = 0;
    int frac_digits = 0;
    bool digits = false;
    for (; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i, digits = true) {
        whole = whole * 10 + (s[i] - '0');
    }
    if (i < s.size() && s[i] == '.') {
        for (++i; i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])); ++i) {
            if (++frac_digits > 4)
                fail(where, "currency has more than four decimals");
            frac = frac * 10 + (s[i] - '0');
            digits = true;
        }
    }
    // Rejects "", "-", "." and trailing text such as "1.5x"; ".5" is accepted because a fractional
    // digit counts.
    if (!digits || i != s.size())
        fail(where, "currency '" + s + "' is not a decimal number");
    while (frac_digits++ < 4) frac *= 10;
    std::int64_t v4 = whole * 10000 + frac;
    return negative ? -v4 : v4;
}

std::string le_bytes(const void* p, std::size_t n) {
    return std::string(static_cast<const char*>(p), n);
}

// Doubles fail even when whole (3.0), since only JSON integers pass is_number_integer; bounds are
// inclusive.
std::int64_t integer_in(const json& v, std::int64_t lo, std::int64_t hi, const std::string& where) {
    if (!v.is_number_integer())
        fail(where, "expected a whole number");
    auto x = v.get<std::int64_t>();
    if (x < lo || x > hi)
        fail(where, "number out of range");
    return x;
}

// A property value from JSON: a bare number (Integer when it fits, else Long),
// string (Text), boolean (Boolean), or {"type": ..., "value": ...}.
jet::Property make_property(const std::string& name, const json& given, const std::string& where) {
    // A bare value's Jet type is inferred: 100 becomes integer, 40000 becomes long, 1.5 double,
    // "x" text, true yesno. An object form may name any type, but only the cases in the switch
    // below are encoded.
    jet::Property p;
    p.name = to_utf16(name, where);
    std::string type;
    json value = given;
    if (given.is_object()) {
        if (!given.contains("type") || !given.contains("value"))
            fail(where, "property needs type and value");
        type = given.at("type").get<std::string>();
        value = given.at("value");
    } else if (given.is_boolean()) {
        type = "yesno";
    } else if (given.is_number_integer()) {
        auto x = given.get<std::int64_t>();
        type = (x >= -32768 && x <= 32767) ? "integer" : "long";
    } else if (given.is_number()) {
        type = "double";
    } else if (given.is_string()) {
        type = "text";
    } else {
        fail(where, "unsupported property value");
    }
    const TypeInfo* t = type_named(type);
    if (!t)
        fail(where, "unknown property type '" + type + "'");
    p.type = t->code;
    switch (t->code) {
        case jet::kBool: {
            if (!value.is_boolean())
                fail(where, "expected true or false");
            // One byte, 1 for true and 0 for false.
            p.value = std::string(1, value.get<bool>() ? '\x01' : '\0');
            break;
        }
        case jet::kByte: {
            auto b = static_cast<std::uint8_t>(integer_in(value, 0, 255, where));
            p.value = le_bytes(&b, 1);
            break;
        }
        case jet::kInt: {
            auto i = static_cast<std::int16_t>(integer_in(value, -32768, 32767, where));
            p.value = le_bytes(&i, 2);
            break;
        }
        case jet::kLong: {
            auto i = static_cast<std::int32_t>(integer_in(value, INT32_MIN, INT32_MAX, where));
            p.value = le_bytes(&i, 4);
            break;
        }
        case jet::kDouble: {
            if (!value.is_number())
                fail(where, "expected a number");
            double d = value.get<double>();
            p.value = le_bytes(&d, 8);
            break;
        }
        case jet::kText:
        case jet::kMemo: {
            if (!value.is_string())
                fail(where, "expected a string");
            p.value = jet::encode_jet4_text(to_utf16(value.get<std::string>(), where), false);
            break;
        }
        default:
            fail(where, "property type '" + type + "' is not supported");
    }
    return p;
}

// ---- page allocation ----------------------------------------------------------------

class File {
public:
    // Pages 0, 1 and 2 are reserved from the start for the header, the first usage-map page and
    // the catalog definition; allocate hands out numbers from 3 on.
    File() : pages_(3, std::vector<std::uint8_t>(kPage, 0)) {}

    // The cap keeps page numbers within 24 bits, which the (page << 8) | row references used below
    // require.
    std::uint32_t allocate() {
        pages_.emplace_back(kPage, 0);
        if (pages_.size() > 0xffffff)
            throw DescriptionError("the database would be too large");
        return static_cast<std::uint32_t>(pages_.size() - 1);
    }
    // Replaces the whole page; callers pass exactly kPage bytes built by a page builder or by
    // hand.
    void set(std::uint32_t page, const std::vector<std::uint8_t>& bytes) { pages_[page] = bytes; }
    // Page n lands at offset n * kPage, so the vector index is the page number in the file.
    std::vector<std::uint8_t> bytes() const {
        std::vector<std::uint8_t> out;
        out.reserve(pages_.size() * kPage);
        for (const auto& p : pages_) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // Long values live on pages marked LVAL, shared by all tables.
    std::uint32_t put_long_value_row(const std::string& row) {
        // When the open LVAL page cannot take the row, it is written out first and a fresh page is
        // started.
        if (!lval_ || !lval_->fits(row.size())) {
            flush_lval();
            lval_.emplace(0, true);
            lval_page_ = allocate();
        }
        auto index = lval_->add(row);
        // A row reference: row 2 on page 7 gives 0x702.
        return (lval_page_ << 8) | static_cast<std::uint32_t>(index);
    }
    // Must run after the last long value is placed and before bytes(), or the open LVAL page stays
    // all zeros in the output.
    void flush_lval() {
        if (lval_)
            set(lval_page_, lval_->page());
        lval_.reset();
    }

    // The 12-byte reference for a long value, placing its bytes as needed.
    std::string long_value(const std::string& data, bool force_inline, bool force_page) {
        // Three placements: inline, one LVAL row, or a chain of LVAL rows; the first four bytes
        // carry the length, plus a flag for the first two.
        std::string ref(jet::kLongValueHeader, '\0');
        auto* r = reinterpret_cast<std::uint8_t*>(ref.data());
        auto length = static_cast<std::uint32_t>(data.size());
        // Inline means the data follows the 12-byte header inside the row itself; force_inline
        // wins over force_page.
        if (force_inline || (!force_page && data.size() <= kInlineLimit)) {
            jet::put32(r, jet::kLvInline | length);
            return ref + data;
        }
        // Fits in one LVAL row, so the reference's second word points at that row.
        if (data.size() <= kMaxRow) {
            jet::put32(r, jet::kLvSinglePage | length);
            jet::put32(r + 4, put_long_value_row(data));
            return ref;
        }
        // A chain, placed from its last piece so each piece knows the next.
        std::vector<std::string> pieces;
        // For data of 2 * kChunk + 10 bytes this makes three pieces; the last piece is stored
        // first with next 0, and each earlier piece carries the reference just returned.
        for (std::size_t at = 0; at < data.size(); at += kChunk)
            pieces.push_back(data.substr(at, kChunk));
        std::uint32_t next = 0;
        for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
            std::string row(4, '\0');
            jet::put32(reinterpret_cast<std::uint8_t*>(row.data()), next);
            next = put_long_value_row(row + *it);
        }
        // A chain is marked by the absence of the inline and single-page flags; next ends as the
        // first piece's reference.
        jet::put32(r, length);
        jet::put32(r + 4, next);
        return ref;
    }

private:
    std::vector<std::vector<std::uint8_t>> pages_;
    // The LVAL page being filled, if any; lval_page_ is its page number.
    std::optional<jet::DataPageBuilder> lval_;
    std::uint32_t lval_page_ = 0;
};

// Rows of one table packed into data pages.
struct PackedRows {
    std::vector<std::uint32_t> pages;
};

// Rows go in the given order; a new page is allocated only when the current one cannot fit the
// next row, and every page is owned by the table whose definition page is owner. Zero rows yield
// no pages.
PackedRows pack_rows(File& file, std::uint32_t owner, const std::vector<std::string>& rows) {
    PackedRows out;
    std::optional<jet::DataPageBuilder> page;
    std::uint32_t number = 0;
    for (const auto& row : rows) {
        // The finished page is stored before the builder is replaced, because emplace discards it.
        if (!page || !page->fits(row.size())) {
            if (page)
                file.set(number, page->page());
            page.emplace(owner, false);
            number = file.allocate();
            out.pages.push_back(number);
        }
        page->add(row);
    }
    if (page)
        file.set(number, page->page());
    return out;
}

// An inline usage map: type 0, first page, one bit per page from there.
std::string usage_map(const std::vector<std::uint32_t>& pages) {
    // Assumes ascending page numbers, which holds because allocate only grows. Pages {10, 11, 19}
    // give first 10 and a 7-byte map: bits 0 and 1 of byte 5, and bit 1 of byte 6. No pages gives
    // six zero bytes.
    std::uint32_t first = pages.empty() ? 0 : pages.front();
    std::uint32_t last = pages.empty() ? 0 : pages.back();
    std::string map(5 + (last - first) / 8 + 1, '\0');
    auto* m = reinterpret_cast<std::uint8_t*>(map.data());
    m[0] = 0;
    jet::put32(m + 1, first);
    for (auto p : pages)
        m[5 + (p - first) / 8] |= static_cast<std::uint8_t>(1 << ((p - first) % 8));
    // The map must fit in a map-page row; a table whose data pages lie far apart, with other
    // tables' or LVAL pages between them, can exceed this.
    if (map.size() > kMaxRow / 2)
        throw DescriptionError("a table's pages spread too far for its usage map");
    return map;
}

// usage_row and free_row are (page << 8) | row references into the map pages, and stay 0 until
// build places the maps.
struct TableDef {
    std::string name;
    std::vector<ColumnDef> columns;
    std::uint32_t tdef_page = 0;
    std::uint32_t rows = 0;
    bool system = false;
    std::vector<std::uint32_t> data_pages;
    std::uint32_t usage_row = 0, free_row = 0;
};

// Writes the table definition, spilling onto continuation pages.
void write_table_def(File& file, const TableDef& t) {
    // Fixed 63-byte definition header, then one 25-byte entry per column, then the column names.
    std::string s(63, '\0');
    auto* h = reinterpret_cast<std::uint8_t*>(s.data());
    h[0] = jet::kPageTableDef;
    h[1] = 1;
    std::uint16_t var_cols = 0;
    // Counts columns without fixed storage; var_index numbering in lay_out matches this count.
    for (const auto& c : t.columns) var_cols += c.layout.fixed ? 0 : 1;
    jet::put32(h + 16, t.rows);
    h[40] = t.system ? 0x53 : 0x4e;
    jet::put16(h + 41, static_cast<std::uint16_t>(t.columns.size()));
    jet::put16(h + 43, var_cols);
    jet::put16(h + 45, static_cast<std::uint16_t>(t.columns.size()));
    jet::put32(h + 55, t.usage_row);
    jet::put32(h + 59, t.free_row);
    // Column number and the variable index (0 for fixed columns) go into each entry, so the order
    // must match the rows that encode_row4 produced.
    for (const auto& c : t.columns) {
        std::uint8_t e[25] = {};
        e[0] = c.type->code;
        jet::put16(e + 5, c.layout.col_num);
        jet::put16(e + 7, c.layout.fixed ? 0 : c.layout.var_index);
        jet::put16(e + 9, c.layout.col_num);
        if (c.type->code == jet::kText || c.type->code == jet::kMemo) {
            jet::put16(e + 11, 0x0409);  // general sort order
            e[16] = 0x01;                // unicode compression
        }
        e[15] = static_cast<std::uint8_t>((c.layout.fixed ? 0x01 : 0x00) | 0x02);
        jet::put16(e + 21, c.layout.fixed ? c.layout.fixed_offset : 0);
        // Declared length: fixed size for fixed types, 2 bytes per character for text, max_chars
        // bytes for binary, and 0 for memo and OLE.
        std::uint16_t len = c.layout.fixed ? c.layout.fixed_size
                            : c.type->code == jet::kText
                                ? static_cast<std::uint16_t>(2 * c.max_chars)
                            : c.type->code == jet::kBinary ? c.max_chars
                                                           : 0;
        jet::put16(e + 23, len);
        s.append(reinterpret_cast<const char*>(e), sizeof e);
    }
    // Each name is a 2-byte byte count followed by its encoded text.
    for (const auto& c : t.columns) {
        std::string name = jet::encode_jet4_text(to_utf16(c.name, t.name), false);
        std::uint8_t l[2];
        jet::put16(l, static_cast<std::uint16_t>(name.size()));
        s.append(reinterpret_cast<const char*>(l), 2);
        s += name;
    }
    // The total length, names included, is stored at offset 8 after everything has been appended.
    jet::put32(reinterpret_cast<std::uint8_t*>(s.data()) + 8, static_cast<std::uint32_t>(s.size()));

    // Continuation pages carry 8 header bytes; readers move on as soon as a
    // piece reaches a page end, so a definition filling a page exactly still
    // gets a (short) next page.
    std::vector<std::uint32_t> pages{t.tdef_page};
    // covered is the byte count the pages so far can hold. A definition of exactly kPage bytes
    // still adds one page, which then carries zero bytes.
    std::size_t covered = kPage;
    while (covered <= s.size()) {
        pages.push_back(file.allocate());
        covered += kPage - 8;
    }
    std::size_t at = 0;
    // The first page's own header is part of s; later pages get 8 fresh header bytes, then the
    // next slice.
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::vector<std::uint8_t> page(kPage, 0);
        std::size_t head = i == 0 ? 0 : 8;
        std::size_t n = std::min(s.size() - at, kPage - head);
        std::memcpy(page.data() + head, s.data() + at, n);
        at += n;
        page[0] = jet::kPageTableDef;
        page[1] = 1;
        // Bytes 2–3 hold the unused space and bytes 4–7 the next page, or 0 on the last page.
        jet::put16(page.data() + 2, static_cast<std::uint16_t>(kPage - head - n));
        jet::put32(page.data() + 4, i + 1 < pages.size() ? pages[i + 1] : 0);
        file.set(pages[i], page);
    }
}

// Columns are numbered in given order. For long, text, date the long gets offset 0 and size 4, the
// text gets var_index 0, and the date gets offset 4 and size 8; yesno adds 0 to the running
// offset.
std::vector<ColumnDef> lay_out(std::vector<ColumnDef> cols) {
    std::uint16_t fixed = 0, var = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
        auto& c = cols[i];
        c.layout.type = c.type->code;
        c.layout.fixed = c.type->fixed;
        c.layout.col_num = static_cast<std::uint16_t>(i);
        if (c.type->fixed) {
            c.layout.fixed_offset = fixed;
            c.layout.fixed_size = c.type->size;
            fixed = static_cast<std::uint16_t>(fixed + c.type->size);
        } else {
            c.layout.var_index = var++;
        }
    }
    return cols;
}

// cell.bit marks a present value, except for yesno, where it is the value itself.
jet::Cell encode_value(File& file, const ColumnDef& c, const json& v, const std::string& where) {
    jet::Cell cell;
    std::uint8_t code = c.type->code;
    if (code == jet::kBool) {
        if (!v.is_null() && !v.is_boolean())
            fail(where, "expected true, false or null");
        cell.bit = v.is_boolean() && v.get<bool>();  // a yes/no field has no Null: null is No
        return cell;
    }
    // Null still fills a fixed column's slot with zero bytes, so later fixed offsets stay aligned;
    // a variable column gets no data.
    if (v.is_null()) {
        if (c.layout.fixed)
            cell.data.assign(c.layout.fixed_size, '\0');
        return cell;
    }
    cell.bit = true;
    switch (code) {
        case jet::kByte: {
            auto b = static_cast<std::uint8_t>(integer_in(v, 0, 255, where));
            cell.data = le_bytes(&b, 1);
            break;
        }
        case jet::kInt: {
            auto i = static_cast<std::int16_t>(integer_in(v, -32768, 32767, where));
            cell.data = le_bytes(&i, 2);
            break;
        }
        case jet::kLong: {
            auto i = static_cast<std::int32_t>(integer_in(v, INT32_MIN, INT32_MAX, where));
            cell.data = le_bytes(&i, 4);
            break;
        }
        case jet::kMoney: {
            std::int64_t m = parse_currency(v, where);
            cell.data = le_bytes(&m, 8);
            break;
        }
        case jet::kFloat: {
            if (!v.is_number())
                fail(where, "expected a number");
            // Narrowed to float, so precision beyond single is lost silently.
            auto f = static_cast<float>(v.get<double>());
            cell.data = le_bytes(&f, 4);
            break;
        }
        case jet::kDouble: {
            if (!v.is_number())
                fail(where, "expected a number");
            double d = v.get<double>();
            cell.data = le_bytes(&d, 8);
            break;
        }
        case jet::kDateTime: {
            if (!v.is_string())
                fail(where, "expected a date string");
            double d = parse_date(v.get<std::string>(), where);
            cell.data = le_bytes(&d, 8);
            break;
        }
        case jet::kText: {
            if (!v.is_string())
                fail(where, "expected a string");
            auto s = to_utf16(v.get<std::string>(), where);
            // The limit counts UTF-16 code units, so a character outside the BMP uses two.
            if (s.size() > c.max_chars)
                fail(where, "text longer than the column's size");
            cell.data = jet::encode_jet4_text(s, true);
            break;
        }
        case jet::kMemo: {
            if (!v.is_string())
                fail(where, "expected a string");
            cell.data = file.long_value(
                jet::encode_jet4_text(to_utf16(v.get<std::string>(), where), true), false, false);
            break;
        }
        case jet::kOle:
        case jet::kBinary: {
            if (!v.is_string())
                fail(where, "expected a string of hexadecimal digits");
            // Two hex digits per byte, so "0aff" yields the bytes 0x0a and 0xff.
            std::string hex = v.get<std::string>(), bytes;
            if (hex.size() % 2)
                fail(where, "odd number of hexadecimal digits");
            for (std::size_t i = 0; i < hex.size(); i += 2) {
                bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
            }
            if (code == jet::kBinary && bytes.size() > c.max_chars)
                fail(where, "binary value too long");
            // OLE bytes become a long-value reference; binary bytes stay in the row, already
            // capped by the column size.
            cell.data = code == jet::kOle ? file.long_value(bytes, false, false) : bytes;
            break;
        }
        default:
            fail(where, "unsupported column type");
    }
    return cell;
}

// An array row gives values by position and must have one per column. An object row gives them by
// name, and any missing name becomes null.
std::string encode_row(File& file, const std::vector<ColumnDef>& cols, const json& row,
                       const std::string& where) {
    std::vector<jet::Cell> cells;
    std::vector<jet::ColumnLayout> layout;
    if (row.is_array() && row.size() != cols.size())
        fail(where, "row has the wrong number of values");
    if (!row.is_array() && !row.is_object())
        fail(where, "a row is an array or an object");
    // Unknown keys are rejected, so a misspelt column name is not dropped without a word.
    if (row.is_object()) {
        for (const auto& [key, value] : row.items()) {
            (void)value;
            bool known = false;
            for (const auto& c : cols) known = known || c.name == key;
            if (!known)
                fail(where, "no column '" + key + "'");
        }
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
        json v =
            row.is_array() ? row[i] : (row.contains(cols[i].name) ? row.at(cols[i].name) : json());
        cells.push_back(encode_value(file, cols[i], v, where + ", column '" + cols[i].name + "'"));
        layout.push_back(cols[i].layout);
    }
    // encode_row4 returns no value when it cannot encode the cells; that case and an over-long row
    // give the same error.
    auto bytes = jet::encode_row4(layout, cells);
    if (!bytes || bytes->size() > kMaxRow)
        fail(where, "row too long for a page");
    return *bytes;
}

// Fixed column list of the catalog table. Its layout is computed once, and the catalog rows are
// encoded against it.
std::vector<ColumnDef> catalog_columns() {
    auto col = [](const char* name, const char* type, std::uint16_t chars = 0) {
        ColumnDef c;
        c.name = name;
        c.type = type_named(type);
        c.max_chars = chars;
        return c;
    };
    return lay_out({col("Id", "long"), col("ParentId", "long"), col("Name", "text", 128),
                    col("Owner", "binary", 255), col("Type", "integer"), col("DateCreate", "date"),
                    col("DateUpdate", "date"), col("Flags", "long"), col("Database", "memo"),
                    col("Connect", "memo"), col("ForeignName", "text", 128), col("Lv", "ole"),
                    col("LvProp", "ole"), col("LvModule", "ole"), col("LvExtra", "ole")});
}

}  // namespace

// Steps run in a required order: user tables and their rows, catalog rows, LVAL flush, usage maps,
// table definitions, header. Any validation error throws DescriptionError before anything reaches
// disk.
std::vector<std::uint8_t> build(const json& d) {
    if (!d.is_object())
        throw DescriptionError("the description must be a JSON object");
    File file;
    // Without a "created" key, the default timestamp is used for the header and for every catalog
    // date.
    std::string created_text = d.value("created", std::string("2020-01-01 00:00:00"));
    double created = parse_date(created_text, "created");
    std::string password = d.value("password", std::string());
    auto pwd16 = to_utf16(password, "password");
    // The limit is on UTF-16 units, after the UTF-8 check.
    if (pwd16.size() > 20)
        throw DescriptionError("password: longer than 20 characters");

    if (!d.contains("tables") || !d.at("tables").is_array()) {
        throw DescriptionError("the description needs a \"tables\" array");
    }
    std::vector<TableDef> tables;
    std::vector<json> catalog_rows;
    // Keyed by lowercased name, so "Orders" and "orders" count as a repeat.
    std::map<std::string, bool> seen;

    // Page 2 is reserved by File's constructor for this definition.
    TableDef sys;
    sys.name = "MSysObjects";
    sys.columns = catalog_columns();
    sys.tdef_page = 2;
    sys.system = true;
    // The catalog describes itself first: its Id is its definition page, 2.
    catalog_rows.push_back({{"Id", 2},
                            {"ParentId", kTablesContainer},
                            {"Name", "MSysObjects"},
                            {"Type", 1},
                            {"DateCreate", created_text},
                            {"DateUpdate", created_text},
                            {"Flags", static_cast<std::int32_t>(0x80000002u)}});

    std::vector<std::string> lvprops;  // per user table, already a long value reference or empty
    for (std::size_t ti = 0; ti < d.at("tables").size(); ++ti) {
        const json& tj = d.at("tables")[ti];
        std::string where = "table " + std::to_string(ti);
        if (!tj.is_object() || !tj.contains("name") || !tj.at("name").is_string()) {
            fail(where, "needs a name");
        }
        TableDef t;
        t.name = tj.at("name").get<std::string>();
        where = "table '" + t.name + "'";
        std::string lower;
        for (char c : t.name)
            lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        if (t.name.empty() || seen[lower])
            fail(where, "empty or repeated table name");
        seen[lower] = true;
        if (!tj.contains("columns") || !tj.at("columns").is_array() || tj.at("columns").empty() ||
            tj.at("columns").size() > 255) {
            fail(where, "needs 1 to 255 columns");
        }
        jet::PropertyBlob props;
        // Block 0 holds table-level properties and always exists, even when empty.
        props.blocks.push_back(jet::PropertyBlock{0, {}, {}});
        if (tj.contains("properties")) {
            for (const auto& [k, v] : tj.at("properties").items()) {
                props.blocks[0].properties.push_back(
                    make_property(k, v, where + ", property '" + k + "'"));
            }
        }
        std::vector<ColumnDef> cols;
        for (const auto& cj : tj.at("columns")) {
            ColumnDef c;
            if (!cj.is_object() || !cj.contains("name") || !cj.contains("type")) {
                fail(where, "a column needs a name and a type");
            }
            c.name = cj.at("name").get<std::string>();
            std::string cw = where + ", column '" + c.name + "'";
            for (const auto& other : cols) {
                if (other.name == c.name)
                    fail(cw, "repeated column name");
            }
            c.type = type_named(cj.at("type").get<std::string>());
            if (!c.type)
                fail(cw, "unknown type '" + cj.at("type").get<std::string>() + "'");
            if (c.type->code == jet::kText || c.type->code == jet::kBinary) {
                c.max_chars =
                    static_cast<std::uint16_t>(integer_in(cj.value("size", json(255)), 1, 255, cw));
            }
            if (cj.contains("properties")) {
                // One block per column that has properties, carrying the column's name.
                jet::PropertyBlock block{1, to_utf16(c.name, cw), {}};
                for (const auto& [k, v] : cj.at("properties").items()) {
                    block.properties.push_back(make_property(k, v, cw + ", property '" + k + "'"));
                }
                props.blocks.push_back(std::move(block));
            }
            cols.push_back(std::move(c));
        }
        t.columns = lay_out(std::move(cols));
        // Allocated before the rows so its number can own the data pages and serve as the catalog
        // Id.
        t.tdef_page = file.allocate();

        std::vector<std::string> rows;
        if (tj.contains("rows")) {
            for (std::size_t ri = 0; ri < tj.at("rows").size(); ++ri) {
                rows.push_back(encode_row(file, t.columns, tj.at("rows")[ri],
                                          where + ", row " + std::to_string(ri)));
            }
        }
        t.rows = static_cast<std::uint32_t>(rows.size());
        t.data_pages = pack_rows(file, t.tdef_page, rows).pages;

        std::string storage = tj.value("properties_storage", std::string("auto"));
        if (storage != "auto" && storage != "inline" && storage != "page") {
            fail(where, "properties_storage is auto, inline or page");
        }
        std::string ref;
        // A table with no properties at all gets no blob and an empty LvProp.
        bool any = props.blocks.size() > 1 || !props.blocks[0].properties.empty();
        if (any) {
            // "inline" and "page" force the placement; "auto" inlines blobs up to kInlineLimit
            // bytes.
            ref = file.long_value(jet::serialize_properties(props), storage == "inline",
                                  storage == "page");
        }
        lvprops.push_back(ref);
        // Each user table's Id is its definition page number.
        catalog_rows.push_back({{"Id", t.tdef_page},
                                {"ParentId", kTablesContainer},
                                {"Name", t.name},
                                {"Type", 1},
                                {"DateCreate", created_text},
                                {"DateUpdate", created_text},
                                {"Flags", 0}});
        tables.push_back(std::move(t));
    }

    // Catalog rows; LvProp is already encoded, so it goes in as a raw cell.
    std::vector<std::string> sys_rows;
    for (std::size_t i = 0; i < catalog_rows.size(); ++i) {
        std::vector<jet::Cell> cells;
        std::vector<jet::ColumnLayout> layout;
        for (const auto& c : sys.columns) {
            layout.push_back(c.layout);
            // LvProp is inserted as raw bytes, because encode_value would treat a string as hex.
            if (c.name == "LvProp") {
                jet::Cell cell;
                // Catalog row i > 0 is user table i - 1; row 0, the catalog itself, never has
                // properties.
                if (i > 0 && !lvprops[i - 1].empty()) {
                    cell.bit = true;
                    cell.data = lvprops[i - 1];
                }
                cells.push_back(cell);
                continue;
            }
            json v = catalog_rows[i].contains(c.name) ? catalog_rows[i].at(c.name) : json();
            cells.push_back(encode_value(file, c, v, "catalog"));
        }
        auto row = jet::encode_row4(layout, cells);
        // The only way a catalog row grows past a page is a large inline LvProp.
        if (!row || row->size() > kMaxRow) {
            throw DescriptionError("table '" + catalog_rows[i].at("Name").get<std::string>() +
                                   "': its properties do not fit inline");
        }
        sys_rows.push_back(*row);
    }
    sys.rows = static_cast<std::uint32_t>(sys_rows.size());
    // Packed after all user rows, so its data pages follow theirs.
    sys.data_pages = pack_rows(file, 2, sys_rows).pages;
    // Every long value is placed by now; the open LVAL page must be written before the maps and
    // the final bytes.
    file.flush_lval();

    // Usage maps (and the global one first) on page 1 and further map pages.
    std::vector<TableDef*> all{&sys};
    for (auto& t : tables) all.push_back(&t);
    // Map rows start on page 1 and are owned by page 2, as stated in the builder arguments.
    std::optional<jet::DataPageBuilder> maps(std::in_place, 2, false);
    std::uint32_t maps_page = 1;
    // Returns the (page << 8) | row reference of the stored map, moving to a freshly allocated
    // page when the current one is full.
    auto put_map = [&](const std::string& map) {
        if (!maps->fits(map.size())) {
            file.set(maps_page, maps->page());
            maps.emplace(2, false);
            maps_page = file.allocate();
        }
        return (maps_page << 8) | static_cast<std::uint32_t>(maps->add(map));
    };
    // Placed first, so it is row 0 of page 1.
    put_map(std::string(5 + 64, '\0'));  // no free pages
    for (auto* t : all) {
        // The free-page map gets the same content as the usage map, listing the table's data
        // pages.
        t->usage_row = put_map(usage_map(t->data_pages));
        t->free_row = put_map(usage_map(t->data_pages));
    }
    // The map page still being filled is written here; earlier ones were stored by put_map.
    file.set(maps_page, maps->page());
    // Definitions come last because they embed usage_row and free_row.
    for (auto* t : all) write_table_def(file, *t);

    std::vector<std::uint8_t> header(kPage);
    // Page 0 is written last and holds the password and the creation date.
    jet::encode_jet4_header(header.data(), pwd16, created);
    file.set(0, header);
    return file.bytes();
}

// The whole database is built in memory first, so a bad description throws before any file is
// touched.
void write(const json& description, const std::string& out_path) {
    auto bytes = build(description);
    fs::path out(out_path);
    fs::path tmp = out;
    // The process id in the temporary name keeps concurrent runs from writing to the same
    // temporary file.
    tmp += ".tmp" + std::to_string(::getpid());
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
        f.flush();
        // Write errors are checked after flush; the partial temporary file is removed before the
        // throw.
        if (!f) {
            std::error_code ec;
            fs::remove(tmp, ec);
            throw std::runtime_error("cannot write " + tmp.string());
        }
    }
    std::error_code ec;
    // The rename replaces any existing OUT file; on failure the temporary file is removed and OUT
    // is left as it was.
    fs::rename(tmp, out, ec);
    if (ec) {
        fs::remove(tmp, ec);
        throw std::runtime_error("cannot create " + out_path);
    }
}

void write_from_file(const std::string& description_path, const std::string& out_path) {
    std::ifstream in(description_path);
    if (!in)
        throw std::runtime_error("cannot read " + description_path);
    json d;
    try {
        // JSON syntax errors become DescriptionError prefixed by the description path; an
        // unreadable file is reported before parsing.
        d = json::parse(in);
    } catch (const json::exception& e) {
        throw DescriptionError(description_path + ": " + e.what());
    }
    write(d, out_path);
}

}  // namespace tktsrv::mdbwriter
