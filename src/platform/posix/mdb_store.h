// POSIX: one open .mdb file for the libmdb engine: its descriptor and lock, its
// pages, its catalog, and whole tables read through libmdb.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "platform/posix/jet_format.h"
#include "platform/posix/mdb_errors.h"
#include "platform/posix/mdb_handles.h"
#include "platform/posix/unique_fd.h"

namespace tktsrv::mdb {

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

class Store {
public:
    Store(std::string path, std::string native, bool writable)
        : path_(std::move(path)), native_(std::move(native)), writable_(writable) {}

    void open(std::string_view connect, bool exclusive);

    const std::string& path() const { return path_; }
    const std::string& native() const { return native_; }
    bool writable() const { return writable_; }
    bool exclusive() const { return exclusive_; }
    int fd() const { return fd_.get(); }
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
    // MSysObjects' columns and the one that holds the property records
    // (SIZE_MAX when it has none).
    const std::vector<Column>& catalog_columns() const { return catalog_columns_; }
    std::size_t lvprop_column() const { return lvprop_column_; }
    void set_properties(std::size_t catalog_index, jet::PropertyBlob props) {
        catalog_[catalog_index].props = std::move(props);
    }
    const CatalogEntry* find_table(std::string_view name) const;
    Table load(const CatalogEntry& entry);

    [[noreturn]] void corrupt(const std::string& detail) const {
        raise(dberr::kCorrupt, corrupt_text(path_, detail), kSrcDatabase);
    }
    std::vector<std::uint8_t> read_page(std::uint32_t page) const;
    // The whole page, synced before it returns.
    void write_page(std::uint32_t page, const std::vector<std::uint8_t>& bytes);
    std::uint64_t page_count() const { return page_count_; }
    std::size_t page_size() const { return header_.page_size; }
    std::size_t row_count_offset() const { return mdb_->fmt->row_count_offset; }
    const MdbFormatConstants& format() const { return *mdb_->fmt; }

private:
    Table read_table(std::uint32_t tdef_page, const std::string& name);
    void load_catalog();

    std::string path_, native_;
    bool writable_;
    bool exclusive_ = false;
    bool closed_ = false;
    UniqueFd fd_;
    jet::Header header_;
    std::uint64_t page_count_ = 0;
    HandlePtr mdb_;
    std::vector<CatalogEntry> catalog_;
    std::vector<Column> catalog_columns_;
    std::size_t lvprop_column_ = SIZE_MAX;
};

}  // namespace tktsrv::mdb
