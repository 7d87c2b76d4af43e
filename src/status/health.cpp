/*
 * Reads a parsed status snapshot field by field. A boolean field compared with == true or == false
 * counts only when it is present, so a missing field is treated as unknown rather than as a
 * problem. problems lists what needs attention and printer_problems filters that list by printer.
 * liveness combines the snapshot's own running flag with the caller's check of the process table,
 * and exit_status turns both into the command's result.
 */
#include "status/health.h"

#include <cctype>
#include <cstdint>
#include <filesystem>

namespace tktsrv::status_view {

using nlohmann::json;
namespace fs = std::filesystem;

// Only an explicit ok false or failed true counts; a record with neither is taken as done.
bool file_failed(const json& r) {
    return boolean(r, "ok") == false || boolean(r, "failed") == true;
}

// What became of a finished file: its document, or its error.
std::string outcome_text(const json& r) {
    // Example: error "timeout" with failed true gives "failed: timeout (moved to IFH\Failed)". A
    // good record with document type Tique and number 12 gives "Tique 12".
    std::string out;
    if (file_failed(r)) {
        std::string error = text(r, "error");
        out = error.empty() ? "failed" : "failed: " + error;
        if (boolean(r, "failed") == true)
            out += " (moved to IFH\\Failed)";
        return out;
    }
    const json& doc = object_or_empty(r, "document");
    std::string type = text(doc, "type");
    std::string number = text(doc, "number");
    if (type.empty() && number.empty())
        return "done";
    return type + (number.empty() ? "" : " " + number);
}

// Problems that concern one printer.
std::vector<std::string> printer_problems(const std::vector<Problem>& found, int number) {
    std::vector<std::string> out;
    // Printer 0 marks a problem that concerns no printer, so such a problem is never returned, not
    // even for number 0.
    for (const auto& p : found)
        if (p.printer != 0 && p.printer == number)
            out.push_back(p.text);
    return out;
}

std::vector<Problem> problems(const json& snapshot, DateTime now) {
    std::vector<Problem> found;
    const json& root = object_or_empty(snapshot, "shared_root");
    // Only a folder reported unreachable counts; a missing reachable field is no problem.
    if (boolean(root, "reachable") == false) {
        std::string path = text(root, "path");
        found.push_back({"Shared folder", (path.empty() ? std::string("the shared folder") : path) +
                                              " cannot be reached"});
    }
    for (const auto& p : array_or_empty(snapshot, "printers")) {
        if (!p.is_object())
            continue;
        auto number = integer(p, "number");
        // A missing number, or one outside 1 to 99, is recorded as -1 rather than 0, so the
        // problem still belongs to a printer.
        int n = number && *number > 0 && *number < 100 ? static_cast<int>(*number) : -1;
        std::string subject = "Printer " + printer_number(p);
        if (boolean(p, "connected") == false) {
            std::string reason = text(p, "reason");
            found.push_back(
                {subject, reason.empty() ? "not connected" : "not connected: " + reason, n});
        }
        if (boolean(p, "z_due") == true)
            found.push_back({subject,
                             "a Z closure is due: the printer refused a document until it is made",
                             n});
        if (text(p, "paper") == "out")
            found.push_back({subject, "out of paper", n});
    }
    for (const auto& r : array_or_empty(snapshot, "recent")) {
        if (!r.is_object() || !file_failed(r))
            continue;
        auto finished = parse_time(text(r, "finished"));
        // A failure of unknown time is shown: nothing says it is old.
        if (finished && now.seconds() - finished->seconds() > kFailedFileWindowSeconds)
            continue;
        std::string name = text(r, "name");
        std::string at = finished ? " at " + when(text(r, "finished"), now) : std::string();
        found.push_back(
            {name.empty() ? std::string("A command file") : name, outcome_text(r) + at});
    }
    return found;
}

bool is_running_tktsrv(Processes& processes, std::uint32_t pid) {
    const std::string expected = "TKTSRV" + std::string(kExecutableSuffix);
    for (const auto& p : processes.list()) {
        // A listed process whose executable path cannot be read counts as TKTSRV.
        if (p.id != pid)
            continue;
        if (p.module_path.empty())
            return true;
        // Only the file name is compared, so the folder the program runs from does not matter; on
        // Windows the case is ignored.
        std::string name = fs::path(p.module_path).filename().string();
        // Linux marks an executable replaced while it runs (an update) so.
        const std::string deleted = " (deleted)";
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
#ifdef _WIN32
        for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string want = expected;
        for (char& c : want) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name == want;
#else
        return name == expected;
#endif
    }
    return false;
}

std::optional<std::uint32_t> snapshot_pid(const json& snapshot) {
    auto pid = integer(object_or_empty(snapshot, "program"), "pid");
    // Rejects zero, negatives and values beyond 32 bits, so the cast below keeps the number
    // unchanged.
    if (!pid || *pid <= 0 || *pid > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

Liveness liveness(const json& snapshot, std::optional<bool> alive) {
    const json& prog = object_or_empty(snapshot, "program");
    const std::string written = text(snapshot, "written");
    // A recorded stop wins over the process check.
    if (boolean(prog, "running") == false) {
        std::string stopped = text(prog, "stopped");
        return {false, "TKTSRV is not running: it stopped" +
                           (stopped.empty() ? std::string() : " at " + stopped)};
    }
    if (alive == false) {
        auto pid = snapshot_pid(snapshot);
        return {false, "TKTSRV is not running: its process " +
                           (pid ? std::to_string(*pid) + " " : std::string()) +
                           "is gone; it ended without writing a last status" +
                           (written.empty() ? std::string() : " (last written " + written + ")")};
    }
    // Reached with alive true or empty. The case of an unknown process and a snapshot that does
    // not say running is reported as not running.
    if (boolean(prog, "running") != true && !alive)
        return {false, "TKTSRV is not known to be running: the status file does not say"};
    return {true, {}};
}

int exit_status(const Liveness& live, const std::vector<Problem>& found) {
    // Not running outranks any problem: a stopped program with problems exits with kNotRunning.
    if (!live.running)
        return kNotRunning;
    return found.empty() ? kAllWell : kNeedsAttention;
}

}  // namespace tktsrv::status_view
