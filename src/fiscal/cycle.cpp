#include "fiscal/cycle.h"

#include <map>
#include <set>

#include "core/trace.h"
#include "fiscal/claim.h"
#include "fiscal/interpreter.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/connect.h"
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

// The shared folder answers with its files; what it said goes on the board.
bool share_reachable(App& app, const std::string& shared) {
    const std::string root = app.g.GLOBAL_SHARED_ROOT.empty() ? shared : app.g.GLOBAL_SHARED_ROOT;
    try {
        bool reachable = has_plain_files(app, shared + "\\");
        app.status.shared_root(root, reachable);
        return reachable;
    } catch (const std::exception&) {
        app.status.shared_root(root, false);
        throw;
    }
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
    // Gone, or a link to nothing: the open says which, and traces it.
    if (!info) return true;
    auto before = app.cycle.last_seen.find(name);
    bool stable = before != app.cycle.last_seen.end() && before->second == *info;
    seen[name] = *info;
    if (stable) return true;
    DateTime now = app.clock().local_now();
    return info->modified <= now.plus_seconds(-kSettleSeconds);
}

// Tells the board which command files are left in the folder: still settling,
// or not taken (the reason is traced once).
void report_waiting(App& app, const std::set<std::string>& listed,
                    const std::set<std::string>& unsettled,
                    const std::map<std::string, Files::Info>& seen) {
    std::vector<StatusBoard::WaitingFile> files;
    for (const auto& name : listed) {
        const bool settling = unsettled.count(name) != 0;
        if (!settling && !app.cycle.noted.count(name)) continue;
        auto info = seen.find(name);
        files.push_back({name, info == seen.end() ? std::nullopt : std::optional(info->second.size),
                         settling});
    }
    app.status.waiting_files(std::move(files));
}

void stop_if_asked(App& app, const std::string& file_name, bool waiting) {
    std::string path = join(app.os.program_folder, file_name);
    if (app.files().present(path)) {
        // Files that were there at start and still settling are run first.
        if (waiting) return;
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
        // A printer that did not answer at start-up is looked for again.
        RETRY_PRINTER_CONNECTIONS(app);
        const std::string shared = app.HFGLabels.cell(0, 0);
        const std::string folder = app.HFGLabels.cell(4, 4);
        if (share_reachable(app, shared) && app.files().present(folder)) {
            ensure_folder(app, join(folder, "Printed"));
            ensure_folder(app, join(folder, "Logs"));

            if (++app.cycle.heartbeat_counter >= kHeartbeatEvery) {
                app.cycle.heartbeat_counter = 0;
                WRITE_HEARTBEAT(app);
            }
            CHECK_TRACE_FILE(app);

            app.cycle.fields = FieldValues{};
            // Claimed files first: a move that failed, a file a crash left.
            SETTLE_CLAIMED_FILES(app, folder, false);
            std::map<std::string, Files::Info> seen;
            std::set<std::string> listed;
            bool first = !app.cycle.present_at_start;
            if (first) app.cycle.present_at_start.emplace();
            bool waiting = false;
            std::set<std::string> unsettled;
            for (const auto& entry : app.files().list(folder)) {
                if (entry.is_dir || !is_command_file(entry.name)) continue;
                listed.insert(entry.name);
                if (first) app.cycle.present_at_start->insert(entry.name);
                if (!settled(app, join(folder, entry.name), entry.name, seen)) {
                    unsettled.insert(entry.name);
                    if (app.cycle.present_at_start->count(entry.name)) waiting = true;
                    continue;
                }
                app.cycle.present_at_start->erase(entry.name);
                PROCESS_COMMAND_FILE(app, folder, entry.name);
            }
            app.cycle.last_seen = std::move(seen);
            // Conditions of files no longer there are forgotten (claimed ones
            // keep theirs: their names stay in the folder's listing no more).
            for (auto it = app.cycle.noted.begin(); it != app.cycle.noted.end();) {
                bool claimed = app.files().present(join(working_folder(app, folder), it->first));
                it = listed.count(it->first) || claimed ? std::next(it) : app.cycle.noted.erase(it);
            }

            report_waiting(app, listed, unsettled, app.cycle.last_seen);

            stop_if_asked(app, app.g.GLOBAL_APP_TITLE + ".stp", waiting);
            stop_if_asked(app, "TKTSRVS.stp", waiting);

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
    app.status.end_of_tick();
}

}  // namespace tktsrv
