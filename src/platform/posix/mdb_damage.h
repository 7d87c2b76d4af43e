// POSIX: damage checks of the libmdb engine: every page number and row bound
// libmdb would follow is checked before it does; damage raises 3049.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "platform/posix/mdb_store.h"

namespace tktsrv::mdb {

// The bounds of a row as libmdb computes them; none when they are not sane.
std::optional<std::pair<std::size_t, std::size_t>> row_bounds(const Store& store,
                                                              const std::uint8_t* page,
                                                              std::uint32_t row);
// The table definition on `page` and the maps it points to.
void check_table_def(const Store& store, std::uint32_t page, const std::string& what);
// Every page the table's usage map names.
void check_data_pages(const Store& store, const MdbTableDef& def, std::uint32_t tdef_page,
                      const std::string& what);

}  // namespace tktsrv::mdb
