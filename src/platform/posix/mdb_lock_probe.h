// POSIX: the lock probe of the libmdb engine: exclusive use of a database
// file for one write, or a refusal saying who else may be using it.
#pragma once

#include <functional>
#include <string>

#include "platform/posix/mdb_store.h"

namespace tktsrv::mdb {

// Refused (refuse is called, and must raise) on a network file system, while
// Access's lock file is beside the database, while any byte-range lock is
// held on it, or while another reader has it open. While it lives, this
// program alone has the file; the shared lock comes back when it goes.
class WriteClaim {
public:
    WriteClaim(const Store& store, const std::function<void(const std::string&)>& refuse);
    ~WriteClaim();
    WriteClaim(const WriteClaim&) = delete;
    WriteClaim& operator=(const WriteClaim&) = delete;

private:
    const Store& store_;
    bool claimed_ = false;
};

}  // namespace tktsrv::mdb
