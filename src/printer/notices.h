// A printer control that gathers things worth a trace line without being
// errors (a status name it does not know and left out). The trace is the
// program's, so the control only keeps them until they are taken.
#pragma once

#include <string>
#include <vector>

namespace tktsrv {

class PrinterNotices {
public:
    virtual ~PrinterNotices() = default;
    // The notices since the last call, oldest first.
    virtual std::vector<std::string> take_notices() = 0;
};

}  // namespace tktsrv
