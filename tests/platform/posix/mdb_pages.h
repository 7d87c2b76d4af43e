// Page-level looks at Jet 4 files for the .mdb tests: which page is what, and
// the rows libmdb's own fetch gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/posix/jet_format.h"

// After the C++ headers: glib, which it includes, must see them first.
#include <mdbtools.h>

namespace tktsrv::testing {

struct PageInfo {
    std::uint32_t number;
    std::uint8_t type;
    std::uint32_t owner;
};

inline std::vector<PageInfo> pages_of(const std::string& bytes) {
    std::vector<PageInfo> out;
    for (std::size_t p = 0; p * jet::kJet4PageSize < bytes.size(); ++p) {
        const auto* b =
            reinterpret_cast<const std::uint8_t*>(bytes.data()) + p * jet::kJet4PageSize;
        out.push_back({static_cast<std::uint32_t>(p), b[0], jet::get32(b + 4)});
    }
    return out;
}

// Data pages of user tables (not the catalog's, not long values).
inline std::vector<PageInfo> user_data_pages(const std::string& bytes) {
    std::vector<PageInfo> out;
    for (const auto& p : pages_of(bytes)) {
        if (p.type == jet::kPageData && p.owner != 2 && p.owner != 0x4C41564Cu &&
            p.owner < bytes.size() / jet::kJet4PageSize)
            out.push_back(p);
    }
    return out;
}

// The rows libmdb's own row fetch yields for a table: the walk the engine
// must match (it walks the pages itself to crack each row once).
inline std::size_t libmdb_rows(const std::string& path, const std::string& table) {
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb)
        return SIZE_MAX;
    std::size_t n = 0;
    if (MdbTableDef* t =
            mdb_read_table_by_name(mdb, const_cast<gchar*>(table.c_str()), MDB_TABLE)) {
        mdb_read_columns(t);
        mdb_rewind_table(t);
        while (mdb_fetch_row(t)) ++n;
        mdb_free_tabledef(t);
    } else {
        n = SIZE_MAX;
    }
    mdb_close(mdb);
    return n;
}

}  // namespace tktsrv::testing
