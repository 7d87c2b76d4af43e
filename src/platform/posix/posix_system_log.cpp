#include "platform/posix/posix_system_log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tktsrv {
namespace {

int priority_of(SystemLog::Level level) {
    return level == SystemLog::Level::kError     ? LOG_ERR
           : level == SystemLog::Level::kWarning ? LOG_WARNING
                                                 : LOG_NOTICE;
}

// systemd sets JOURNAL_STREAM ("device:inode") when standard error is the
// journal: then a "<N>" prefix gives the line its priority there, and the
// line is not sent twice. A child whose standard error went elsewhere
// inherits the variable, hence the comparison.
bool stderr_is_journal() {
    const char* value = std::getenv("JOURNAL_STREAM");
    if (!value)
        return false;
    unsigned long long device = 0, inode = 0;
    if (std::sscanf(value, "%llu:%llu", &device, &inode) != 2)
        return false;
    struct stat st {};
    return ::fstat(STDERR_FILENO, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == device &&
           static_cast<unsigned long long>(st.st_ino) == inode;
}

}  // namespace

PosixSystemLog::PosixSystemLog(const char* ident) {
    // ident must outlive the log: callers pass a literal.
    if (!stderr_is_journal())
        ::openlog(ident, LOG_PID, LOG_DAEMON);
}

PosixSystemLog::~PosixSystemLog() {
    if (!stderr_is_journal())
        ::closelog();
}

void PosixSystemLog::write(Level level, const std::string& line) {
    if (stderr_is_journal()) {
        std::fprintf(stderr, "<%d>%s\n", priority_of(level), line.c_str());
        std::fflush(stderr);
        return;
    }
    ::syslog(priority_of(level), "%s", line.c_str());
}

}  // namespace tktsrv
