// What the status snapshot (TKTSRV.status.json) says, for a person: the list of
// problems, the text table of `TKTSRV status` and the status page. Everything
// here reads a parsed snapshot and tolerates any field missing, null or of the
// wrong type: the file may come from another version of the program.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"
#include "platform/processes.h"

namespace tktsrv::status_view {

inline constexpr const char* kStatusFileName = "TKTSRV.status.json";
inline constexpr const char* kFormatName = "tktsrv-status";
inline constexpr int kFormatVersion = 1;
// A failed file counts as a problem for this long after it finished.
inline constexpr int kFailedFileWindowSeconds = 3600;

// The snapshot, or why it cannot be used (not JSON, not a status file, a
// format this program does not read).
struct Parsed {
    std::optional<nlohmann::json> snapshot;
    std::string error;
};
Parsed parse(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" (the snapshot's local times); nothing for any other text.
std::optional<DateTime> parse_time(std::string_view text);

// One thing that needs attention: which part it concerns and what is wrong.
struct Problem {
    std::string subject;  // "Printer 2", "Shared folder", a file name
    std::string text;
    int printer = 0;  // the printer's number when it concerns one
};
std::vector<Problem> problems(const nlohmann::json& snapshot, DateTime now);

// Whether the program that wrote the snapshot is still running: the snapshot
// says so, and its process is alive (the caller asks the process table).
struct Liveness {
    bool running = false;
    std::string why_not;  // for a person, when not running
};
// `alive` is whether the process the snapshot names is a running TKTSRV;
// nothing when the snapshot names no process.
Liveness liveness(const nlohmann::json& snapshot, std::optional<bool> alive);
// Whether process `pid` is a running TKTSRV: listed, and running a program of
// that name. A process whose executable cannot be read (another account's) is
// given the benefit of the doubt.
bool is_running_tktsrv(Processes& processes, std::uint32_t pid);
// The pid the snapshot names, when it names one.
std::optional<std::uint32_t> snapshot_pid(const nlohmann::json& snapshot);

// Exit status of `TKTSRV status`.
inline constexpr int kAllWell = 0;
inline constexpr int kNeedsAttention = 1;
inline constexpr int kNotRunning = 2;
inline constexpr int kUnreadable = 3;
int exit_status(const Liveness& live, const std::vector<Problem>& found);

// The table for a person: the program line, the problems first, then the
// shared folder, the printers, the files waiting and done, the day's count and
// the last errors. ANSI colour only when `colour`. Control characters of the
// snapshot's texts never reach the terminal.
std::string render_text(const nlohmann::json& snapshot, const Liveness& live, DateTime now,
                        bool colour);

// The self-contained status page: no external resource, no script, refreshed
// by the browser every `refresh_seconds`. Every text of the snapshot is escaped.
std::string render_html(const nlohmann::json& snapshot, DateTime now, int refresh_seconds = 5);
// The page shown before the first snapshot exists.
std::string render_html_waiting(int refresh_seconds = 5);

// Text made safe inside HTML text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace tktsrv::status_view
