// POSIX: one instance per program folder, through an flock on a lock file in
// that folder holding the running instance's pid. A second instance asks the
// first to show itself with SIGUSR1; the first says so on stderr. A second
// instance says on stderr that another one runs, naming the lock file. When
// the lock file cannot be opened or locked at all, this copy counts as not
// first (and says why): it never runs beside another.
#pragma once

#include <string>

#include "platform/instance.h"
#include "platform/posix/unique_fd.h"

namespace tktsrv {

class PosixInstance : public SingleInstance {
public:
    // lock_path: a native path, e.g. <program folder>/TKTSRV.lock.
    explicit PosixInstance(std::string lock_path);
    ~PosixInstance() override;
    PosixInstance(const PosixInstance&) = delete;
    PosixInstance& operator=(const PosixInstance&) = delete;

    bool first_instance() override;
    bool activate_previous() override;

private:
    std::string path_;
    UniqueFd fd_;  // held open (and locked) for the life of the process
};

}  // namespace tktsrv
