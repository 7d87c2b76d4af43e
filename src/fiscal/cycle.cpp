#include "fiscal/cycle.h"

#include <map>

#include "core/trace.h"
#include "fiscal/interpreter.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "watchdog/watchdog.h"

namespace tktsrv {
namespace {

constexpr int kHeartbeatEvery = 60;
constexpr int kWatchdogEvery = 5;

bool has_plain_files(App& app, const std::string& folder) {
    for (const auto& e : app.files().list(folder)) {
        if (!e.is_dir) return true;
    }
    return false;
}

void ensure_folder(App& app, const std::string& path) {
    if (!app.files().present(path)) app.files().create_folder(path);
}

void trace_error(App& app, const std::exception& e) {
    if (const auto* err = dynamic_cast<const Error*>(&e)) {
        TRACE_LINE(app, "Error = " + std::to_string(err->number()) + " : " + err->description());
    } else {
        TRACE_LINE(app, std::string("Error = 0 : ") + e.what());
    }
}

// A file a peer is still writing must not be read half-way: it is taken once
// its size and time have not changed since the previous tick, or at once when
// it was last written a while ago.
bool settled(App& app, const std::string& path, const std::string& name,
             std::map<std::string, Files::Info>& seen) {
    if (!app.cycle.wait_for_settled_files) return true;
    auto info = app.files().info(path);
    if (!info) return false;
    auto before = app.cycle.last_seen.find(name);
    bool stable = before != app.cycle.last_seen.end() && before->second == *info;
    seen[name] = *info;
    if (stable) return true;
    DateTime now = app.clock().local_now();
    return info->modified <= now.plus_seconds(-kSettleSeconds);
}

void run_file(App& app, const std::string& folder, const std::string& name) {
    std::string path = join(folder, name);
    try {
        auto file = app.files().open_lines(path);
        RUN_COMMAND_FILE(app, file);
        file.reset();
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        trace_error(app, e);
    }
    TRACE_LINE(app, "=============");
    TRACE_LINE(app, "");
    try {
        app.files().copy_file(path, join(join(folder, "Printed"), name));
        app.files().delete_file(path);
    } catch (const std::exception&) {
        // Left for the next tick when the delete failed.
    }
}

void stop_if_asked(App& app, const std::string& file_name) {
    std::string path = join(app.os.program_folder, file_name);
    if (app.files().present(path)) {
        TRACE_LINE(app, "STOPPING WITH " + path);
        app.end_program(0);
    }
}

}  // namespace

bool is_command_file(std::string_view name) {
    auto dot = name.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? name : name.substr(dot + 1);
    return vb::equals_nocase(ext, "IFH");
}

void MONITOR_IFH_TICK(App& app) {
    app.TimerMONITORIFH.set_enabled(false);
    app.TimerMONITORIFH.set_interval(0);
    try {
        const std::string shared = app.HFGLabels.cell(0, 0);
        const std::string folder = app.HFGLabels.cell(4, 4);
        if (has_plain_files(app, shared + "\\") && app.files().present(folder)) {
            ensure_folder(app, join(folder, "Printed"));
            ensure_folder(app, join(folder, "Logs"));

            if (++app.cycle.heartbeat_counter >= kHeartbeatEvery) {
                app.cycle.heartbeat_counter = 0;
                WRITE_HEARTBEAT(app);
            }
            CHECK_TRACE_FILE(app);

            app.cycle.fields = FieldValues{};
            std::map<std::string, Files::Info> seen;
            for (const auto& entry : app.files().list(folder)) {
                if (entry.is_dir || !is_command_file(entry.name)) continue;
                if (!settled(app, join(folder, entry.name), entry.name, seen)) continue;
                run_file(app, folder, entry.name);
            }
            app.cycle.last_seen = std::move(seen);

            stop_if_asked(app, app.g.GLOBAL_APP_TITLE + ".stp");
            stop_if_asked(app, "TKTSRVS.stp");

            if (app.cycle.watchdog_counter == kWatchdogEvery) {
                TKTSRVMONITOR_START(app);
                app.cycle.watchdog_counter = 0;
            }
            ++app.cycle.watchdog_counter;
        }
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        // The share may vanish between two steps; the tick still re-arms.
        trace_error(app, e);
    }
    app.TimerMONITORIFH.set_enabled(true);
    app.TimerMONITORIFH.set_interval(1000);
}

}  // namespace tktsrv
