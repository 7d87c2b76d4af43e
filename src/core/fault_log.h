// Field faults for the operator: one system-log line when a fault starts and
// one when it clears, however often the code that meets it runs.
#pragma once

#include <map>
#include <string>

#include "platform/system_log.h"

namespace tktsrv {

class App;

class FaultLog {
public:
    explicit FaultLog(SystemLog* log) : log_(log) {}

    // A fault under `key` (e.g. "share", "printer 192.168.1.50"). Logged when
    // the key was clear, or when its text changed (another cause).
    void fault(const std::string& key, const std::string& text);
    // The fault under `key` is over: logged only when one was open.
    void recovery(const std::string& key, const std::string& text);
    bool open(const std::string& key) const { return open_.count(key) != 0; }
    // A fault that is over as soon as it happened (a file that failed): always logged.
    void event(const std::string& text);
    // Something the operator should know of that is no fault: always logged.
    void notice(const std::string& text);

private:
    SystemLog* log_;
    std::map<std::string, std::string> open_;
};

// Through the platform's fault log; nothing when it has none.
void report_fault(App& app, const std::string& key, const std::string& text);
void report_recovery(App& app, const std::string& key, const std::string& text);
// A command file that ended on an error: its name and the error, once per file.
void report_command_file_error(App& app, const std::string& file, const std::string& error);

}  // namespace tktsrv
