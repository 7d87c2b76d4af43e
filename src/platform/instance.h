// Single-instance port: tells whether another copy of the program runs from
// the same folder and asks that copy to show itself.
// Promises: never raises; a lock that cannot be taken (held by another copy,
// made by another user, or not openable at all) counts as another instance,
// so that two copies never drive the same printers.
#pragma once

namespace tktsrv {

class SingleInstance {
public:
    virtual ~SingleInstance() = default;
    // True when no other instance holds the program's lock. The first call
    // that succeeds keeps the lock for the life of the process.
    virtual bool first_instance() = 0;
    // Asks the running instance to show itself; false when none was found.
    virtual bool activate_previous() = 0;
};

}  // namespace tktsrv
