// POSIX: database engine adapter on libmdb (mdbtools).
#include "platform/posix/mdb_database.h"

#include <fcntl.h>
#include <mdbtools.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <set>

#include "platform/error.h"
#include "platform/posix/jet_format.h"

namespace tktsrv {

namespace {

constexpr const char* kSrcEngine = "DAO.DBEngine";
constexpr const char* kSrcDatabase = "DAO.Database";
constexpr const char* kSrcRecordset = "DAO.Recordset";
constexpr const char* kSrcField = "DAO.Field";
constexpr const char* kSrcFields = "DAO.Fields";
constexpr const char* kSrcProperty = "DAO.Property";

constexpr std::uint32_t kMaxLongValue = 256u * 1024 * 1024;

[[noreturn]] void raise(std::int32_t number, std::string description, const char* source) {
    throw Error(number, std::move(description), source);
}

std::string corrupt_text(const std::string& path, const std::string& detail) {
    return "Cannot open database '" + path +
           "'. It may not be a database that your application recognizes, or the file may be "
           "corrupt. (" +
           detail + ")";
}

// ---- owning wrappers ------------------------------------------------------------

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    void reset(int fd) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

struct HandleDeleter {
    void operator()(MdbHandle* h) const { mdb_close(h); }
};
using HandlePtr = std::unique_ptr<MdbHandle, HandleDeleter>;

struct TableDefDeleter {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using TableDefPtr = std::unique_ptr<MdbTableDef, TableDefDeleter>;

// ---- loaded data -------------------------------------------------------------------

struct Column {
    std::string name;  // Windows-1252
    jet::ColumnLayout layout;
    int scale = 0;  // decimal columns
};

struct Row {
    std::vector<Value> values;
    std::uint32_t page = 0;
    std::uint16_t index = 0;
};

struct Table {
    std::vector<Column> columns;
    std::vector<Row> rows;
    std::string warning;  // rows read differ from the count the definition keeps
};

struct CatalogEntry {
    std::string name;
    std::uint32_t tdef_page = 0;
    int type = 0;
    std::uint32_t flags = 0;
    std::uint32_t row_page = 0;
    std::uint16_t row_index = 0;
    bool props_readable = true;  // false: a record this adapter cannot parse
    jet::PropertyBlob props;
};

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
            if (jet4)
                return jet::utf16_to_cp1252(jet::decode_jet4_text(b, n));
            return p.value;
        default:
            break;
    }
    return Binary{p.value};
}

[[noreturn]] void mismatch() {
    raise(err::kTypeMismatch, "Type mismatch", kSrcProperty);
}

std::string property_bytes(DataType type, const Value& v) {
    std::string out;
    auto put = [&](const void* p, std::size_t n) { out.assign(static_cast<const char*>(p), n); };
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
        if (x < lo || x > hi)
            raise(err::kOverflow, "Overflow", kSrcProperty);
        return x;
    };
    switch (type) {
        case DataType::Boolean: {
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
            auto i = static_cast<std::int32_t>(as_int());
            put(&i, 4);
            break;
        }
        case DataType::Currency: {
            std::int64_t c;
            if (auto* cur = std::get_if<Currency>(&v)) {
                c = cur->ten_thousandths;
            } else {
                c = static_cast<std::int64_t>(std::llround(as_double() * 10000.0));
            }
            put(&c, 8);
            break;
        }
        case DataType::Single: {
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
            out = jet::encode_jet4_text(jet::cp1252_to_utf16(*s), false);
            break;
        }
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
    return db::names_equal(jet::utf16_to_cp1252(a), b_cp1252);
}

// ---- the open file ----------------------------------------------------------------

class Store {
public:
    Store(std::string path, std::string native, bool writable)
        : path_(std::move(path)), native_(std::move(native)), writable_(writable) {}

    void open(std::string_view connect, bool exclusive);

    const std::string& path() const { return path_; }
    bool writable() const { return writable_; }
    bool closed() const { return closed_; }
    void close() {
        mdb_.reset();
        closed_ = true;
    }
    void check_open(const char* source) const {
        if (closed_)
            raise(dberr::kObjectClosed, "Object invalid or no longer set.", source);
    }
    bool jet4() const { return header_.version == jet::kVersionJet4; }
    const std::vector<CatalogEntry>& catalog() const { return catalog_; }
    const CatalogEntry* find_table(std::string_view name) const;
    Table load(const CatalogEntry& entry);

    void write_property(std::size_t catalog_index, const std::string& column, std::string_view name,
                        DataType type, const Value& value);

private:
    // Exclusive use of the file for one write, or a refusal saying why.
    class WriteClaim {
    public:
        WriteClaim(Store& store, const std::function<void(const std::string&)>& refuse);
        ~WriteClaim();
        WriteClaim(const WriteClaim&) = delete;
        WriteClaim& operator=(const WriteClaim&) = delete;

    private:
        Store& store_;
        bool claimed_ = false;
    };

