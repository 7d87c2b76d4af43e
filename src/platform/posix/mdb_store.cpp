// POSIX: one open .mdb file for the libmdb engine: opening and locking it, its
// pages, its catalog, and whole tables read through libmdb.
#include "platform/posix/mdb_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "platform/posix/mdb_damage.h"
#include "platform/posix/mdb_values.h"

namespace tktsrv::mdb {

// stat comes first so that a path naming nothing gives kFileNotFound, while any other failure
// gives the generic cannot-open error.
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
    // Directories, devices and other non-regular files are refused as an unrecognized format
    // before anything is opened.
    if (!S_ISREG(st.st_mode)) {
        raise(dberr::kUnrecognizedFormat, "Unrecognized database format '" + path_ + "'.",
              kSrcEngine);
    }
    // Opened read-write only for a writable store; O_CLOEXEC keeps the descriptor out of any
    // program this process execs.
    UniqueFd fd(::open(native_.c_str(), (writable_ ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    // LOCK_NB makes the lock fail at once instead of waiting: a shared lock is refused while
    // another process holds an exclusive one, and an exclusive lock is refused while anyone holds
    // either kind; the refusal gets the same message as a failed open.
    if (!fd.valid() || ::flock(fd.get(), (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
        raise(dberr::kCannotOpen,
              "The Microsoft Jet database engine cannot open the file '" + path_ +
                  "'. It is already opened exclusively by another user, or you need permission "
                  "to view its data.",
              kSrcEngine);
    }
    fd_ = std::move(fd);
    exclusive_ = exclusive;
    // The size is taken from the descriptor that now holds the lock, not from the earlier stat.
    if (::fstat(fd_.get(), &st) != 0)
        corrupt("cannot read the file size");

    std::uint8_t head[jet::kJet4PageSize] = {};
    // At most one Jet 4 page is read; a shorter file gives only what it has, and an empty file or
    // a failed read (got <= 0) is treated as an unrecognized format.
    auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size, sizeof head));
    ssize_t got = ::pread(fd_.get(), head, want, 0);
    auto header = got > 0 ? jet::decode_header(head, static_cast<std::size_t>(got)) : std::nullopt;
    if (!header) {
        raise(dberr::kUnrecognizedFormat, "Unrecognized database format '" + path_ + "'.",
              kSrcEngine);
    }
    header_ = *header;
    // Whole pages only: a 10000-byte file with 4096-byte pages counts 2 pages, and the trailing
    // part page is never read.
    page_count_ = static_cast<std::uint64_t>(st.st_size) / header_.page_size;
    // Page 2 holds the catalog's table definition (load_catalog reads it there), so a file with
    // fewer than three pages cannot hold one.
    if (page_count_ < 3)
        corrupt("the file ends before its catalog");
    if (header_.db_key != 0)
        corrupt("the database is encoded, which this engine does not read");
    // Checked only when the header stores a password; it must equal the one taken from the connect
    // string.
    if (!header_.password.empty() && header_.password != db::connect_password(connect)) {
        raise(dberr::kBadPassword, "Not a valid password.", kSrcEngine);
    }
    // libmdb opens the file again by path; its idea of the version and page size must match the
    // header decoded here, or the pages both readers use would not agree.
    mdb_.reset(mdb_open(native_.c_str(), MDB_NOFLAGS));
    if (!mdb_ || mdb_->f->jet_version != header_.version ||
        static_cast<std::size_t>(mdb_->fmt->pg_size) != header_.page_size) {
        corrupt("libmdb could not read the header");
    }
    // Last, because reading the catalog goes through mdb_ and page_count_, which must be set by
    // this point.
    load_catalog();
}

std::vector<std::uint8_t> Store::read_page(std::uint32_t page) const {
    // Pages at or past page_count_ count as corruption, as does a read that returns fewer bytes
    // than a page.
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
    // A short write or a failed fsync raises a file access error; when fsync succeeds the page has
    // reached the disk before this returns.
    if (put != static_cast<ssize_t>(bytes.size()) || ::fsync(fd_.get()) != 0) {
        raise(err::kPathFileAccess, "Path/File access error writing '" + path_ + "'.",
              kSrcDatabase);
    }
    // A page written past the old end extends the count, so later read_page calls accept it.
    page_count_ = std::max<std::uint64_t>(page_count_, std::uint64_t{page} + 1);
    mdb_->cur_pg = 0;  // libmdb keeps the last page read; make it read again
}

Table Store::read_table(std::uint32_t tdef_page, const std::string& name) {
    // The definition page is checked before libmdb parses it; snprintf below cuts a name too long
    // for object_name down to what fits.
    check_table_def(*this, tdef_page, "table '" + name + "'");
    MdbCatalogEntry entry{};
    entry.mdb = mdb_.get();
    entry.object_type = MDB_TABLE;
    entry.table_pg = tdef_page;
    std::snprintf(entry.object_name, sizeof entry.object_name, "%s", name.c_str());
    TableDefPtr def(mdb_read_table(&entry));
    // libmdb must produce exactly as many columns as the definition declares, or the table is
    // refused as corrupt.
    if (!def || !mdb_read_columns(def.get()) || def->columns->len != def->num_cols) {
        corrupt("table '" + name + "': unreadable definition");
    }
    check_data_pages(*this, *def, tdef_page, "table '" + name + "'");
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
        // Booleans get no fixed width: their value is the column's null bit, which decode_field
        // reads as is_null == 0.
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
    // Caps the rows kept relative to the file's page count, so a usage map that never ends is
    // reported as corruption instead of growing the table without bound.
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
        // The row count is read from the data page in libmdb's buffer; once cur_row reaches it,
        // the walk moves to the next data page of the usage map, and stops when there is none.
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
        // mdb_find_row returns flag bits along with the offset; only the masked offset is a
        // position in the page.
        std::size_t row_start = static_cast<std::size_t>(start) & jet::kRowOffsetMask;
        if (mdb_crack_row(def.get(), static_cast<int>(row_start), len, fields.data()) < 0)
            continue;
        if (table.rows.size() >= limit)
            corrupt("table '" + name + "': rows do not end");
        // page_held starts empty, so the first row always copies; after that a copy is made only
        // when the physical page changes.
        if (page_held != def->cur_phys_pg) {
            std::memcpy(page.data(), mdb_->pg_buf, page_size());
            page_held = def->cur_phys_pg;
        }
        Row row;
        // The row's page and slot are kept so load_catalog can record where each catalog row
        // lives; the property writer uses that to find the row again.
        row.page = def->cur_phys_pg;
        row.index = static_cast<std::uint16_t>(row_index);
        row.values.reserve(def->num_cols);
        for (unsigned i = 0; i < def->num_cols; ++i) {
            // The row's start and end are passed so that a field whose offsets point outside its
            // row is reported as corrupt.
            row.values.push_back(decode_field(*this, table.columns[i], fields[i], page.data(),
                                              row_start, row_start + len, name));
        }
        table.rows.push_back(std::move(row));
    }
    // Access leaves the stored count behind after a crash; the rows are what counts.
    if (table.rows.size() != def->num_rows) {
        // A count mismatch only sets a warning, which the recordset reports through read_warning;
        // the rows actually found are returned.
        table.warning = "table '" + name + "' of '" + path_ +
                        "': " + std::to_string(table.rows.size()) +
                        " rows read, its definition says " + std::to_string(def->num_rows);
    }
    return table;
}

void Store::load_catalog() {
    // The catalog, MSysObjects, is always read from page 2.
    Table sys = read_table(2, "MSysObjects");
    auto find = [&](std::string_view col) -> std::size_t {
        for (std::size_t i = 0; i < sys.columns.size(); ++i) {
            if (db::names_equal(sys.columns[i].name, col))
                return i;
        }
        return SIZE_MAX;
    };
    // Id, Name, Type and Flags are required; LvProp is optional, and without it no table's
    // properties are readable.
    std::size_t id = find("Id"), name = find("Name"), type = find("Type"), flags = find("Flags");
    if (id == SIZE_MAX || name == SIZE_MAX || type == SIZE_MAX || flags == SIZE_MAX) {
        corrupt("the catalog lacks its columns");
    }
    lvprop_column_ = find("LvProp");
    catalog_columns_ = sys.columns;
    // Anything that is not a 32-bit integer, such as a Null, becomes -1.
    auto as_int = [](const Value& v) -> std::int64_t {
        if (auto* i = std::get_if<std::int32_t>(&v))
            return *i;
        return -1;
    };
    for (const auto& row : sys.rows) {
        CatalogEntry e;
        auto* n = std::get_if<std::string>(&row.values[name]);
        // Catalog rows without a text name are left out, so catalog indices count only the rows
        // that are kept.
        if (!n)
            continue;
        e.name = *n;
        // The low 24 bits of Id give the definition page: an Id of 0x01000005 gives page 5, and a
        // missing Id (-1) gives 0x00ffffff.
        e.tdef_page = static_cast<std::uint32_t>(as_int(row.values[id])) & 0x00ffffffu;
        // Only the low 7 bits of Type are kept, so a missing Type (-1) becomes 0x7f.
        e.type = static_cast<int>(as_int(row.values[type]) & 0x7f);
        e.flags = static_cast<std::uint32_t>(as_int(row.values[flags]));
        e.row_page = row.page;
        e.row_index = row.index;
        // An empty or non-binary LvProp value leaves the default properties and keeps
        // props_readable true; a value that fails to parse sets it false.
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
    // Returns the first table-type entry whose name matches; non-table objects with the same name
    // are passed over.
    for (const auto& e : catalog_) {
        if (e.type == MDB_TABLE && db::names_equal(e.name, name))
            return &e;
    }
    return nullptr;
}

Table Store::load(const CatalogEntry& entry) {
    // Reads the whole table from the file again on every call; nothing is cached.
    return read_table(entry.tdef_page, entry.name);
}

}  // namespace tktsrv::mdb
