/*
 * Reads the companion's settings text and runs the watch loop that keeps TKTSRV alive. run traces
 * a banner, quits when another copy of the same executable runs, then alternates poll with a sleep
 * until poll returns false or the clock reports an interruption. Each poll follows the trace file,
 * ends on a vanished program folder or the stop file, and calls check_tktsrv when due; that finds
 * TKTSRV in the process list, ends it through end_if_stalled when its liveness stamp has stopped
 * changing, and otherwise respects TKTSRV's stop files or starts it. last_state_ and the stamp
 * fields carry what one check learned to the next.
 */
#include "watchdog/monitor_logic.h"

#include <algorithm>
#include <charconv>

#include "core/trace.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

constexpr int kMaxCheckSeconds = 24 * 3600;

std::string describe(const std::exception& e) {
    return "Error = " + describe_error(e);
}

}  // namespace

MonitorOptions parse_monitor_config(const std::string& text, MonitorOptions base,
                                    std::string& error) {
    // The first arg line drops the arguments inherited from `base`; later ones append, so any arg
    // lines fully define TKTSRV's arguments.
    bool args_given = false;
    std::size_t start = 0;
    int number = 0;
    // `<=` lets a final line without a line break be read; an empty text yields one empty, skipped
    // line.
    while (start <= text.size()) {
        auto end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line(vb::trim(std::string_view(text).substr(start, end - start)));
        start = end + 1;
        ++number;
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        // A line without '=' keeps its whole text as key and falls to the unknown-setting branch,
        // even when it names a known setting.
        auto eq = line.find('=');
        std::string key =
            eq == std::string::npos ? line : std::string(vb::trim(line.substr(0, eq)));
        std::string value =
            eq == std::string::npos ? "" : std::string(vb::trim(line.substr(eq + 1)));
        if (key == "program-dir" && eq != std::string::npos) {
            base.program_dir = value;
        } else if (key == "interval" && eq != std::string::npos) {
            int seconds = 0;
            // from_chars must consume the whole value, so "10s" is refused, as is anything outside
            // 1..86400; a bad value leaves the earlier setting in place and parsing goes on.
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec != std::errc() || p != value.data() + value.size() || seconds < 1 ||
                seconds > kMaxCheckSeconds) {
                // Only the first bad line's message is kept; later lines are still parsed and
                // applied when valid.
                if (error.empty())
                    error = "line " + std::to_string(number) + ": bad interval '" + value + "'";
                continue;
            }
            base.check_seconds = seconds;
        } else if (key == "stall" && eq != std::string::npos) {
            // Unlike interval, stall accepts 0, which turns the stall check off.
            int seconds = -1;
            auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), seconds);
            if (ec != std::errc() || p != value.data() + value.size() || seconds < 0 ||
                seconds > kMaxCheckSeconds) {
                if (error.empty())
                    error = "line " + std::to_string(number) + ": bad stall '" + value + "'";
                continue;
            }
            base.stall_seconds = seconds;
        } else if (key == "arg" && eq != std::string::npos) {
            if (!args_given)
                base.tktsrv_args.clear();
            args_given = true;
            base.tktsrv_args.push_back(value);
        } else if (error.empty()) {
            error = "line " + std::to_string(number) + ": unknown setting '" + line + "'";
        }
    }
    return base;
}

Monitor::Monitor(Clock& clock, Files& files, Processes& processes, MonitorOptions options,
                 std::string version, SystemLog* log)
    : clock_(clock),
      files_(files),
      processes_(processes),
      options_(std::move(options)),
      version_(std::move(version)),
      log_(log) {
    // Both deadlines start at the present, so the first poll checks TKTSRV at once.
    next_check_ms_ = next_poll_ms_ = clock_.monotonic_ms();
}

std::string Monitor::tktsrv_path() const {
    const std::string& dir =
        options_.tktsrv_dir.empty() ? options_.program_dir : options_.tktsrv_dir;
    return join(dir, "TKTSRV" + std::string(kExecutableSuffix));
}
std::string Monitor::liveness_path() const {
    return join(options_.program_dir, "TKTSRV.alive");
}
std::string Monitor::trace_path() const {
    return join(options_.program_dir, "TKTSRVMONITOR.deb");
}
std::string Monitor::stop_path() const {
    return join(options_.program_dir, "TKTSRVMONITOR.stp");
}