    [[noreturn]] void corrupt(const std::string& detail) const {
        raise(dberr::kCorrupt, corrupt_text(path_, detail), kSrcDatabase);
    }
    std::vector<std::uint8_t> read_page(std::uint32_t page) const;
    void write_page(std::uint32_t page, const std::vector<std::uint8_t>& bytes);
    std::size_t page_size() const { return header_.page_size; }
    std::size_t row_count_offset() const { return mdb_->fmt->row_count_offset; }
    std::optional<std::pair<std::size_t, std::size_t>> row_bounds(const std::uint8_t* page,
                                                                  std::uint32_t row) const;
    void check_pg_row(std::uint32_t pg_row, bool usage_map, const std::string& what) const;
    void check_table_def(std::uint32_t page, const std::string& what) const;
    void check_data_pages(const MdbTableDef& def, std::uint32_t tdef_page,
                          const std::string& what) const;
    Table read_table(std::uint32_t tdef_page, const std::string& name);
    Value decode(const Column& col, const MdbField& f, const std::uint8_t* page,
                 std::size_t row_start, std::size_t row_end, const std::string& table) const;
    std::string long_value(const std::uint8_t* ref, std::size_t n, const std::string& table) const;
    void load_catalog();

    std::string path_, native_;
    bool writable_;
    bool exclusive_ = false;
    bool closed_ = false;
    FileDescriptor fd_;
    jet::Header header_;
    std::uint64_t page_count_ = 0;
    HandlePtr mdb_;
    std::vector<CatalogEntry> catalog_;
    std::vector<Column> catalog_columns_;
    std::size_t lvprop_column_ = SIZE_MAX;
};

void Store::open(std::string_view connect, bool exclusive) {
    struct stat st {};
    if (::stat(native_.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG) {
            raise(dberr::kFileNotFound, "Could not find file '" + path_ + "'.", kSrcEngine);
        }
        raise(dberr::kCannotOpen,
              "The Microsoft Jet database engine cannot open the file '" + path_ +
                  "'. It is already opened exclusively by another user, or you need permission "
                  "to view its data.",
              kSrcEngine);
    }
    if (!S_ISREG(st.st_mode)) {
        raise(dberr::kUnrecognizedFormat, "Unrecognized database format '" + path_ + "'.",
              kSrcEngine);
    }
    int fd = ::open(native_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        if (fd >= 0)
            ::close(fd);
        raise(dberr::kCannotOpen,
              "The Microsoft Jet database engine cannot open the file '" + path_ +
                  "'. It is already opened exclusively by another user, or you need permission "
                  "to view its data.",
              kSrcEngine);
    }
    fd_.reset(fd);
    exclusive_ = exclusive;
    if (::fstat(fd, &st) != 0)
        corrupt("cannot read the file size");

    std::uint8_t head[jet::kJet4PageSize] = {};
    auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size, sizeof head));
    ssize_t got = ::pread(fd, head, want, 0);
    auto header = got > 0 ? jet::decode_header(head, static_cast<std::size_t>(got)) : std::nullopt;
    if (!header) {
        raise(dberr::kUnrecognizedFormat, "Unrecognized database format '" + path_ + "'.",
              kSrcEngine);
    }
    header_ = *header;
    page_count_ = static_cast<std::uint64_t>(st.st_size) / header_.page_size;
    if (page_count_ < 3)
        corrupt("the file ends before its catalog");
    if (header_.db_key != 0)
        corrupt("the database is encoded, which this engine does not read");
    if (!header_.password.empty() && header_.password != db::connect_password(connect)) {
        raise(dberr::kBadPassword, "Not a valid password.", kSrcEngine);
    }
    mdb_.reset(mdb_open(native_.c_str(), MDB_NOFLAGS));
    if (!mdb_ || mdb_->f->jet_version != header_.version ||
        static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.page_size) {
        corrupt("libmdb could not read the header");
    }
    load_catalog();
}

std::vector<std::uint8_t> Store::read_page(std::uint32_t page) const {
    if (page >= page_count_)
        corrupt("page " + std::to_string(page) + " is beyond the end");
    std::vector<std::uint8_t> buf(page_size());
    ssize_t got = ::pread(fd_.get(), buf.data(), buf.size(),
                          static_cast<off_t>(page) * static_cast<off_t>(page_size()));
    if (got != static_cast<ssize_t>(buf.size()))
        corrupt("page " + std::to_string(page) + " unreadable");
    return buf;
}

void Store::write_page(std::uint32_t page, const std::vector<std::uint8_t>& bytes) {
    ssize_t put = ::pwrite(fd_.get(), bytes.data(), bytes.size(),
                           static_cast<off_t>(page) * static_cast<off_t>(page_size()));
    if (put != static_cast<ssize_t>(bytes.size()) || ::fsync(fd_.get()) != 0) {
        raise(err::kPathFileAccess, "Path/File access error writing '" + path_ + "'.",
              kSrcDatabase);
    }
    page_count_ = std::max<std::uint64_t>(page_count_, std::uint64_t{page} + 1);
    mdb_->cur_pg = 0;  // libmdb keeps the last page read; make it read again
}

