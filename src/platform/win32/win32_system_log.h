// Windows: the program keeps to its trace file and operator messages there;
// nothing goes to the event log.
#pragma once

#include "platform/system_log.h"

namespace tktsrv {

class Win32SystemLog : public SystemLog {
public:
    void write(Level, const std::string&) override {}
};

}  // namespace tktsrv
