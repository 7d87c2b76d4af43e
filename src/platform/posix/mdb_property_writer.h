// POSIX: the property writer of the libmdb engine: a field property changed in
// its table's property record in MSysObjects, in place and in the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/database.h"
#include "platform/posix/mdb_store.h"

namespace tktsrv::mdb {

// Jet 4 only. Raises dberr::kPropertyWriteUnsupported, with the reason and the
// file unchanged, when the record would change size, has a form this engine
// does not rewrite, or the write is not safe now (see WriteClaim). A property
// that already has the value is not written again.
void write_property(Store& store, std::size_t catalog_index, const std::string& column,
                    std::string_view name, DataType type, const Value& value);

}  // namespace tktsrv::mdb