// The bounds of a row as libmdb computes them: from its offset to the start of
// the row before it (or the page end).
std::optional<std::pair<std::size_t, std::size_t>> Store::row_bounds(const std::uint8_t* page,
                                                                     std::uint32_t row) const {
    std::size_t rco = row_count_offset();
    std::size_t count = jet::get16(page + rco);
    if (row >= count || row > 1000 || rco + 2 + 2 * count > page_size())
        return std::nullopt;
    std::size_t start = jet::get16(page + rco + 2 + 2 * row) & jet::kRowOffsetMask;
    std::size_t end =
        row == 0 ? page_size() : (jet::get16(page + rco + 2 * row) & jet::kRowOffsetMask);
    if (start >= page_size() || start > end || end > page_size())
        return std::nullopt;
    return std::make_pair(start, end);
}

// libmdb follows these pointers without checking them (and exits on some).
void Store::check_pg_row(std::uint32_t pg_row, bool usage_map, const std::string& what) const {
    std::uint32_t page = pg_row >> 8;
    auto bytes = read_page(page);
    if (bytes[0] != jet::kPageData)
        corrupt(what + ": page " + std::to_string(page) + " is not a data page");
    auto bounds = row_bounds(bytes.data(), pg_row & 0xff);
    if (!bounds)
        corrupt(what + ": bad row on page " + std::to_string(page));
    auto [start, end] = *bounds;
    if (!usage_map)
        return;
    if (end == start)
        corrupt(what + ": empty usage map");
    if (bytes[start] == 1) {
        for (std::size_t at = start + 1; at + 4 <= end; at += 4) {
            std::uint32_t map_page = jet::get32(bytes.data() + at);
            if (map_page != 0 && map_page >= page_count_) {
                corrupt(what + ": usage map points beyond the end");
            }
        }
    }
}

void Store::check_table_def(std::uint32_t page, const std::string& what) const {
    auto bytes = read_page(page);
    const MdbFormatConstants* fmt = mdb_->fmt;
    if (bytes[0] != jet::kPageTableDef)
        corrupt(what + ": no table definition on page " + std::to_string(page));
    std::size_t cols = jet::get16(bytes.data() + fmt->tab_num_cols_offset);
    std::size_t real_idx = jet::get32(bytes.data() + fmt->tab_num_ridxs_offset);
    if (cols == 0 || cols >= MDB_MAX_COLS)
        corrupt(what + ": bad column count");
    if (real_idx > 1000)
        corrupt(what + ": bad index count");
    check_pg_row(jet::get32(bytes.data() + fmt->tab_usage_map_offset), true, what);
    check_pg_row(jet::get32(bytes.data() + fmt->tab_free_map_offset), false, what);
}

// libmdb skips, with a warning on stderr, a page of the usage map that is not
// one of the table's data pages: a damaged table would read short. Every page
// the map names must be inside the file and be a data page of this table (or
// a long-value page, which carries "LVAL" where the owner would be, or one of
// the table's index pages).
void Store::check_data_pages(const MdbTableDef& def, std::uint32_t tdef_page,
                             const std::string& what) const {
    const std::uint8_t* map = def.usage_map;
    const std::size_t size = def.map_sz;
    if (map == nullptr || size == 0)
        corrupt(what + ": no usage map");
    auto check = [&](std::uint64_t page) {
        if (page >= page_count_) {
            corrupt(what + ": usage map names page " + std::to_string(page) +
                    ", beyond the end of the file");
        }
        auto bytes = read_page(static_cast<std::uint32_t>(page));
        const bool own = jet::get32(bytes.data() + 4) == tdef_page;
        const bool lval = std::memcmp(bytes.data() + 4, "LVAL", 4) == 0;
        // The table's own index pages (0x03, 0x04) are no damage either;
        // libmdb passes over them.
        const bool own_index = own && (bytes[0] == 0x03 || bytes[0] == 0x04);
        if (!own_index && (bytes[0] != jet::kPageData || (!own && !lval))) {
            corrupt(what + ": page " + std::to_string(page) +
                    " of its usage map is not one of its data pages");
        }
    };
    auto bits = [&](const std::uint8_t* p, std::size_t n, std::uint64_t first) {
        for (std::size_t i = 0; i < n; ++i) {
            for (int bit = 0; bit < 8; ++bit) {
                if (p[i] & (1u << bit))
                    check(first + 8 * i + static_cast<std::uint64_t>(bit));
            }
        }
    };
    if (map[0] == 0) {  // inline: a start page, then one bit per page
        if (size < 5)
            corrupt(what + ": short usage map");
        bits(map + 5, size - 5, jet::get32(map + 1));
    } else if (map[0] == 1) {  // reference: pages of bits, each after a 4-byte header
        const std::size_t per_page = (page_size() - 4) * 8;
        for (std::size_t at = 1, i = 0; at + 4 <= size; at += 4, ++i) {
            std::uint32_t map_page = jet::get32(map + at);
            if (map_page == 0)
                continue;
            if (map_page >= page_count_)
                corrupt(what + ": usage map points beyond the end");
            auto bytes = read_page(map_page);
            bits(bytes.data() + 4, page_size() - 4, std::uint64_t{i} * per_page);
        }
    } else {
        corrupt(what + ": unknown usage map type");
    }
}

