// The health rules of a status snapshot, the one place that decides what
// needs attention: the problems (which part, what is wrong), whether a
// finished file failed, whether the program that wrote the snapshot is still
// running, and the exit status of `TKTSRV status`. The terminal table, the
// status page and the exit status all follow them.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/datetime.h"
#include "platform/processes.h"
#include "status/snapshot_reader.h"

namespace tktsrv::status_view {

// A failed file counts as a problem for this long after it finished.
inline constexpr int kFailedFileWindowSeconds = 3600;

// One thing that needs attention: which part it concerns and what is wrong.
struct Problem {
    std::string subject;  // "Printer 2", "Shared folder", a file name
    std::string text;
    int printer = 0;  // the printer's number when it concerns one
};
std::vector<Problem> problems(const nlohmann::json& snapshot, DateTime now);
// The texts of the problems that concern printer `number`.
std::vector<std::string> printer_problems(const std::vector<Problem>& found, int number);

// Whether a finished file (an entry of "recent") failed, and what became of
// it: its document, or its error.
bool file_failed(const nlohmann::json& recent);
std::string outcome_text(const nlohmann::json& recent);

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

}  // namespace tktsrv::status_view
