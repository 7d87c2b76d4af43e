// POSIX: the property writer of the libmdb engine: a field property changed in
// its table's property record in MSysObjects, in place and in the same bytes.
#include "platform/posix/mdb_property_writer.h"

#include <algorithm>
#include <cstdint>

#include "platform/posix/mdb_lock_probe.h"
#include "platform/posix/mdb_values.h"

namespace tktsrv::mdb {

void write_property(Store& store, std::size_t catalog_index, const std::string& column,
                    std::string_view name, DataType type, const Value& value) {
    store.check_open(kSrcProperty);
    if (!store.writable())
        raise(dberr::kReadOnly, "Cannot update. Database or object is read-only.", kSrcProperty);
    const CatalogEntry& entry = store.catalog()[catalog_index];
    auto unsupported = [&](const std::string& why) {
        raise(dberr::kPropertyWriteUnsupported,
              "Cannot write property '" + std::string(name) + "' of field '" + column +
                  "' in table '" + entry.name + "' of '" + store.path() + "': " + why +
                  ". The file was not changed.",
              kSrcProperty);
    };
    if (!store.jet4())
        unsupported("only Jet 4 files take property writes");
    if (!entry.props_readable)
        unsupported("its property record is in a form this engine does not parse");
    if (store.lvprop_column() == SIZE_MAX)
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
    auto page = store.read_page(entry.row_page);
    auto rows = jet::page_rows(page.data(), page.size(), store.row_count_offset());
    if (page[0] != jet::kPageData || !rows || entry.row_index >= rows->size()) {
        unsupported("its catalog row cannot be found");
    }
    const auto& span = (*rows)[entry.row_index];
    std::string old_row(page.begin() + static_cast<long>(span.start),
                        page.begin() + static_cast<long>(span.end));
    std::vector<jet::ColumnLayout> layout;
    for (const auto& c : store.catalog_columns()) layout.push_back(c.layout);
    auto cells = jet::decode_row4(layout, old_row);
    if (!cells)
        unsupported("its catalog row has a layout this engine does not rewrite");
    jet::Cell& cell = (*cells)[store.lvprop_column()];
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
        if ((pg_row >> 8) >= store.page_count())
            unsupported("its property record is beyond the end of the file");
        auto lval = store.read_page(pg_row >> 8);
        auto lrows = jet::page_rows(lval.data(), lval.size(), store.row_count_offset());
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

    WriteClaim claim(store, unsupported);
    store.write_page(target_page, target);
    auto stored = jet::parse_properties(record);
    if (stored)
        store.set_properties(catalog_index, std::move(*stored));
}

}  // namespace tktsrv::mdb
