// POSIX: owners of libmdb's file handle and table definitions, released on every path.
#pragma once

#include <mdbtools.h>

#include <memory>

namespace tktsrv::mdb {

struct HandleDeleter {
    void operator()(MdbHandle* h) const { mdb_close(h); }
};
using HandlePtr = std::unique_ptr<MdbHandle, HandleDeleter>;

struct TableDefDeleter {
    void operator()(MdbTableDef* t) const { mdb_free_tabledef(t); }
};
using TableDefPtr = std::unique_ptr<MdbTableDef, TableDefDeleter>;

}  // namespace tktsrv::mdb
