// POSIX: values of the libmdb engine: Jet column types as the port's types, a
// cracked field or a stored property as a Value, and a Value as property bytes.
#include "platform/posix/mdb_values.h"

#include <cmath>
#include <cstring>
#include <set>

#include "platform/posix/mdb_damage.h"

namespace tktsrv::mdb {

namespace {

// A stated length above 256 MiB is treated as corruption before anything is read or allocated.
constexpr std::uint32_t kMaxLongValue = 256u * 1024 * 1024;

[[noreturn]] void mismatch() {
    raise(err::kTypeMismatch, "Type mismatch", kSrcProperty);
}

// The header's flags pick one of three forms: bytes inline after the header, one whole row on
// another page, or a chain of rows each linked to the next.
std::string long_value(const Store& store, const std::uint8_t* ref, std::size_t n,
                       const std::string& table) {
    if (n < jet::kLongValueHeader)
        store.corrupt("table '" + table + "': short long-value reference");
    std::uint32_t head = jet::get32(ref);
    // The low 30 bits give the length; the top two bits are the form flags tested below.
    std::uint32_t length = head & 0x3fffffffu;
    if (length > kMaxLongValue)
        store.corrupt("table '" + table + "': long value too long");
    if (head & jet::kLvInline) {
        // An inline value must fit in the bytes that follow the header within the field.
        if (length > n - jet::kLongValueHeader)
            store.corrupt("table '" + table + "': bad inline value");
        return std::string(reinterpret_cast<const char*>(ref + jet::kLongValueHeader), length);
    }
    // The page is in the top 24 bits and the row slot in the low 8: 0x00000A03 means row 3 of page
    // 10.
    std::uint32_t pg_row = jet::get32(ref + 4);
    std::string out;
    std::set<std::uint32_t> seen;
    bool single = (head & jet::kLvSinglePage) != 0;
    while (out.size() < length) {
        // A chain that revisits a page-and-row, or has more links than the file has pages, is
        // reported as a loop instead of read forever.
        if (!seen.insert(pg_row).second || seen.size() > store.page_count()) {
            store.corrupt("table '" + table + "': long value chain loops");
        }
        auto page = store.read_page(pg_row >> 8);
        if (page[0] != jet::kPageData)
            store.corrupt("table '" + table + "': long value not on a data page");
        auto bounds = row_bounds(store, page.data(), pg_row & 0xff);
        if (!bounds)
            store.corrupt("table '" + table + "': bad long value row");
        auto [start, end] = *bounds;
        if (single) {
            // In the single-page form the whole row is the value, with no link word, so one row
            // ends the walk.
            out.assign(reinterpret_cast<const char*>(page.data() + start), end - start);
            break;
        }
        // Chain rows begin with a 4-byte link to the next page-and-row; a link of 0 ends the
        // chain.
        if (end - start < 4)
            store.corrupt("table '" + table + "': bad long value chain");
        out.append(reinterpret_cast<const char*>(page.data() + start + 4), end - start - 4);
        pg_row = jet::get32(page.data() + start);
        if (pg_row == 0)
            break;
    }
    // Collecting too few bytes is corruption; surplus bytes are cut off, so a 10-byte value that
    // gathers 12 bytes keeps the first 10.
    if (out.size() < length)
        store.corrupt("table '" + table + "': long value shorter than stated");
    out.resize(length);
    return out;
}

}  // namespace

// Column codes not listed here come back as Binary.
DataType data_type(std::uint8_t col_type) {
    switch (col_type) {
        case jet::kBool:
            return DataType::Boolean;
        case jet::kByte:
            return DataType::Byte;
        case jet::kInt:
            return DataType::Integer;
        case jet::kLong:
            return DataType::Long;
        case jet::kMoney:
            return DataType::Currency;
        case jet::kFloat:
            return DataType::Single;
        case jet::kDouble:
            return DataType::Double;
        case jet::kDateTime:
            return DataType::Date;
        case jet::kText:
            return DataType::Text;
        case jet::kOle:
            return DataType::LongBinary;
        case jet::kMemo:
            return DataType::Memo;
        case jet::kGuid:
            return DataType::Guid;
        case jet::kNumeric:
            return DataType::Decimal;
        default:
            return DataType::Binary;
    }
}

std::optional<DateTime> serial_to_datetime(double days) {
    // Access dates run from year 100 to 9999.
    if (!std::isfinite(days) || days < -657435.0 || days > 2958466.0)
        return std::nullopt;
    return DateTime::from_serial(days);
}

// A property value from its stored bytes.
Value property_value(const jet::Property& p, bool jet4) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p.value.data());
    std::size_t n = p.value.size();
    // Each numeric case needs its full width; a shorter value, or an unknown type, falls through
    // to its raw bytes as Binary. Boolean is the one exception: an empty value reads as false.
    switch (p.type) {
        case jet::kBool:
            return n >= 1 && b[0] != 0;
        case jet::kByte:
            if (n >= 1)
                return std::int32_t{b[0]};
            break;
        case jet::kInt:
            if (n >= 2)
                return std::int32_t{static_cast<std::int16_t>(jet::get16(b))};
            break;
        case jet::kLong:
            if (n >= 4)
                return static_cast<std::int32_t>(jet::get32(b));
            break;
        case jet::kMoney:
            if (n >= 8) {
                std::int64_t v;
                std::memcpy(&v, b, 8);
                return Currency{v};
            }
            break;
        case jet::kFloat:
            if (n >= 4) {
                float f;
                std::memcpy(&f, b, 4);
                return static_cast<double>(f);
            }
            break;
        case jet::kDouble:
            if (n >= 8)
                return jet::get_double(b);
            break;
        case jet::kDateTime:
            if (n >= 8) {
                if (auto d = serial_to_datetime(jet::get_double(b)))
                    return *d;
            }
            break;
        case jet::kText:
        case jet::kMemo:
            // Jet 4 text is decoded to UTF-16 and then to Windows-1252; older files keep the
            // stored bytes unchanged.
            if (jet4)
                return jet::utf16_to_cp1252(jet::decode_jet4_text(b, n));
            return p.value;
        default:
            break;
    }
    return Binary{p.value};
}

