/*
 * Keeps the companion process running and can end processes by name, working through the App's
 * process table, file access, settings and status display. TKTSRVMONITOR_START scans the process
 * list for a module path ending in the companion's file name, ignoring case, and records the
 * result in settings.monitor_running. If none is found, it tries to start the companion from the
 * executables folder, unless the file is missing or monitor_hold is set. Each outcome updates the
 * status display, reports a fault or recovery under "companion", and ends in one trace line.
 * Kill_Process ends matching processes other than itself, up to kKillLimit, and traces each failed
 * step. Both throw Error when the App has no process table.
 */
#include "watchdog/watchdog.h"

#include "core/fault_log.h"
#include "core/trace.h"
#include "platform/error.h"
#include "platform/processes.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

// Names the system call behind a failed terminate step for the traced error; the empty string
// after the switch only covers a value outside the three listed.
const char* step_message(Processes::Step step) {
    switch (step) {
        case Processes::Step::kReadExitCode:
            return "GetExitCodeProcess failed";
        case Processes::Step::kTerminate:
            return "TerminateProcess failed";
        case Processes::Step::kCloseHandle:
            return "CloseHandle failed";
    }
    return "";
}

// Gives the platform's own form of a path for fault messages; if that translation throws, the path
// as given is used, so a bad path cannot abort the report it is meant to appear in.
std::string native_or_core(App& app, const std::string& path) {
    try {
        return app.files().native(path);
    } catch (const std::exception&) {
        return path;
    }
}

// A context built without a process table fails the check, not the program.
Processes& processes_of(App& app) {
    if (!app.os.processes)
        throw Error(err::kDeviceUnavailable, "Device unavailable", "Processes");
    return *app.os.processes;
}

}  // namespace

// With a kExecutableSuffix of ".exe" this yields "TKTSRVMONITOR.exe".
std::string companion_executable() {
    return "TKTSRVMONITOR" + std::string(kExecutableSuffix);
}

// The size test comes first so substr never starts past the end; for example
// "C:\X\tktsrvmonitor.EXE" against "TKTSRVMONITOR.exe" compares the last 17 characters and
// matches.
bool ends_with_nocase(std::string_view path, std::string_view name) {
    return path.size() >= name.size() &&
           vb::equals_nocase(path.substr(path.size() - name.size()), name);
}

void TKTSRVMONITOR_START(App& app) {
    Settings& s = app.settings;
    Processes& processes = processes_of(app);
    const std::string exe = companion_executable();

    // Reset before each scan so a companion that ended since the last check is seen as gone; any
    // number of matching processes just sets the flag again.
    s.monitor_running = false;
    for (const auto& p : processes.list()) {
        if (!p.module_path.empty() && ends_with_nocase(p.module_path, exe)) {
            s.monitor_running = true;
        }
    }
    TRACE_LINE(app, "TKT SRVMONITOR RUNNING 1: " + std::string(flag_text(s.monitor_running)));

    // Every branch sets this except a file that was already missing at the previous check, which
    // leaves it empty: the missing notice is traced once per absence, while report_fault still
    // runs on every check.
    std::string message;
    // The companion's file as this platform names it, in every message.
    const std::string quoted = "'" + exe + "'";
    const std::string folder = executables_folder(app);
    if (s.monitor_running) {
        message = "TKTSRVMONITOR RUNNING OK!!!   -   :)";
        app.status().companion(true, false);
        report_recovery(app, "companion", "companion " + exe + " running");
    } else {
        // The second argument to companion becomes true only after a start succeeds in this check.
        app.status().companion(false, false);
        const std::string file = join(folder, exe);
        // Presence and hold are looked at again before every try: the file may
        // go, or an update may set the hold, while we wait between tries.
        for (int tries = 1;; ++tries) {
            if (!app.files().present(file)) {
                if (!s.monitor_missing) {
                    message = "NO Esta " + quoted + " en el Folder " + folder;
                    s.monitor_missing = true;
                }
                report_fault(app, "companion",
                             "companion missing: " + native_or_core(app, file) +
                                 " is not there; nothing restarts TKTSRV if it stops");
                break;
            }
            // Cleared whenever the file is there, so a later absence sets the message again.
            s.monitor_missing = false;
            if (s.monitor_hold) {
                message = "El Arranque del " + quoted + " esta on HOLD";
                break;
            }
            auto started = processes.start(app.files().native(file), app.os.companion_args);
            // A task_id of 0 means the start failed, and started.error then carries the code
            // reported after the last try.
            if (started.task_id != 0) {
                message = quoted + " Arranco OK - RetVal: " + std::to_string(started.task_id);
                app.status().companion(false, true);
                report_recovery(app, "companion", "companion " + exe + " started");
                break;
            }
            TRACE_LINE(app, "NO Arranco el " + quoted);
            if (tries >= kStartTries) {
                message = "NO Arranco el " + quoted + " - Intentos: " + std::to_string(tries);
                report_fault(app, "companion",
                             "companion " + native_or_core(app, file) + " does not start (error " +
                                 std::to_string(started.error) + ")");
                break;
            }
            // Only reached between tries, because the last failed try breaks before it.
            app.loop.wait_dispatching(kStartRetrySeconds);
        }
    }
    TRACE_LINE(app, message);
}

// Works on one snapshot of the table. Matching is a case-blind substring test, so a name such as
// "TKTSRV" also matches a path ending in "TKTSRVMONITOR.exe".
int Kill_Process(App& app, const std::string& name) {
    Processes& processes = processes_of(app);
    TRACE_LINE(app, "EL Process to STOP: " + name);
    const auto table = processes.list();
    TRACE_LINE(app, "NumElements: " + std::to_string(table.size()));
    const std::uint32_t self = processes.self_id();
    int matched = 0;
    for (const auto& p : table) {
        if (p.module_path.empty())
            continue;
        TRACE_LINE(app, "sModName: " + p.module_path);
        // Never ourselves, whatever folder we were installed in.
        if (p.id == self || !vb::contains_nocase(p.module_path, name))
            continue;
        TRACE_LINE(app, "P_ID: " + std::to_string(p.id));
        TRACE_LINE(app, "hProcess: " + std::to_string(p.handle));
        TRACE_LINE(app, "EL Process to STOP: " + name);
        // terminate returns the steps that failed; an empty list means the process ended with no
        // error to trace.
        for (const auto& failure : processes.terminate(p.id)) {
            TRACE_DLL_ERROR(app, failure.code, step_message(failure.step), "mdlMisc",
                            "Kill_Process");
        }
        // Counts processes tried, not ended, so four failed terminations also end the loop.
        if (++matched >= kKillLimit)
            break;
    }
    return 0;
}

}  // namespace tktsrv