std::string Store::long_value(const std::uint8_t* ref, std::size_t n,
                              const std::string& table) const {
    if (n < jet::kLongValueHeader)
        corrupt("table '" + table + "': short long-value reference");
    std::uint32_t head = jet::get32(ref);
    std::uint32_t length = head & 0x3fffffffu;
    if (length > kMaxLongValue)
        corrupt("table '" + table + "': long value too long");
    if (head & jet::kLvInline) {
        if (length > n - jet::kLongValueHeader)
            corrupt("table '" + table + "': bad inline value");
        return std::string(reinterpret_cast<const char*>(ref + jet::kLongValueHeader), length);
    }
    std::uint32_t pg_row = jet::get32(ref + 4);
    std::string out;
    std::set<std::uint32_t> seen;
    bool single = (head & jet::kLvSinglePage) != 0;
    while (out.size() < length) {
        if (!seen.insert(pg_row).second || seen.size() > page_count_) {
            corrupt("table '" + table + "': long value chain loops");
        }
        auto page = read_page(pg_row >> 8);
        if (page[0] != jet::kPageData)
            corrupt("table '" + table + "': long value not on a data page");
        auto bounds = row_bounds(page.data(), pg_row & 0xff);
        if (!bounds)
            corrupt("table '" + table + "': bad long value row");
        auto [start, end] = *bounds;
        if (single) {
            out.assign(reinterpret_cast<const char*>(page.data() + start), end - start);
            break;
        }
        if (end - start < 4)
            corrupt("table '" + table + "': bad long value chain");
        out.append(reinterpret_cast<const char*>(page.data() + start + 4), end - start - 4);
        pg_row = jet::get32(page.data() + start);
        if (pg_row == 0)
            break;
    }
    if (out.size() < length)
        corrupt("table '" + table + "': long value shorter than stated");
    out.resize(length);
    return out;
}

Value Store::decode(const Column& col, const MdbField& f, const std::uint8_t* page,
                    std::size_t row_start, std::size_t row_end, const std::string& table) const {
    std::uint8_t type = col.layout.type;
    if (type == jet::kBool)
        return f.is_null == 0;
    if (f.is_null)
        return Null{};
    if (f.siz < 0 || f.start < 0)
        corrupt("table '" + table + "': bad field in row");
    auto start = static_cast<std::size_t>(f.start);
    auto size = static_cast<std::size_t>(f.siz);
    if (start < row_start || start > row_end || size > row_end - start) {
        corrupt("table '" + table + "': field '" + col.name + "' outside its row");
    }
    const std::uint8_t* p = page + start;
    auto need = [&](std::size_t n) {
        if (size < n)
            corrupt("table '" + table + "': field '" + col.name + "' too short");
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
                corrupt("table '" + table + "': field '" + col.name + "' holds no valid date");
            return *d;
        }
        case jet::kNumeric: {
            // Sign byte, then a 128-bit magnitude in four 32-bit words, high word first.
            need(17);
            double v = 0;
            for (int w = 0; w < 4; ++w) v = v * 4294967296.0 + jet::get32(p + 1 + 4 * w);
            v /= std::pow(10.0, col.scale);
            return (p[0] & 0x80) ? -v : v;
        }
        case jet::kText:
            if (jet4())
                return jet::decode_jet4_text_cp1252(p, size);
            return std::string(reinterpret_cast<const char*>(p), size);
        case jet::kMemo: {
            if (size == 0)
                return std::string();
            std::string raw = long_value(p, size, table);
            auto* r = reinterpret_cast<const std::uint8_t*>(raw.data());
            if (jet4())
                return jet::utf16_to_cp1252(jet::decode_jet4_text(r, raw.size()));
            return raw;
        }
        case jet::kOle:
            if (size == 0)
                return Binary{};
            return Binary{long_value(p, size, table)};
        default:
            return Binary{std::string(reinterpret_cast<const char*>(p), size)};
    }
}

