// System-log port: one line for the machine's operator (syslog / the journal
// on Linux). The trace file is for developers and may be off; this is where a
// fault of the installation must show.
#pragma once

#include <string>

namespace tktsrv {

class SystemLog {
public:
    enum class Level { kError, kWarning, kNotice };
    virtual ~SystemLog() = default;
    virtual void write(Level level, const std::string& line) = 0;
};

}  // namespace tktsrv
