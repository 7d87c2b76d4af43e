// POSIX: damage checks of the libmdb engine: every page number and row bound
// libmdb would follow is checked before it does.
#include "platform/posix/mdb_damage.h"

#include <cstring>

namespace tktsrv::mdb {

// The bounds of a row as libmdb computes them: from its offset to the start of
// the row before it (or the page end).
std::optional<std::pair<std::size_t, std::size_t>> row_bounds(const Store& store,
                                                              const std::uint8_t* page,
                                                              std::uint32_t row) {
    std::size_t rco = store.row_count_offset();
    std::size_t count = jet::get16(page + rco);
    if (row >= count || row > 1000 || rco + 2 + 2 * count > store.page_size())
        return std::nullopt;
    std::size_t start = jet::get16(page + rco + 2 + 2 * row) & jet::kRowOffsetMask;
    std::size_t end =
        row == 0 ? store.page_size() : (jet::get16(page + rco + 2 * row) & jet::kRowOffsetMask);
    if (start >= store.page_size() || start > end || end > store.page_size())
        return std::nullopt;
    return std::make_pair(start, end);
}

namespace {

// libmdb follows these pointers without checking them (and exits on some).
void check_pg_row(const Store& store, std::uint32_t pg_row, bool usage_map,
                  const std::string& what) {
    std::uint32_t page = pg_row >> 8;
    auto bytes = store.read_page(page);
    if (bytes[0] != jet::kPageData)
        store.corrupt(what + ": page " + std::to_string(page) + " is not a data page");
    auto bounds = row_bounds(store, bytes.data(), pg_row & 0xff);
    if (!bounds)
        store.corrupt(what + ": bad row on page " + std::to_string(page));
    auto [start, end] = *bounds;
    if (!usage_map)
        return;
    if (end == start)
        store.corrupt(what + ": empty usage map");
    if (bytes[start] == 1) {
        for (std::size_t at = start + 1; at + 4 <= end; at += 4) {
            std::uint32_t map_page = jet::get32(bytes.data() + at);
            if (map_page != 0 && map_page >= store.page_count()) {
                store.corrupt(what + ": usage map points beyond the end");
            }
        }
    }
}

}  // namespace

void check_table_def(const Store& store, std::uint32_t page, const std::string& what) {
    auto bytes = store.read_page(page);
    const MdbFormatConstants* fmt = &store.format();
    if (bytes[0] != jet::kPageTableDef)
        store.corrupt(what + ": no table definition on page " + std::to_string(page));
    std::size_t cols = jet::get16(bytes.data() + fmt->tab_num_cols_offset);
    std::size_t real_idx = jet::get32(bytes.data() + fmt->tab_num_ridxs_offset);
    if (cols == 0 || cols >= MDB_MAX_COLS)
        store.corrupt(what + ": bad column count");
    if (real_idx > 1000)
        store.corrupt(what + ": bad index count");
    check_pg_row(store, jet::get32(bytes.data() + fmt->tab_usage_map_offset), true, what);
    check_pg_row(store, jet::get32(bytes.data() + fmt->tab_free_map_offset), false, what);
}

// libmdb skips, with a warning on stderr, a page of the usage map that is not
// one of the table's data pages: a damaged table would read short. Every page
// the map names must be inside the file and be a data page of this table (or
// a long-value page, which carries "LVAL" where the owner would be, or one of
// the table's index pages).
void check_data_pages(const Store& store, const MdbTableDef& def, std::uint32_t tdef_page,
                      const std::string& what) {
    const std::uint8_t* map = def.usage_map;
    const std::size_t size = def.map_sz;
    if (map == nullptr || size == 0)
        store.corrupt(what + ": no usage map");
    auto check = [&](std::uint64_t page) {
        if (page >= store.page_count()) {
            store.corrupt(what + ": usage map names page " + std::to_string(page) +
                          ", beyond the end of the file");
        }
        auto bytes = store.read_page(static_cast<std::uint32_t>(page));
        const bool own = jet::get32(bytes.data() + 4) == tdef_page;
        const bool lval = std::memcmp(bytes.data() + 4, "LVAL", 4) == 0;
        // The table's own index pages (0x03, 0x04) are no damage either;
        // libmdb passes over them.
        const bool own_index = own && (bytes[0] == 0x03 || bytes[0] == 0x04);
        if (!own_index && (bytes[0] != jet::kPageData || (!own && !lval))) {
            store.corrupt(what + ": page " + std::to_string(page) +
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
            store.corrupt(what + ": short usage map");
        bits(map + 5, size - 5, jet::get32(map + 1));
    } else if (map[0] == 1) {  // reference: pages of bits, each after a 4-byte header
        const std::size_t per_page = (store.page_size() - 4) * 8;
        for (std::size_t at = 1, i = 0; at + 4 <= size; at += 4, ++i) {
            std::uint32_t map_page = jet::get32(map + at);
            if (map_page == 0)
                continue;
            if (map_page >= store.page_count())
                store.corrupt(what + ": usage map points beyond the end");
            auto bytes = store.read_page(map_page);
            bits(bytes.data() + 4, store.page_size() - 4, std::uint64_t{i} * per_page);
        }
    } else {
        store.corrupt(what + ": unknown usage map type");
    }
}

}  // namespace tktsrv::mdb