// Any exception from the file layer counts as absent, so callers treat an unreadable path like a
// missing one.
bool Monitor::present(const std::string& path) {
    try {
        return files_.present(path);
    } catch (const std::exception&) {
        return false;
    }
}

// Tracing follows its file the way TKTSRV's own does: on while the file is
// there, and a fresh file with a banner each time it comes back.
void Monitor::check_trace_file() {
    // With the file gone tracing stops and the banner is re-armed; when it reappears it is emptied
    // once and START and VERSION are written, later calls only keeping the path. A failed emptying
    // is ignored and the banner appended anyway.
    if (!present(trace_path())) {
        trace_file_.clear();
        trace_started_ = false;
        return;
    }
    trace_file_ = trace_path();
    if (trace_started_)
        return;
    try {
        files_.write(trace_file_, "");
    } catch (const std::exception&) {
    }
    trace("i==============================   START   ==============================");
    trace("VERSION: " + version_);
    trace_started_ = true;
}

void Monitor::trace(const std::string& text) {
    if (trace_file_.empty())
        return;
    try {
        files_.append(trace_file_, Record().date(clock_.local_now()).text(text).line());
    } catch (const std::exception&) {
        // A trace line that cannot be written never stops the watch.
    }
}

void Monitor::log(SystemLog::Level level, const std::string& text) {
    if (log_)
        log_->write(level, text);
}

bool Monitor::end_if_stalled(std::uint32_t id) {
    const std::int64_t now = clock_.monotonic_ms();
    std::string stamp;
    try {
        // At most 256 bytes are read; an absent or unreadable file reads as an empty stamp.
        if (present(liveness_path()))
            stamp = files_.read_all(liveness_path(), 256);
    } catch (const std::exception&) {
    }
    if (id != watched_id_) {
        // Another TKTSRV: its ticks count from the first change we see.
        watched_id_ = id;
        stamp_ = stamp;
        // ticks_seen_ stays false until the stamp first changes, so a TKTSRV that never changes
        // its stamp is never ended for stalling.
        ticks_seen_ = false;
        stamp_changed_ms_ = now;
        return false;
    }
    // Any change of the stamp, whatever its content, counts as a completed tick and restarts the
    // timer.
    if (stamp != stamp_) {
        stamp_ = stamp;
        ticks_seen_ = true;
        stamp_changed_ms_ = now;
        return false;
    }
    // With stall 120, a stamp last changed at 1,000,000 ms and now at 1,121,000 ms gives 121 s, so
    // the process is ended; at 1,119,000 ms it is left alone.
    if (!ticks_seen_ || options_.stall_seconds <= 0 ||
        now - stamp_changed_ms_ < std::int64_t{options_.stall_seconds} * 1000)
        return false;
    const std::string seconds = std::to_string((now - stamp_changed_ms_) / 1000);
    trace("TKTSRV SIN TICKS DESDE HACE " + seconds +
          " SEG. - SE REINICIA - PID: " + std::to_string(id));
    log(SystemLog::Level::kError, "TKTSRV (pid " + std::to_string(id) + ") completed no tick for " +
                                      seconds +
                                      " s (hung share or printer?): ended, to be started again");
    processes_.terminate(id);
    // Clearing watched_id_ makes the next process seen start from a fresh baseline, even one with
    // the same id.
    watched_id_ = 0;
    ticks_seen_ = false;
    return true;
}

void Monitor::note(const std::string& text) {
    check_trace_file();
    trace(text);
}

bool Monitor::another_instance_runs() {
    const auto table = processes_.list();
    const std::uint32_t self = processes_.self_id();
    auto me = std::find_if(table.begin(), table.end(),
                           [&](const Processes::Process& p) { return p.id == self; });
    if (me == table.end() || me->module_path.empty())
        return false;
    return std::any_of(table.begin(), table.end(), [&](const Processes::Process& p) {
        // Paths are compared ignoring case, with the monitor's own process left out.
        return p.id != self && vb::equals_nocase(p.module_path, me->module_path);
    });
}