Table Store::read_table(std::uint32_t tdef_page, const std::string& name) {
    check_table_def(tdef_page, "table '" + name + "'");
    MdbCatalogEntry entry{};
    entry.mdb = mdb_.get();
    entry.object_type = MDB_TABLE;
    entry.table_pg = tdef_page;
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", name.c_str());
    TableDefPtr def(mdb_read_table(&entry));
    if (!def || !mdb_read_columns(def.get()) || def->columns->len != def->num_cols) {
        corrupt("table '" + name + "': unreadable definition");
    }
    check_data_pages(*def, tdef_page, "table '" + name + "'");
    Table table;
    for (unsigned i = 0; i < def->num_cols; ++i) {
        auto* c = static_cast<MdbColumn*>(g_ptr_array_index(def->columns, i));
        Column col;
        col.name = jet::utf8_to_cp1252(c->name);
        col.layout.type = static_cast<std::uint8_t>(c->col_type);
        col.layout.fixed = c->is_fixed != 0;
        col.layout.col_num = static_cast<std::uint16_t>(c->col_num);
        col.layout.var_index = static_cast<std::uint16_t>(c->var_col_num);
        col.layout.fixed_offset = static_cast<std::uint16_t>(c->fixed_offset);
        col.layout.fixed_size =
            static_cast<std::uint16_t>(c->col_type == MDB_BOOL ? 0 : c->col_size);
        col.scale = c->col_scale;
        table.columns.push_back(std::move(col));
    }
    std::vector<MdbField> fields(def->num_cols);
    // The row's page, kept apart: decoding a long value reads other pages
    // into libmdb's buffer. Copied once per page, not once per row.
    std::vector<std::uint8_t> page(page_size());
    std::optional<std::uint32_t> page_held;
    const std::uint64_t limit = page_count_ * 1001;
    // The walk of libmdb's mdb_fetch_row, done here: it cracks every row to
    // fill bound columns and keeps nothing, and each row is cracked once so.
    // Its rules are kept: nothing when the definition counts no rows, every
    // row slot of each data page of the usage map in turn, and a slot that
    // is deleted, out of its page or not crackable skipped.
    mdb_rewind_table(def.get());
    def->cur_pg_num = 1;
    def->cur_row = 0;
    bool more = def->num_rows != 0 && mdb_read_next_dpg(def.get()) != 0;
    while (more) {
        if (def->cur_row >= jet::get16(mdb_->pg_buf + row_count_offset())) {
            def->cur_row = 0;
            if (!mdb_read_next_dpg(def.get()))
                break;
        }
        const unsigned row_index = def->cur_row++;
        int start = 0;
        std::size_t len = 0;
        if (mdb_find_row(mdb_.get(), static_cast<int>(row_index), &start, &len) != 0 ||
            (start & jet::kRowDeleted) != 0) {
            continue;
        }
        std::size_t row_start = static_cast<std::size_t>(start) & jet::kRowOffsetMask;
        if (mdb_crack_row(def.get(), static_cast<int>(row_start), len, fields.data()) < 0)
            continue;
        if (table.rows.size() >= limit)
            corrupt("table '" + name + "': rows do not end");
        if (page_held != def->cur_phys_pg) {
            std::memcpy(page.data(), mdb_->pg_buf, page_size());
            page_held = def->cur_phys_pg;
        }
        Row row;
        row.page = def->cur_phys_pg;
        row.index = static_cast<std::uint16_t>(row_index);
        row.values.reserve(def->num_cols);
        for (unsigned i = 0; i < def->num_cols; ++i) {
            row.values.push_back(
                decode(table.columns[i], fields[i], page.data(), row_start, row_start + len, name));
        }
        table.rows.push_back(std::move(row));
    }
    // Access leaves the stored count behind after a crash; the rows are what counts.
    if (table.rows.size() != def->num_rows) {
        table.warning = "table '" + name + "' of '" + path_ + "': " +
                        std::to_string(table.rows.size()) + " rows read, its definition says " +
                        std::to_string(def->num_rows);
    }
    return table;
}