// The reverse of property_value for Jet 4 files: each type gets its stored width. A Value the type
// cannot take raises Type mismatch, and integers out of range raise Overflow.
std::string property_bytes(DataType type, const Value& v) {
    std::string out;
    auto put = [&](const void* p, std::size_t n) { out.assign(static_cast<const char*>(p), n); };
    // Integers and booleans are accepted, with true as -1 in the manner of Access; any other Value
    // is a mismatch.
    auto as_int = [&]() -> std::int64_t {
        if (auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        if (auto* b = std::get_if<bool>(&v))
            return *b ? -1 : 0;
        mismatch();
    };
    auto as_double = [&]() -> double {
        if (auto* d = std::get_if<double>(&v))
            return *d;
        if (auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        mismatch();
    };
    auto ranged = [&](std::int64_t lo, std::int64_t hi) {
        std::int64_t x = as_int();
        // Byte 256 or Integer 40000 raises Overflow instead of wrapping.
        if (x < lo || x > hi)
            raise(err::kOverflow, "Overflow", kSrcProperty);
        return x;
    };
    switch (type) {
        case DataType::Boolean: {
            // Any non-zero value, true (-1) included, is stored as the single byte 1.
            std::uint8_t b = as_int() != 0 ? 1 : 0;
            put(&b, 1);
            break;
        }
        case DataType::Byte: {
            auto b = static_cast<std::uint8_t>(ranged(0, 255));
            put(&b, 1);
            break;
        }
        case DataType::Integer: {
            auto i = static_cast<std::int16_t>(ranged(-32768, 32767));
            put(&i, 2);
            break;
        }
        case DataType::Long: {
            // No range check is needed: as_int only yields an int32 or a boolean, and both fit.
            auto i = static_cast<std::int32_t>(as_int());
            put(&i, 4);
            break;
        }
        case DataType::Currency: {
            std::int64_t c;
            if (auto* cur = std::get_if<Currency>(&v)) {
                c = cur->ten_thousandths;
            } else {
                // A number is scaled to ten-thousandths and rounded: 1.23456 becomes 12346.
                c = static_cast<std::int64_t>(std::llround(as_double() * 10000.0));
            }
            put(&c, 8);
            break;
        }
        case DataType::Single: {
            // Narrowed to float, so digits beyond single precision are lost.
            auto f = static_cast<float>(as_double());
            put(&f, 4);
            break;
        }
        case DataType::Double: {
            double d = as_double();
            put(&d, 8);
            break;
        }
        case DataType::Date: {
            auto* t = std::get_if<DateTime>(&v);
            if (!t)
                mismatch();
            double d = jet::seconds_to_serial(t->seconds());
            put(&d, 8);
            break;
        }
        case DataType::Text:
        case DataType::Memo: {
            auto* s = std::get_if<std::string>(&v);
            if (!s)
                mismatch();
            // Text and Memo are always written in the Jet 4 text form, which matches
            // write_property accepting Jet 4 files only.
            out = jet::encode_jet4_text(jet::cp1252_to_utf16(*s), false);
            break;
        }
        // Other types store a Binary's bytes or a string's bytes exactly as given.
        default: {
            if (auto* b = std::get_if<Binary>(&v)) {
                out = b->bytes;
            } else if (auto* s = std::get_if<std::string>(&v)) {
                out = *s;
            } else {
                mismatch();
            }
        }
    }
    return out;
}

bool u16_names_equal(const std::u16string& a, std::string_view b_cp1252) {
    // The UTF-16 name is converted to Windows-1252 first, so both sides are compared by the same
    // db::names_equal rule.
    return db::names_equal(jet::utf16_to_cp1252(a), b_cp1252);
}

Value decode_field(const Store& store, const Column& col, const ::MdbField& f,
                   const std::uint8_t* page, std::size_t row_start, std::size_t row_end,
                   const std::string& table) {
    std::uint8_t type = col.layout.type;
    // A boolean is its null bit: set means true, so a Jet boolean never comes back as Null.
    if (type == jet::kBool)
        return f.is_null == 0;
    if (f.is_null)
        return Null{};
    // Negative offsets or sizes from libmdb are treated as corruption before they are used as
    // unsigned values.
    if (f.siz < 0 || f.start < 0)
        store.corrupt("table '" + table + "': bad field in row");
    auto start = static_cast<std::size_t>(f.start);
    auto size = static_cast<std::size_t>(f.siz);
    // With a row from 100 to 150, a field starting at 140 of size 20 fails because 20 > 150 - 140.
    if (start < row_start || start > row_end || size > row_end - start) {
        store.corrupt("table '" + table + "': field '" + col.name + "' outside its row");
    }
    const std::uint8_t* p = page + start;
    auto need = [&](std::size_t n) {
        if (size < n)
            store.corrupt("table '" + table + "': field '" + col.name + "' too short");
    };
    switch (type) {
        case jet::kByte:
            need(1);
            return std::int32_t{p[0]};
        case jet::kInt:
            need(2);
            return std::int32_t{static_cast<std::int16_t>(jet::get16(p))};
        case jet::kLong:
            need(4);
            return static_cast<std::int32_t>(jet::get32(p));
        case jet::kMoney: {
            need(8);
            std::int64_t v;
            std::memcpy(&v, p, 8);
            return Currency{v};
        }
        case jet::kFloat: {
            need(4);
            float v;
            std::memcpy(&v, p, 4);
            return static_cast<double>(v);
        }
        case jet::kDouble:
            need(8);
            return jet::get_double(p);
        case jet::kDateTime: {
            need(8);
            auto d = serial_to_datetime(jet::get_double(p));
            if (!d)
                store.corrupt("table '" + table + "': field '" + col.name +
                              "' holds no valid date");
            return *d;
        }
        case jet::kNumeric: {
            // Sign byte, then a 128-bit magnitude in four 32-bit words, high word first.
            need(17);
            double v = 0;
            // Each 32-bit word is folded in, high word first; with words 0, 0, 0, 12345 and scale
            // 2 the result is 123.45. A double keeps only about 15 significant digits, so very
            // large magnitudes are rounded.
            for (int w = 0; w < 4; ++w) v = v * 4294967296.0 + jet::get32(p + 1 + 4 * w);
            v /= std::pow(10.0, col.scale);
            return (p[0] & 0x80) ? -v : v;
        }
        case jet::kText:
            if (store.jet4())
                return jet::decode_jet4_text_cp1252(p, size);
            return std::string(reinterpret_cast<const char*>(p), size);
        case jet::kMemo: {
            // An empty memo reference means an empty string, with no long-value read.
            if (size == 0)
                return std::string();
            std::string raw = long_value(store, p, size, table);
            auto* r = reinterpret_cast<const std::uint8_t*>(raw.data());
            if (store.jet4())
                return jet::utf16_to_cp1252(jet::decode_jet4_text(r, raw.size()));
            return raw;
        }
        case jet::kOle:
            if (size == 0)
                return Binary{};
            return Binary{long_value(store, p, size, table)};
        default:
            // Unlisted column types come back as their raw bytes in the row.
            return Binary{std::string(reinterpret_cast<const char*>(p), size)};
    }
}

}  // namespace tktsrv::mdb
