#include "fiscal/cycle.h"

#include <algorithm>
#include <exception>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "core/labels.h"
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
        if (!e.is_dir)
            return true;
    }
    return false;
}

// The shared folder answers with its files; what it said goes on the board.
bool share_reachable(App& app, const std::string& shared) {
    const std::string root = app.g.GLOBAL_SHARED_ROOT.empty() ? shared : app.g.GLOBAL_SHARED_ROOT;
    try {
        bool reachable = has_plain_files(app, shared + "\\");
        app.status().shared_root(root, reachable);
        return reachable;
    } catch (const std::exception&) {
        app.status().shared_root(root, false);
        throw;
    }
}

void ensure_folder(App& app, const std::string& path) {
    if (!app.files().present(path))
        app.files().create_folder(path);
}

void trace_error(App& app, const std::exception& e) {
    TRACE_LINE(app, "Error = " + describe_error(e));
}

// What the cycle does with a command file this tick.
struct Pickup {
    enum What { take, wait, look_again } what = take;
    std::int64_t at_ms = 0;  // look_again: when
};

// True when what the file holds now already reaches the end of its document;
// a file that cannot be opened is taken, and its claim traces why.
bool holds_whole_document(App& app, const std::string& path) {
    try {
        auto file = app.files().open_regular(path, kMaxCommandFileBytes);
        return reaches_document_end(*file);
    } catch (const std::exception&) {
        return true;
    }
}

// A file a peer is still writing must not be read half-way. A file whose
// writer still has it (when the platform can tell) waits for the writer. A
// file that already holds its whole document is taken at once: nothing after
// its end is read. Any other file (its writer may be pausing between two
// pieces, closed or not) is taken once this program has seen its size and
// time unchanged for kQuietMs by its own clock (never the share's clock
// against ours: they differ).
Pickup decide(App& app, const std::string& path, const std::string& name) {
    if (!app.cycle.wait_for_settled_files)
        return {};
    auto& observed = app.cycle.observed;
    if (app.files().writer_state(path) == Files::WriterState::still_writing) {
        observed.erase(name);
        return {Pickup::wait};
    }
    if (holds_whole_document(app, path)) {
        observed.erase(name);
        return {};
    }
    auto info = app.files().info(path);
    // Gone, or a link to nothing: the open says which, and traces it.
    if (!info)
        return {};
    const std::int64_t now = app.clock().monotonic_ms();
    auto it = observed.find(name);
    if (it == observed.end() || !(it->second.info == *info)) {
        observed[name] = {*info, now};
        return {Pickup::wait};
    }
    const std::int64_t quiet = now - it->second.since_ms;
    if (quiet >= kQuietMs) {
        observed.erase(it);
        return {};
    }
    const std::int64_t left = kQuietMs - quiet;
    if (left <= kRecheckWithinMs)
        return {Pickup::look_again, now + left};
    return {Pickup::wait};
}

// Tells the board which command files are left in the folder: still settling,
// or not taken (the reason is traced once).
void report_waiting(App& app, const std::set<std::string>& listed,
                    const std::set<std::string>& unsettled) {
    std::vector<StatusBoard::WaitingFile> files;
    for (const auto& name : listed) {
        const bool settling = unsettled.count(name) != 0;
        if (!settling && !app.cycle.noted.count(name))
            continue;
        auto seen = app.cycle.observed.find(name);
        files.push_back({name,
                         seen == app.cycle.observed.end() ? std::nullopt
                                                          : std::optional(seen->second.info.size),
                         settling});
    }
    app.status().waiting_files(std::move(files));
}

void stop_if_asked(App& app, const std::string& file_name, bool waiting) {
    std::string path = join(app.os.program_folder, file_name);
    if (app.files().present(path)) {
        // Files that were there at start and still settling are run first.
        if (waiting)
            return;
        TRACE_LINE(app, "STOPPING WITH " + path);
        app.end_program(0);
    }
}