void Store::load_catalog() {
    Table sys = read_table(2, "MSysObjects");
    auto find = [&](std::string_view col) -> std::size_t {
        for (std::size_t i = 0; i < sys.columns.size(); ++i) {
            if (db::names_equal(sys.columns[i].name, col))
                return i;
        }
        return SIZE_MAX;
    };
    std::size_t id = find("Id"), name = find("Name"), type = find("Type"), flags = find("Flags");
    if (id == SIZE_MAX || name == SIZE_MAX || type == SIZE_MAX || flags == SIZE_MAX) {
        corrupt("the catalog lacks its columns");
    }
    lvprop_column_ = find("LvProp");
    catalog_columns_ = sys.columns;
    auto as_int = [](const Value& v) -> std::int64_t {
        if (auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        return -1;
    };
    for (const auto& row : sys.rows) {
        CatalogEntry e;
        auto* n = std::get_if<std::string>(&row.values[name]);
        if (!n)
            continue;
        e.name = *n;
        e.tdef_page = static_cast<std::uint32_t>(as_int(row.values[id])) & 0x00ffffffu;
        e.type = static_cast<int>(as_int(row.values[type]) & 0x7f);
        e.flags = static_cast<std::uint32_t>(as_int(row.values[flags]));
        e.row_page = row.page;
        e.row_index = row.index;
        if (lvprop_column_ != SIZE_MAX) {
            if (auto* b = std::get_if<Binary>(&row.values[lvprop_column_]);
                b && !b->bytes.empty()) {
                auto parsed = jet::parse_properties(b->bytes);
                e.props_readable = parsed.has_value();
                if (parsed)
                    e.props = std::move(*parsed);
            }
        } else {
            e.props_readable = false;
        }
        catalog_.push_back(std::move(e));
    }
}

const CatalogEntry* Store::find_table(std::string_view name) const {
    for (const auto& e : catalog_) {
        if (e.type == MDB_TABLE && db::names_equal(e.name, name))
            return &e;
    }
    return nullptr;
}

Table Store::load(const CatalogEntry& entry) {
    return read_table(entry.tdef_page, entry.name);
}

void Store::write_property(std::size_t catalog_index, const std::string& column,
                           std::string_view name, DataType type, const Value& value) {
    check_open(kSrcProperty);
    if (!writable_)
        raise(dberr::kReadOnly, "Cannot update. Database or object is read-only.", kSrcProperty);
    CatalogEntry& entry = catalog_[catalog_index];
    auto unsupported = [&](const std::string& why) {
        raise(dberr::kPropertyWriteUnsupported,
              "Cannot write property '" + std::string(name) + "' of field '" + column +
                  "' in table '" + entry.name + "' of '" + path_ + "': " + why +
                  ". The file was not changed.",
              kSrcProperty);
    };
    if (!jet4())
        unsupported("only Jet 4 files take property writes");
    if (!entry.props_readable)
        unsupported("its property record is in a form this engine does not parse");
    if (lvprop_column_ == SIZE_MAX)
        unsupported("the catalog has no property column");
    std::string bytes = property_bytes(type, value);

    // The new property record.
    jet::PropertyBlob blob = entry.props;
    blob.jet4 = true;
    if (blob.blocks.empty())
        blob.blocks.push_back(jet::PropertyBlock{0, {}, {}});
    auto block = std::find_if(blob.blocks.begin(), blob.blocks.end(), [&](const auto& b) {
        return b.kind == 1 && u16_names_equal(b.name, column);
    });
    if (block == blob.blocks.end()) {
        blob.blocks.push_back(jet::PropertyBlock{1, jet::cp1252_to_utf16(column), {}});
        block = blob.blocks.end() - 1;
    }
    auto prop = std::find_if(block->properties.begin(), block->properties.end(),
                             [&](const auto& p) { return u16_names_equal(p.name, name); });
    if (prop == block->properties.end()) {
        block->properties.push_back(jet::Property{0, 0, jet::cp1252_to_utf16(name), {}});
        prop = block->properties.end() - 1;
    } else if (prop->type == static_cast<std::uint8_t>(type) && prop->value == bytes) {
        // Already so: the loaders set the same widths on every load, and a
        // rewrite would cost a synced page write each time for nothing.
        return;
    }
    prop->type = static_cast<std::uint8_t>(type);
    prop->value = bytes;
    block->raw.clear();
    std::string record = jet::serialize_properties(blob);

    // The new record goes where the old one is, in the same number of bytes:
    // no page is appended and no catalog row moves, so a reader that has the
    // file open sees either the old record or the new one, never a half.
    auto page = read_page(entry.row_page);
    auto rows = jet::page_rows(page.data(), page.size(), row_count_offset());
    if (page[0] != jet::kPageData || !rows || entry.row_index >= rows->size()) {
        unsupported("its catalog row cannot be found");
    }
    const auto& span = (*rows)[entry.row_index];
    std::string old_row(page.begin() + static_cast<long>(span.start),
                        page.begin() + static_cast<long>(span.end));
    std::vector<jet::ColumnLayout> layout;
    for (const auto& c : catalog_columns_) layout.push_back(c.layout);
    auto cells = jet::decode_row4(layout, old_row);
    if (!cells)
        unsupported("its catalog row has a layout this engine does not rewrite");
    jet::Cell& cell = (*cells)[lvprop_column_];
    const auto* ref = reinterpret_cast<const std::uint8_t*>(cell.data.data());
    if (!cell.bit || cell.data.size() < jet::kLongValueHeader)
        unsupported("the table has no property record to write into");
    std::uint32_t head = jet::get32(ref);
    if ((head & 0x3fffffffu) != record.size()) {
        unsupported("the new property record (" + std::to_string(record.size()) +
                    " bytes) would not fit in the place of the old one (" +
                    std::to_string(head & 0x3fffffffu) + " bytes)");
    }
    std::uint32_t target_page = 0;
    std::vector<std::uint8_t> target;
    if (head & jet::kLvInline) {
        // Only the record's bytes may change: the row must encode back to
        // exactly what Access wrote before the new record goes in.
        auto same = jet::encode_row4(layout, *cells, old_row.size());
        if (cell.data.size() != jet::kLongValueHeader + record.size() || !same ||
            *same != old_row) {
            unsupported("its catalog row has a layout this engine does not rewrite");
        }
        cell.data = cell.data.substr(0, jet::kLongValueHeader) + record;
        auto new_row = jet::encode_row4(layout, *cells, old_row.size());
        if (!new_row || new_row->size() != old_row.size())
            unsupported("its catalog row has a layout this engine does not rewrite");
        std::copy(new_row->begin(), new_row->end(), page.begin() + static_cast<long>(span.start));
        target_page = entry.row_page;
        target = std::move(page);
    } else if (head & jet::kLvSinglePage) {
        std::uint32_t pg_row = jet::get32(ref + 4);
        if ((pg_row >> 8) >= page_count_)
            unsupported("its property record is beyond the end of the file");
        auto lval = read_page(pg_row >> 8);
        auto lrows = jet::page_rows(lval.data(), lval.size(), row_count_offset());
        std::size_t r = pg_row & 0xff;
        if (lval[0] != jet::kPageData || !lrows || r >= lrows->size() ||
            (*lrows)[r].end - (*lrows)[r].start != record.size()) {
            unsupported("its property record's page is not as the catalog says");
        }
        std::copy(record.begin(), record.end(),
                  lval.begin() + static_cast<long>((*lrows)[r].start));
        target_page = pg_row >> 8;
        target = std::move(lval);
    } else {
        unsupported("its property record runs over several pages");
    }

    WriteClaim claim(*this, unsupported);
    write_page(target_page, target);
    auto stored = jet::parse_properties(record);
    if (stored)
        entry.props = std::move(*stored);
}

// Whether anything else may be using the file, checked just before a write.
// Jet keeps a lock file beside the database while any program has it open,
// and takes byte-range locks on the database itself: user and commit locks
// and page locks at offsets far beyond the file's end (0x10000000 and up),
// read locks below them. Samba turns Windows clients' locks into POSIX locks
// on the server's file. One open-file-description probe over the whole file,
// offset 0 to infinity, covers every range Jet uses; F_OFD_GETLK only asks and
// never takes a lock. Other readers of ours hold flock(LOCK_SH): the write
// needs LOCK_EX, given back as soon as the page is on disk.
Store::WriteClaim::WriteClaim(Store& store, const std::function<void(const std::string&)>& refuse)
    : store_(store) {
    const int fd = store.fd_.get();
    struct statfs fs {};
    if (::fstatfs(fd, &fs) == 0) {
        // CIFS, SMB2, SMB, NFS, FUSE (smbnetfs...): a lock probe is a real lock
        // on the server and the client cache may hide what others wrote.
        for (unsigned long magic : {0xFF534D42ul, 0xFE534D42ul, 0x517Bul, 0x6969ul, 0x65735546ul}) {
            if (static_cast<unsigned long>(fs.f_type) == magic)
                refuse("the file is on a network file system, where another program's use of it "
                       "cannot be seen from here");
        }
    }
    const std::string& native = store.native_;
    const std::string stem = native.substr(0, native.size() >= 3 ? native.size() - 3 : 0);
    for (const char* ext : {"ldb", "LDB", "laccdb"}) {
        if (::access((stem + ext).c_str(), F_OK) == 0)
            refuse("Access has it open (lock file " + stem + ext + ")");
    }
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 0;  // to the end of every possible range
    if (::fcntl(fd, F_OFD_GETLK, &probe) != 0)
        refuse("its byte-range locks cannot be tested");
    if (probe.l_type != F_UNLCK)
        refuse("another program holds byte-range locks on it");
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Converting a flock is not atomic: the shared lock may be gone now.
        ::flock(fd, LOCK_SH | LOCK_NB);
        refuse("another program has it open");
    }
    claimed_ = true;
}

