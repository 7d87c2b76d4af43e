// POSIX: the database engine port on libmdb (mdbtools), for Jet 3 and Jet 4
// .mdb files. libmdb walks the catalog, table definitions and data pages;
// this adapter checks every page number and row bound before libmdb sees
// them, decodes the values itself, and writes field properties in place.
//
// Field property writes (Jet 4 only) change the table's property record in
// MSysObjects: in place when the new record has the same size, otherwise on
// a new long-value page appended to the file, or inline when it is small.
// They raise dberr::kPropertyWriteUnsupported, leaving the file unchanged,
// when the record is not one this adapter can parse, would need more than
// one long-value page, or the catalog row cannot grow on its page.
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
