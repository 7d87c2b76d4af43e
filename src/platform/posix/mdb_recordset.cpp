// POSIX: recordsets and fields of the libmdb engine, over a table read whole.
#include "platform/posix/mdb_recordset.h"

#include "platform/posix/mdb_property_writer.h"
#include "platform/posix/mdb_values.h"

namespace tktsrv::mdb {

// Takes the name from the recordset's column list by this field's ordinal, so it is the
// Windows-1252 name libmdb gave when the table was read.
const std::string& TableField::name() const {
    return rs_.table_.columns[index_].name;
}

DataType TableField::type() const {
    return data_type(rs_.table_.columns[index_].layout.type);
}

Value TableField::value() const {
    rs_.check();
    // pos_ equal to the row count is where move_next leaves the recordset after the last row, and
    // where an empty table always is; reading there raises rather than indexing past the rows.
    if (rs_.pos_ >= rs_.table_.rows.size())
        raise(dberr::kNoCurrentRecord, "No current record.", kSrcField);
    return rs_.table_.rows[rs_.pos_].values[index_];
}

// Searches the catalog entry on every call rather than keeping a pointer, so after set_property
// has replaced the entry's properties the new block is the one found; nullptr when the record
// holds no kind-1 block whose name matches this column.
const jet::PropertyBlock* TableField::block() const {
    const auto& entry = rs_.store_->catalog()[rs_.catalog_index_];
    for (const auto& b : entry.props.blocks) {
        if (b.kind == 1 && u16_names_equal(b.name, name()))
            return &b;
    }
    return nullptr;
}

std::size_t TableField::property_count() const {
    rs_.check();
    const auto* b = block();
    // A column with no block reports only the built-in count; one with three stored properties
    // reports kBuiltinProperties + 3.
    return kBuiltinProperties + (b ? b->properties.size() : 0);
}

// Only the stored block is searched, so a property that is not stored gives nullopt here.
std::optional<Value> TableField::property(std::string_view prop) const {
    rs_.check();
    if (const auto* b = block()) {
        for (const auto& p : b->properties) {
            if (u16_names_equal(p.name, prop))
                return property_value(p, rs_.store_->jet4());
        }
    }
    return std::nullopt;
}

void TableField::set_property(std::string_view prop, DataType type, const Value& value) {
    rs_.check();
    // Passes this field's column name; write_property raises when the write cannot be made, and
    // leaves the file unchanged in that case.
    write_property(*rs_.store_, rs_.catalog_index_, name(), prop, type, value);
}

}  // namespace tktsrv::mdb