// Step 7: every command file of the folder that its writer is done with, in
// listing order. Files that are a short moment away from settling are looked
// at again before the tick ends. True when a file that was there at the
// first tick is still waiting (a stop file then waits for it).
bool run_command_files(App& app, const std::string& folder) {
    app.cycle.fields = FieldValues{};
    // Claimed files first: a move that failed, a file a crash left.
    SETTLE_CLAIMED_FILES(app, folder, false);
    std::set<std::string> listed;
    bool first = !app.cycle.present_at_start;
    if (first)
        app.cycle.present_at_start.emplace();
    auto& at_start = *app.cycle.present_at_start;
    std::vector<std::pair<std::string, std::int64_t>> again;
    std::set<std::string> unsettled;
    for (const auto& entry : app.files().list(folder)) {
        if (entry.is_dir || !is_command_file(entry.name))
            continue;
        listed.insert(entry.name);
        if (first)
            at_start.insert(entry.name);
        Pickup p = decide(app, join(folder, entry.name), entry.name);
        if (p.what == Pickup::take) {
            at_start.erase(entry.name);
            PROCESS_COMMAND_FILE(app, folder, entry.name);
        } else {
            unsettled.insert(entry.name);
            if (p.what == Pickup::look_again)
                again.emplace_back(entry.name, p.at_ms);
        }
    }
    // Each look brings a file to the end of its quiet time or restarts it, so
    // this ends within kRecheckWithinMs of the last look.
    while (!again.empty()) {
        std::int64_t when = again.front().second;
        for (const auto& a : again) when = std::min(when, a.second);
        const std::int64_t now = app.clock().monotonic_ms();
        if (when > now)
            app.loop.wait_dispatching_ms(when - now);
        if (app.clock().interrupted())
            break;
        std::vector<std::pair<std::string, std::int64_t>> later;
        for (const auto& [name, at] : again) {
            if (at > app.clock().monotonic_ms()) {
                later.emplace_back(name, at);
                continue;
            }
            Pickup p = decide(app, join(folder, name), name);
            if (p.what == Pickup::take) {
                unsettled.erase(name);
                at_start.erase(name);
                PROCESS_COMMAND_FILE(app, folder, name);
            } else if (p.what == Pickup::look_again) {
                later.emplace_back(name, p.at_ms);
            }
        }
        again = std::move(later);
    }
    for (auto it = app.cycle.observed.begin(); it != app.cycle.observed.end();)
        it = listed.count(it->first) ? std::next(it) : app.cycle.observed.erase(it);
    // Conditions of files no longer there are forgotten (claimed ones
    // keep theirs: their names stay in the folder's listing no more).
    for (auto it = app.cycle.noted.begin(); it != app.cycle.noted.end();) {
        bool claimed = true;
        try {
            claimed = app.files().present(join(working_folder(app, folder), it->first));
        } catch (const std::exception&) {
        }
        it = listed.count(it->first) || claimed ? std::next(it) : app.cycle.noted.erase(it);
    }
    report_waiting(app, listed, unsettled);
    for (const auto& name : at_start)
        if (listed.count(name))
            return true;
    return false;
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
        const std::string shared = labels::shared_folder(app);
        const std::string folder = labels::command_folder(app);
        if (share_reachable(app, shared) && app.files().present(folder) &&
            usable_folder(app, folder)) {
            // A link in place of one of them is refused (traced once); files
            // still print, and wait in Working for a folder to file them in.
            for (const char* sub : {"Printed", "Logs", "Failed"})
                usable_folder(app, join(folder, sub));
            ensure_folder(app, join(folder, "Printed"));
            ensure_folder(app, join(folder, "Logs"));

            // Counted here; written after the files (it may ask a server
            // for the time, and a file should not wait for that).
            bool heartbeat_due = ++app.cycle.heartbeat_counter >= kHeartbeatEvery;
            if (heartbeat_due)
                app.cycle.heartbeat_counter = 0;
            CHECK_TRACE_FILE(app);

            bool waiting = false;
            std::exception_ptr failed;
            try {
                waiting = run_command_files(app, folder);
            } catch (const EndProgram&) {
                throw;
            } catch (...) {
                failed = std::current_exception();
            }
            if (heartbeat_due)
                WRITE_HEARTBEAT(app);
            if (failed)
                std::rethrow_exception(failed);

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
    app.status().end_of_tick();
}

}  // namespace tktsrv
