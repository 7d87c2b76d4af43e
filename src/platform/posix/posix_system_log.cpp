#include "platform/posix/posix_system_log.h"

#include <syslog.h>

namespace tktsrv {

PosixSystemLog::PosixSystemLog(const char* ident) {
    // ident must outlive the log: callers pass a literal.
    ::openlog(ident, LOG_PID, LOG_DAEMON);
}

PosixSystemLog::~PosixSystemLog() { ::closelog(); }

void PosixSystemLog::write(Level level, const std::string& line) {
    int priority = level == Level::kError ? LOG_ERR : level == Level::kWarning ? LOG_WARNING : LOG_NOTICE;
    ::syslog(priority, "%s", line.c_str());
}

}  // namespace tktsrv
