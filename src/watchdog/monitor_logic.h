// TKTSRVMONITOR, the companion watchdog: keeps TKTSRV running from its folder,
// respects TKTSRV's stop files and ends on its own stop file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/system_log.h"

namespace tktsrv {

struct MonitorOptions {
    std::string program_dir;  // the folder of the stop, trace and liveness files
    std::string tktsrv_dir;   // TKTSRV's folder (the companion's own); empty: program_dir
    std::vector<std::string> tktsrv_args;
    int check_seconds = 10;  // how often TKTSRV is looked for
    // TKTSRV whose ticks, once seen, have stopped this long is ended and
    // started again; 0: never. Longer than any legitimate wait of a tick.
    int stall_seconds = 120;
};

// The optional TKTSRVMONITOR.cfg beside the companion, one setting a line:
//   program-dir=/opt/tktsrv
//   interval=10
//   stall=120                       (seconds without a completed tick; 0: off)
//   arg=--some-tktsrv-option        (repeated, one TKTSRV argument each)
// Blank lines and lines starting with # or ; are skipped. Returns a message
// for the first line it cannot use, in `error`.
MonitorOptions parse_monitor_config(const std::string& text, MonitorOptions base,
                                    std::string& error);

class Monitor {
public:
    // The stop file is looked for this often, so that the companion ends
    // within a second or two of being asked.
    static constexpr int kPollMs = 1000;

    Monitor(Clock& clock, Files& files, Processes& processes, MonitorOptions options,
            std::string version, SystemLog* log = nullptr);

    // Runs until TKTSRVMONITOR.stp appears or the process is asked to end;
    // returns the exit code.
    int run();

    // One pass at the clock's present moment: trace switch, stop file, and
    // TKTSRV when its check is due. False when the monitor must end.
    bool poll();
    // When the next pass is due.
    std::int64_t next_poll_ms() const { return next_poll_ms_; }

    // Traces a line (when tracing is on), e.g. a complaint about the settings.
    void note(const std::string& text);

    // True when another companion runs from the same file as this one.
    bool another_instance_runs();

    std::string tktsrv_path() const;
    std::string trace_path() const;
    std::string stop_path() const;
    std::string liveness_path() const;

private:
    void check_trace_file();
    void trace(const std::string& text);
    void check_tktsrv();
    bool present(const std::string& path);
    // True when TKTSRV (process `id`) was ended for having stopped ticking.
    bool end_if_stalled(std::uint32_t id);
    void log(SystemLog::Level level, const std::string& text);

    Clock& clock_;
    Files& files_;
    Processes& processes_;
    MonitorOptions options_;
    std::string version_;
    std::string trace_file_;
    bool trace_started_ = false;
    std::int64_t next_check_ms_ = 0;
    std::int64_t next_poll_ms_ = 0;
    // What the last check found, so that a steady state is traced once.
    std::string last_state_;
    SystemLog* log_;
    // The liveness stamp as last read, for the process it was read for.
    std::uint32_t watched_id_ = 0;
    std::string stamp_;
    bool ticks_seen_ = false;
    std::int64_t stamp_changed_ms_ = 0;
};

}  // namespace tktsrv
