#include "watchdog/update.h"

#include "core/fault_log.h"
#include "core/trace.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "watchdog/watchdog.h"

namespace tktsrv {
namespace {

// A new file is taken only when the previous check saw it with the same size
// and time and it is not empty: a file still being copied into the updates
// folder must never become the companion.
bool new_file_ready(App& app, const std::string& path, std::uint64_t& size) {
    auto info = app.files().info(path);
    auto& seen = app.watchdog.new_file_seen;
    bool ready = info && info->size > 0 && seen && *seen == *info;
    seen = info;
    size = info ? info->size : 0;
    return ready;
}

// The updates folder is shared with the Windows machines: a file there that is
// not an executable of this platform is theirs, never installed nor deleted
// here.
bool built_for_this_platform(App& app, const std::string& path) {
#ifdef _WIN32
    (void)app;
    (void)path;
    return true;
#else
    const std::string magic =
        "\x7F"
        "ELF";
    std::string head;
    app.files().open_lines(path, magic.size())->next(head);
    return head == magic;
#endif
}

using CompanionUpdate = Platform::CompanionUpdate;

// Why the new file is not to be installed; empty when it may be.
std::string refusal(App& app, const std::string& path) {
    switch (app.os.companion_update) {
        case CompanionUpdate::kAny:
            return {};
        case CompanionUpdate::kTrusted:
            return app.files().untrusted_executable(path);
        case CompanionUpdate::kOff:
            break;
    }
    return "the companion's update is off; start TKTSRV with --allow-companion-update to allow "
           "it";
}

// One system-log line per refused file (and reason), however many ticks find it.
void report_refusal(App& app, const std::string& path, const std::string& why) {
    TRACE_LINE(app, "ELFILENEW NO SE INSTALA: " + path + " - " + why);
    auto& last = app.watchdog.new_file_refused;
    auto info = app.watchdog.new_file_seen;
    if (!info || (last && last->first == *info && last->second == why))
        return;
    last.emplace(*info, why);
    if (app.os.faults)
        app.os.faults->event("new companion " + app.files().native(path) +
                             " not installed: " + why + "; it is left where it is");
}

// Each step may fail on its own (file in use, access denied); the others still run.
template <typename Step>
bool attempt(Step step) {
    try {
        step();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

void TimerUPDATES_TICK(App& app) {
    TRACE_LINE(app, "TimerUPDATES - STOPPING");
    app.TimerUPDATES.set_enabled(false);
    app.TimerUPDATES.set_interval(0);
    TRACE_LINE(app, "TimerUPDATES - BEFORE UPDATER");
    try {
        TKTSRVMONITOR_UPDATE(app);
    } catch (const std::exception&) {
        // Nothing may keep the timer from being re-armed.
    }
    TRACE_LINE(app, "TimerUPDATES - AFTER UPDATER");
    app.TimerUPDATES.set_enabled(true);
    app.TimerUPDATES.set_interval(kUpdatesIntervalMs);
    TRACE_LINE(app, "TimerUPDATES - STARTED");
}

void TKTSRVMONITOR_UPDATE(App& app) {
    Settings& s = app.settings;
    WatchdogState& state = app.watchdog;
    const std::string exe = companion_executable();
    const std::string new_file = kUpdatesFolder + exe;
    const std::string old_file = join(executables_folder(app), exe);
    const std::string stop_file = join(app.os.program_folder, "TKTSRVMONITOR.stp");

    try {
        TRACE_LINE(app, "ELFILENEW: " + new_file);
        if (!app.files().present(new_file)) {
            TRACE_LINE(app, "NO Esta el Archivo '" + new_file + "'");
            state.new_file_seen.reset();
            state.new_file_refused.reset();
            state.odd_new_file_reported = false;
            return;
        }
        if (!app.files().info(new_file)) {
            // Listed, yet not a plain file of the share: never installed.
            const std::string why = "it is a symbolic link or not a regular file";
            TRACE_LINE(app, "ELFILENEW NO SE INSTALA: " + new_file + " - " + why);
            state.new_file_seen.reset();
            if (!state.odd_new_file_reported && app.os.faults)
                app.os.faults->event("new companion " + app.files().native(new_file) +
                                     " not installed: " + why + "; it is left where it is");
            state.odd_new_file_reported = true;
            return;
        }
        state.odd_new_file_reported = false;
        std::uint64_t size = 0;
        if (!new_file_ready(app, new_file, size)) {
            TRACE_LINE(app,
                       "ELFILENEW EN ESPERA: " + new_file + " - BYTES: " + std::to_string(size));
            return;
        }
        if (!built_for_this_platform(app, new_file)) {
            TRACE_LINE(app, "ELFILENEW NO ES DE ESTA PLATAFORMA: " + new_file);
            return;
        }
        // Checked before the running companion is stopped for it.
        if (std::string why = refusal(app, new_file); !why.empty()) {
            report_refusal(app, new_file, why);
            return;
        }

        s.monitor_hold = true;
        TRACE_LINE(app, "STOP APP - BEFORE");
        Kill_Process(app, exe);
        TRACE_LINE(app, "STOP APP - AFTER");

        TKTSRVMONITOR_START(app);
        TRACE_LINE(app,
                   "GLOBAL_TKTSRVMONITOR_RUNNING 1: " + std::string(flag_text(s.monitor_running)));
        if (s.monitor_running) {
            // A companion we could not end is asked to end by itself.
            app.files().write(stop_file, Record().date(app.clock().local_now()).line());
            state.stop_file_in_place = true;
            TRACE_LINE(app, "CREATED: " + stop_file);
            app.loop.wait_dispatching(kCompanionStopSeconds);
            TKTSRVMONITOR_START(app);
            TRACE_LINE(app, "GLOBAL_TKTSRVMONITOR_RUNNING 2: " +
                                std::string(flag_text(s.monitor_running)));
            // Still there: the hold and the stop file stay; the next tick tries again.
            if (s.monitor_running)
                return;
        }
    } catch (const std::exception&) {
        // Updates folder out of reach, stop file not writable: the hold (when
        // already set) stays, and the next tick starts over.
        TRACE_LINE(app, "ERROR!!!");
        return;
    }

    TRACE_LINE(app, "ELFILEOLD: " + old_file);
    attempt([&] {
        if (app.files().present(old_file)) {
            app.files().delete_file(old_file);
            TRACE_LINE(app, "ELFILEOLD DELETED");
        }
    });
    const bool trusted_only = app.os.companion_update == CompanionUpdate::kTrusted;
    bool copied = false;
    try {
        if (trusted_only)
            app.files().install_trusted_executable(new_file, old_file);
        else
            app.files().install_executable(new_file, old_file);
        TRACE_LINE(app, "ELFILE COPIED - ELFILEOLD: " + old_file + " - ELFILENEW: " + new_file);
        copied = true;
        if (trusted_only && app.os.faults)
            app.os.faults->notice("new companion installed: " + app.files().native(new_file) +
                                  " as " + app.files().native(old_file));
    } catch (const Error& e) {
        // Swapped since the check, or not copied: tried again next tick.
        if (trusted_only)
            report_refusal(app, new_file, e.description());
    } catch (const std::exception&) {
    }
    // The new file is the only copy of the update until it is in place.
    if (copied) {
        state.new_file_seen.reset();
        state.new_file_refused.reset();
        attempt([&] {
            app.files().delete_file(new_file);
            TRACE_LINE(app, "ELFILENEW DELETED");
        });
    }
    // Our stop file, from this run or an earlier one that gave up, must not
    // greet the new companion.
    if (state.stop_file_in_place) {
        attempt([&] {
            if (app.files().present(stop_file)) {
                app.files().delete_file(stop_file);
                TRACE_LINE(app, "REMOVED: " + stop_file);
            }
            state.stop_file_in_place = false;
        });
    }
    s.monitor_hold = false;
}

}  // namespace tktsrv