void Monitor::check_tktsrv() {
    const std::string file = tktsrv_path();
    const std::string native = files_.native(file);
    bool running = false;
    std::uint32_t id = 0;
    // When several processes match, the last one listed is the one watched.
    for (const auto& p : processes_.list()) {
        if (!p.module_path.empty() && vb::equals_nocase(p.module_path, native)) {
            running = true;
            id = p.id;
        }
    }
    if (running && end_if_stalled(id)) {
        last_state_ = "stalled";
        return;  // started again at the next check
    }
    // Traces a state's text only when it differs from last_state_, so a steady running or stopped
    // TKTSRV adds one trace line, not one per check.
    auto once = [&](const std::string& state, const std::string& text) {
        if (last_state_ != state)
            trace(text);
        last_state_ = state;
    };
    if (running) {
        once("running", "TKTSRV RUNNING OK: " + native);
        return;
    }
    // A deliberate stop is respected for as long as its file is there.
    for (const char* name : {"TKTSRV.stp", "TKTSRVS.stp"}) {
        std::string stop = join(options_.program_dir, name);
        if (present(stop)) {
            once(std::string("stopped ") + name, "TKTSRV DETENIDO CON " + files_.native(stop));
            return;
        }
    }
    if (!present(file)) {
        // The system log gets one line each time TKTSRV becomes missing, not one per check.
        if (last_state_ != "missing")
            log(SystemLog::Level::kError, "TKTSRV missing: " + native + " is not there");
        once("missing",
             "NO Esta 'TKTSRV' en el Folder " +
                 (options_.tktsrv_dir.empty() ? options_.program_dir : options_.tktsrv_dir));
        return;
    }
    // A task id of 0 means the start failed and `started.error` holds the code; setting "started"
    // makes the next check that finds it running trace RUNNING OK.
    auto started = processes_.start(native, options_.tktsrv_args);
    if (started.task_id != 0) {
        last_state_ = "started";
        trace("TKTSRV Arranco OK - PID: " + std::to_string(started.task_id));
    } else {
        // The failure reaches the system log once per run of failures but is traced on every
        // attempt.
        if (last_state_ != "failed")
            log(SystemLog::Level::kError, "TKTSRV does not start: " + native + " (error " +
                                              std::to_string(started.error) + ")");
        last_state_ = "failed";
        trace("NO Arranco TKTSRV: " + native + " - ERROR: " + std::to_string(started.error));
    }
}

bool Monitor::poll() {
    const std::int64_t now = clock_.monotonic_ms();
    try {
        check_trace_file();
        // An installation (or a test's site) taken away: nothing left to watch,
        // and restarting TKTSRV on it would only fail forever.
        if (!present(options_.program_dir)) {
            // Because present turns errors into absence, an unreadable program folder also ends
            // the monitor here.
            log(SystemLog::Level::kWarning,
                "program folder " + options_.program_dir + " is gone: TKTSRVMONITOR ends");
            return false;
        }
        if (present(stop_path())) {
            trace("STOPPING WITH " + files_.native(stop_path()));
            return false;
        }
        // The next check is scheduled before this one runs, so a slow or throwing check_tktsrv
        // still waits a full interval.
        if (now >= next_check_ms_) {
            next_check_ms_ = now + std::int64_t{options_.check_seconds} * 1000;
            check_tktsrv();
        }
    } catch (const std::exception& e) {
        // Any exception is traced and the loop goes on; only the missing folder or the stop file
        // make poll return false.
        trace(describe(e));
    }
    // Sleeps at most kPollMs but wakes for a due check: a check due in 400 ms wakes the loop after
    // 400 ms, not 1000.
    next_poll_ms_ = std::min(now + kPollMs, next_check_ms_);
    return true;
}

int Monitor::run() {
    check_trace_file();
    trace("TKTSRVMONITOR START - FOLDER: " + options_.program_dir + " - CADA " +
          std::to_string(options_.check_seconds) + " SEG.");
    // Runs before any poll, so a second companion ends with code 0 without touching TKTSRV.
    if (another_instance_runs()) {
        trace("TKTSRVMONITOR YA ESTA CORRIENDO - FIN");
        return 0;
    }
    while (poll()) {
        clock_.sleep_until(next_poll_ms_);
        // Interruption is tested after each sleep; every way out of run returns 0.
        if (clock_.interrupted()) {
            trace("TKTSRVMONITOR INTERRUMPIDO - FIN");
            return 0;
        }
    }
    return 0;
}

}  // namespace tktsrv
