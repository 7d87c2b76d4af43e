// POSIX adapter of the system log: syslog(3), which journald also collects.
#pragma once

#include "platform/system_log.h"

namespace tktsrv {

class PosixSystemLog : public SystemLog {
public:
    // ident: the program's name in the log ("TKTSRV", "TKTSRVMONITOR").
    explicit PosixSystemLog(const char* ident);
    ~PosixSystemLog() override;
    PosixSystemLog(const PosixSystemLog&) = delete;
    PosixSystemLog& operator=(const PosixSystemLog&) = delete;
    void write(Level level, const std::string& line) override;
};

}  // namespace tktsrv
