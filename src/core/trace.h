// Trace file, time source and the daily heartbeat log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app.h"
#include "platform/datetime.h"

namespace tktsrv {

// One line of a comma-separated record file: the trace, the heartbeat log,
// the shared error file and the traffic-light files all use this form.
class Record {
public:
    Record& date(DateTime when);
    Record& text(std::string_view value);
    Record& number(std::int64_t value);
    // The finished line, CR LF included.
    std::string line() const { return line_ + "\r\n"; }

private:
    void sep() {
        if (!first_) line_ += ',';
        first_ = false;
    }
    std::string line_;
    bool first_ = true;
};

// #yyyy-mm-dd hh:mm:ss#, or #yyyy-mm-dd# at midnight.
std::string record_datetime(DateTime when);

DateTime GET_NETWORK_TIME(App& app, const std::string& server_name);
void SET_TIME_STAMPS(App& app, DateTime moment);
void CHECK_TRACE_FILE(App& app);
void TRACE_LINE(App& app, std::string_view text);
void TRACE_DLL_ERROR(App& app, std::int32_t code, std::string_view message, std::string_view module,
                     std::string_view procedure);
void WRITE_HEARTBEAT(App& app);

// Appends a record to a file, swallowing every failure: a log line that cannot
// be written must never stop the work it describes. Returns whether it was written.
bool append_record(App& app, const std::string& path, const Record& record);

}  // namespace tktsrv
