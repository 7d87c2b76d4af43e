/*
 * Keeps one system-log line per change of a fault's state: open faults are held by key with their
 * text, and the free report functions pass through to the platform's fault log only when one is
 * set.
 */
#include "core/fault_log.h"

#include "core/app.h"

namespace tktsrv {

void FaultLog::fault(const std::string& key, const std::string& text) {
    auto it = open_.find(key);
    // The same key with the same text is already logged, so repeated calls stay silent; a new text
    // under an open key is logged as another cause.
    if (it != open_.end() && it->second == text)
        return;
    open_[key] = text;
    if (log_)
        log_->write(SystemLog::Level::kError, text);
}

void FaultLog::recovery(const std::string& key, const std::string& text) {
    // erase gives 0 when nothing was open under the key, so a recovery with no fault before it
    // logs nothing.
    if (open_.erase(key) == 0)
        return;
    if (log_)
        log_->write(SystemLog::Level::kNotice, text);
}

void FaultLog::event(const std::string& text) {
    if (log_)
        log_->write(SystemLog::Level::kError, text);
}

void FaultLog::notice(const std::string& text) {
    if (log_)
        log_->write(SystemLog::Level::kNotice, text);
}

void report_fault(App& app, const std::string& key, const std::string& text) {
    if (app.os.faults)
        app.os.faults->fault(key, text);
}

void report_recovery(App& app, const std::string& key, const std::string& text) {
    if (app.os.faults)
        app.os.faults->recovery(key, text);
}

void report_command_file_error(App& app, const std::string& file, const std::string& error) {
    if (app.os.faults)
        app.os.faults->event("command file ended on an error: " + file + ": " + error);
}

}  // namespace tktsrv
