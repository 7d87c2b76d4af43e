// POSIX: recordsets and fields of the libmdb engine, over a table read whole.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database.h"
#include "platform/posix/mdb_store.h"

namespace tktsrv::mdb {

class TableRecordset;

// One column of a table recordset; its properties are the column's block of
// the table's property record.
class TableField final : public Field {
public:
    // Holds a reference to its recordset, which owns it through fields_, so a field is valid only
    // as long as that recordset is.
    TableField(TableRecordset& rs, std::size_t index) : rs_(rs), index_(index) {}
    const std::string& name() const override;
    DataType type() const override;
    Value value() const override;
    std::size_t property_count() const override;
    std::optional<Value> property(std::string_view name) const override;
    void set_property(std::string_view name, DataType type, const Value& value) override;

private:
    const jet::PropertyBlock* block() const;
    TableRecordset& rs_;
    std::size_t index_;
};

// A whole table, read when it is opened; a query sorts it in place.
class TableRecordset final : public Recordset {
public:
    // One field per column, in column order, so field(i) and table_.columns[i] describe the same
    // column; each field refers back to this object, so the recordset must stay where it was built
    // for the fields to stay valid.
    TableRecordset(std::shared_ptr<Store> store, std::size_t catalog_index, Table table)
        : store_(std::move(store)), catalog_index_(catalog_index), table_(std::move(table)) {
        for (std::size_t i = 0; i < table_.columns.size(); ++i) {
            fields_.push_back(std::make_unique<TableField>(*this, i));
        }
    }
    std::int64_t record_count() const override {
        check();
        return static_cast<std::int64_t>(table_.rows.size());
    }
    void move_first() override {
        check();
        // An empty table raises here instead of leaving pos_ at 0, which would already be eof.
        if (table_.rows.empty())
            raise(dberr::kNoCurrentRecord, "No current record.", kSrcRecordset);
        pos_ = 0;
    }
    void move_next() override {
        check();
        // With two rows, pos_ goes 0, 1, then 2 (eof); a further move_next from 2 raises instead
        // of running past the end.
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
    // Returns the first column whose name matches by db::names_equal; raises kItemNotFound when
    // none does.
    Field& field(std::string_view name) override {
        check();
        for (std::size_t i = 0; i < table_.columns.size(); ++i) {
            if (db::names_equal(table_.columns[i].name, name))
                return *fields_[i];
        }
        raise(dberr::kItemNotFound, "Item not found in this collection.", kSrcFields);
    }
    // Only marks this recordset closed: the store stays open, and every later call that goes
    // through check raises kObjectClosed.
    void close() override { closed_ = true; }
    std::string read_warning() const override { return table_.warning; }

    // Stable, so rows with equal keys keep the order they were read in. It does not call check or
    // move pos_, so the current record becomes whichever row the sort puts at that position.
    // column must be below the column count.
    void sort_by(std::size_t column, bool descending) {
        std::stable_sort(table_.rows.begin(), table_.rows.end(), [&](const Row& a, const Row& b) {
            int c = db::compare_values(a.values[column], b.values[column]);
            return descending ? c > 0 : c < 0;
        });
    }
    // The recordset's own closed flag is tested before the store's, so a closed recordset over a
    // closed store reports the recordset.
    void check() const {
        if (closed_)
            raise(dberr::kObjectClosed, "Object invalid or no longer set.", kSrcRecordset);
        store_->check_open(kSrcRecordset);
    }

    // Shared ownership keeps the Store alive for as long as this recordset exists, even after the
    // database is closed; check_open still refuses use once it is closed.
    std::shared_ptr<Store> store_;
    std::size_t catalog_index_;
    Table table_;
    std::vector<std::unique_ptr<TableField>> fields_;
    // Index into table_.rows; a value equal to the row count means eof.
    std::size_t pos_ = 0;
    bool closed_ = false;
};

}  // namespace tktsrv::mdb