Store::WriteClaim::~WriteClaim() {
    if (claimed_ && !store_.exclusive_)
        ::flock(store_.fd_.get(), LOCK_SH);
}

// ---- recordsets and fields ---------------------------------------------------------

class MdbRecordset;

class MdbField final : public Field {
public:
    MdbField(MdbRecordset& rs, std::size_t index) : rs_(rs), index_(index) {}
    const std::string& name() const override;
    DataType type() const override;
    Value value() const override;
    std::size_t property_count() const override;
    std::optional<Value> property(std::string_view name) const override;
    void set_property(std::string_view name, DataType type, const Value& value) override;

private:
    const jet::PropertyBlock* block() const;
    MdbRecordset& rs_;
    std::size_t index_;
};

class MdbRecordset final : public Recordset {
public:
    MdbRecordset(std::shared_ptr<Store> store, std::size_t catalog_index, Table table)
        : store_(std::move(store)), catalog_index_(catalog_index), table_(std::move(table)) {
        for (std::size_t i = 0; i < table_.columns.size(); ++i) {
            fields_.push_back(std::make_unique<MdbField>(*this, i));
        }
    }
    std::int64_t record_count() const override {
        check();
        return static_cast<std::int64_t>(table_.rows.size());
    }
    void move_first() override {
        check();
        if (table_.rows.empty())
            raise(dberr::kNoCurrentRecord, "No current record.", kSrcRecordset);
        pos_ = 0;
    }
    void move_next() override {
        check();
        if (pos_ >= table_.rows.size())
            raise(dberr::kNoCurrentRecord, "No current record.", kSrcRecordset);
        ++pos_;
    }
    bool eof() const override {
        check();
        return pos_ >= table_.rows.size();
    }
    std::size_t field_count() const override {
        check();
        return fields_.size();
    }
    Field& field(std::size_t ordinal) override {
        check();
        if (ordinal >= fields_.size())
            raise(dberr::kItemNotFound, "Item not found in this collection.", kSrcFields);
        return *fields_[ordinal];
    }
    Field& field(std::string_view name) override {
        check();
        for (std::size_t i = 0; i < table_.columns.size(); ++i) {
            if (db::names_equal(table_.columns[i].name, name))
                return *fields_[i];
        }
        raise(dberr::kItemNotFound, "Item not found in this collection.", kSrcFields);
    }
    void close() override { closed_ = true; }
    std::string read_warning() const override { return table_.warning; }

