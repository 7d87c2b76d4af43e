// POSIX: the database engine port on libmdb (mdbtools), for Jet 3 and Jet 4
// .mdb files. libmdb walks the catalog, table definitions and data pages;
// this adapter checks every page number and row bound before libmdb sees
// them, decodes the values itself, and writes field properties in place.
//
// Every data page a table's usage map names is checked before libmdb reads
// the table (libmdb would skip a bad one and read the table short): a damaged
// table raises 3049.
//
// Field property writes (Jet 4 only) change the table's property record in
// MSysObjects in place: the new record must take exactly the bytes of the old
// one, so no page is appended and no catalog row moves. The write is also
// refused when it is not safe: on a network file system, while Access's lock
// file is beside the database, while any byte-range lock is held on it, or
// while another reader has it open. A refusal raises
// dberr::kPropertyWriteUnsupported with the reason and leaves the file as it
// was. A write puts the whole page and syncs it before returning.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/database.h"

namespace tktsrv {

class MdbDatabaseEngine final : public DatabaseEngine {
public:
    // to_native turns the path the core uses into a file name of this machine
    // (the files port's drive map); errors keep naming the path as given.
    using PathMap = std::function<std::string(const std::string&)>;
    explicit MdbDatabaseEngine(PathMap to_native = {});

    std::unique_ptr<Database> open(const std::string& path, const OpenOptions& options,
                                   std::string_view connect) override;

private:
    PathMap to_native_;
};

// Names of the user tables of a database this engine opened (tools, tests).
std::vector<std::string> mdb_table_names(Database& db);

}  // namespace tktsrv