    void sort_by(std::size_t column, bool descending) {
        std::stable_sort(table_.rows.begin(), table_.rows.end(), [&](const Row& a, const Row& b) {
            int c = db::compare_values(a.values[column], b.values[column]);
            return descending ? c > 0 : c < 0;
        });
    }
    void check() const {
        if (closed_)
            raise(dberr::kObjectClosed, "Object invalid or no longer set.", kSrcRecordset);
        store_->check_open(kSrcRecordset);
    }

    std::shared_ptr<Store> store_;
    std::size_t catalog_index_;
    Table table_;
    std::vector<std::unique_ptr<MdbField>> fields_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

const std::string& MdbField::name() const {
    return rs_.table_.columns[index_].name;
}

DataType MdbField::type() const {
    return data_type(rs_.table_.columns[index_].layout.type);
}

Value MdbField::value() const {
    rs_.check();
    if (rs_.pos_ >= rs_.table_.rows.size())
        raise(dberr::kNoCurrentRecord, "No current record.", kSrcField);
    return rs_.table_.rows[rs_.pos_].values[index_];
}

const jet::PropertyBlock* MdbField::block() const {
    const auto& entry = rs_.store_->catalog()[rs_.catalog_index_];
    for (const auto& b : entry.props.blocks) {
        if (b.kind == 1 && u16_names_equal(b.name, name()))
            return &b;
    }
    return nullptr;
}

std::size_t MdbField::property_count() const {
    rs_.check();
    const auto* b = block();
    return kBuiltinProperties + (b ? b->properties.size() : 0);
}

std::optional<Value> MdbField::property(std::string_view prop) const {
    rs_.check();
    if (const auto* b = block()) {
        for (const auto& p : b->properties) {
            if (u16_names_equal(p.name, prop))
                return property_value(p, rs_.store_->jet4());
        }
    }
    return std::nullopt;
}

void MdbField::set_property(std::string_view prop, DataType type, const Value& value) {
    rs_.check();
    rs_.store_->write_property(rs_.catalog_index_, name(), prop, type, value);
}

class MdbDatabase final : public Database {
public:
    explicit MdbDatabase(std::shared_ptr<Store> store) : store_(std::move(store)) {}
    ~MdbDatabase() override { store_->close(); }

    std::unique_ptr<Recordset> open_table(std::string_view name, int options) override {
        store_->check_open(kSrcDatabase);
        if (options != 0 && options != kDenyRead) {
            raise(3001, "Invalid argument.", kSrcDatabase);
        }
        return open(name);
    }

    std::unique_ptr<Recordset> open_query(std::string_view sql) override {
        store_->check_open(kSrcDatabase);
        auto q = db::parse_sorted_select(sql);
        if (!q) {
            raise(dberr::kQuerySyntax,
                  "This engine runs only SELECT * FROM table ORDER BY column [ASC|DESC]; cannot "
                  "run '" +
                      std::string(sql) + "' on '" + store_->path() + "'.",
                  kSrcDatabase);
        }
        auto rs = open(q->table);
        std::size_t column = SIZE_MAX;
        for (std::size_t i = 0; i < rs->table_.columns.size(); ++i) {
            if (db::names_equal(rs->table_.columns[i].name, q->order_column))
                column = i;
        }
        if (column == SIZE_MAX)
            raise(dberr::kTooFewParameters, "Too few parameters. Expected 1.", kSrcDatabase);
        rs->sort_by(column, q->descending);
        return rs;
    }

    void close() override { store_->close(); }

    std::vector<std::string> table_names() const {
        store_->check_open(kSrcDatabase);
        std::vector<std::string> out;
        for (const auto& e : store_->catalog()) {
            if (e.type == MDB_TABLE && (e.flags & 0x80000002u) == 0)
                out.push_back(e.name);
        }
        return out;
    }

private:
    std::unique_ptr<MdbRecordset> open(std::string_view name) {
        const CatalogEntry* entry = store_->find_table(name);
        if (!entry) {
            raise(dberr::kTableNotFound,
                  "The Microsoft Jet database engine cannot find the input table or query '" +
                      std::string(name) +
                      "'. Make sure it exists and that its name is spelled "
                      "correctly.",
                  kSrcDatabase);
        }
        auto index = static_cast<std::size_t>(entry - store_->catalog().data());
        return std::make_unique<MdbRecordset>(store_, index, store_->load(*entry));
    }

    std::shared_ptr<Store> store_;
};

}  // namespace

MdbDatabaseEngine::MdbDatabaseEngine(PathMap to_native) : to_native_(std::move(to_native)) {}

std::unique_ptr<Database> MdbDatabaseEngine::open(const std::string& path,
                                                  const OpenOptions& options,
                                                  std::string_view connect) {
    std::string native = to_native_ ? to_native_(path) : path;
    auto store = std::make_shared<Store>(path, native, !options.read_only);
    store->open(connect, options.exclusive);
    return std::make_unique<MdbDatabase>(std::move(store));
}

std::vector<std::string> mdb_table_names(Database& db) {
    auto* mdb = dynamic_cast<MdbDatabase*>(&db);
    if (!mdb)
        raise(3001, "Invalid argument.", kSrcDatabase);
    return mdb->table_names();
}

}  // namespace tktsrv
