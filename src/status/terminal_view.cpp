/*
 * Turns a status snapshot into the text printed on a terminal: a header with the program line and
 * liveness, the problems, then the general, printer, waiting, recent, per-hour and error sections.
 * Every snapshot text goes through terminal_safe before it is written, and table lays each section
 * out in aligned columns measured by columns. The problems are computed once and used both for the
 * attention list and for marking printer rows red. Colour comes only from Style, which returns
 * text unchanged when off.
 */
#include "status/terminal_view.h"

#include <algorithm>
#include <sstream>
#include <string_view>
#include <vector>

namespace tktsrv::status_view {

using nlohmann::json;

namespace {

// Keeps terminal control sequences of a snapshot text off the terminal: C0
// and C1 controls become '?'.
std::string terminal_safe(std::string_view s) {
    // Bytes below 0x20 (tab and newline included) and DEL become one '?' each; a UTF-8 C1 control,
    // 0xC2 followed by 0x80..0x9F, becomes a single '?' for both bytes. All other bytes,
    // multi-byte UTF-8 included, are copied unchanged.
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7f) {
            out += '?';
        } else if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9f) {
            out += '?';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// Columns on a terminal: UTF-8 continuation bytes take none.
std::size_t columns(std::string_view s) {
    // Counts every byte that is not of the form 10xxxxxx, so "año" (4 bytes) is 3 columns; padding
    // uses this so accented texts keep the columns aligned.
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++n;
    return n;
}

// Wraps a text in an ANSI bold or colour sequence and a reset when `on`, else returns it as is, so
// callers never test the colour flag themselves.
struct Style {
    bool on;
    std::string red(const std::string& s) const { return on ? "\033[1;31m" + s + "\033[0m" : s; }
    std::string green(const std::string& s) const { return on ? "\033[1;32m" + s + "\033[0m" : s; }
    std::string bold(const std::string& s) const { return on ? "\033[1m" + s + "\033[0m" : s; }
};

// Rows of cells, aligned; `red_rows` are drawn in red. A row of one cell is a
// detail of the row above, written under its third column.
std::string table(const std::vector<std::vector<std::string>>& rows, const Style& style,
                  const std::vector<bool>& red_rows = {}) {
    // Widths come only from rows of two or more cells, so a long one-cell detail row never widens
    // the table.
    std::vector<std::size_t> width;
    for (const auto& r : rows)
        for (std::size_t i = 0; i < r.size() && r.size() > 1; ++i) {
            if (width.size() <= i)
                width.push_back(0);
            width[i] = std::max(width[i], columns(r[i]));
        }
    std::string out;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        std::string line = " ";
        if (rows[k].size() == 1) {
            // The indent is the first two widths plus one separator each, so the detail text
            // begins where a full row's third cell begins; with widths 1 and 10 both start 15
            // characters in.
            std::size_t indent = 0;
            for (std::size_t i = 0; i < 2 && i < width.size(); ++i) indent += width[i] + 1;
            line += std::string(indent, ' ');
        }
        for (std::size_t i = 0; i < rows[k].size(); ++i) {
            line += " " + rows[k][i];
            if (i + 1 < rows[k].size())
                line += std::string(width[i] - columns(rows[k][i]), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // A row with no entry in `red_rows` is drawn plain, so the default empty vector leaves the
        // whole table uncoloured.
        bool red = k < red_rows.size() && red_rows[k];
        out += (red ? style.red(line) : line) + "\n";
    }
    return out;
}

}  // namespace

std::string render_text(const json& snapshot, const Liveness& live, DateTime now, bool colour) {
    const Style style{colour};
    const auto found = problems(snapshot, now);
    const auto safe = [](const std::string& s) { return terminal_safe(s); };
    const json& prog = object_or_empty(snapshot, "program");
    std::ostringstream out;

    out << style.bold(safe(program_line(snapshot))) << "\n";
    std::string started = text(prog, "started");
    std::string pid = text(prog, "pid");
    // Whether TKTSRV runs comes from `live`, not from the snapshot; when it does not, its reason
    // is shown in red in place of the start time and process.
    if (live.running) {
        out << "  running" << (started.empty() ? "" : " since " + safe(when(started, now)))
            << (pid.empty() ? "" : ", process " + safe(pid)) << "\n";
    } else {
        out << "  " << style.red(safe(live.why_not)) << "\n";
    }
    if (auto w = text(snapshot, "written"); !w.empty())
        out << "  status written " << safe(when(w, now)) << age(w, now) << "\n";
    out << "\n";

    // "All well" needs both no problems and a running process; a stopped program with a clean
    // snapshot gets the plainer wording, since that snapshot describes the past.
    if (found.empty()) {
        out << (live.running ? style.green("All well")
                             : std::string("No problems in the last status"))
            << "\n\n";
    } else {
        out << style.red("Needs attention") << "\n";
        for (const auto& p : found)
            out << "  " << style.red("! " + safe(p.subject) + ": " + safe(p.text)) << "\n";
        out << "\n";
    }

    std::vector<std::vector<std::string>> general;
    std::vector<bool> general_red;
    const json& root = object_or_empty(snapshot, "shared_root");
    if (!root.empty()) {
        // An absent, true or false value gives three different texts, and only an explicit false
        // turns the shared-folder row red.
        auto reachable = boolean(root, "reachable");
        general.push_back({"Shared folder", safe(text(root, "path")),
                           reachable == true    ? "reachable"
                           : reachable == false ? "CANNOT BE REACHED"
                                                : "not known yet",
                           safe(when(text(root, "seen"), now))});
        general_red.push_back(reachable == false);
    }
    const json& light = object_or_empty(snapshot, "traffic_light");
    if (!light.empty()) {
        general.push_back({"Traffic light", safe(text(light, "state")), safe(text(light, "detail")),
                           safe(when(text(light, "seen"), now))});
        general_red.push_back(false);
    }
    const json& companion = object_or_empty(snapshot, "companion");
    if (!companion.empty()) {
        auto running = boolean(companion, "running");
        auto restarts = integer(companion, "restarts");
        general.push_back({"Companion",
                           running == true    ? "running"
                           : running == false ? "not running"
                                              : "not known yet",
                           restarts ? std::to_string(*restarts) + " restarts" : "",
                           safe(when(text(companion, "seen"), now))});
        general_red.push_back(false);
    }
    if (!general.empty())
        out << table(general, style, general_red) << "\n";

    const json& printers = array_or_empty(snapshot, "printers");
    out << style.bold("Printers") << "\n";
    if (printers.empty()) {
        out << "  none configured (or not loaded yet)\n";
    } else {
        std::vector<std::vector<std::string>> rows = {
            {"#", "Address", "State", "Paper", "Last documents", "Seen"}};
        // The heading row gets a false entry so that `red` stays index-aligned with `rows`.
        std::vector<bool> red = {false};
        for (const auto& p : printers) {
            if (!p.is_object())
                continue;
            auto n = integer(p, "number");
            auto connected = boolean(p, "connected");
            std::string state = connected == true    ? "connected"
                                : connected == false ? "NOT CONNECTED"
                                                     : "not known yet";
            if (boolean(p, "z_due") == true)
                state += ", Z DUE";
            std::string paper = text(p, "paper");
            rows.push_back({safe(printer_number(p)), safe(text(p, "address")), state,
                            paper.empty() ? "-" : safe(paper), safe(documents_text(p)),
                            safe(when(text(p, "seen"), now))});
            // A printer row is red when any problem found belongs to its number; a card without a
            // number is looked up as -1.
            red.push_back(!printer_problems(found, n ? static_cast<int>(*n) : -1).empty());
            std::string flags = flags_text(p);
            std::string reason = text(p, "reason");
            if (!reason.empty()) {
                rows.push_back({"why: " + safe(reason)});
                // The reason row takes the printer row's colour; the flags row is always plain.
                red.push_back(red.back());
            }
            if (!flags.empty()) {
                rows.push_back({"flags: " + safe(flags)});
                red.push_back(false);
            }
        }
        out << table(rows, style, red);
    }
    out << "\n";

    const json& waiting = array_or_empty(snapshot, "waiting");
    // The count is the array's size with non-object entries included, though only objects get a
    // row.
    out << style.bold("Waiting") << " (" << waiting.size() << ")\n";
    {
        std::vector<std::vector<std::string>> rows;
        for (const auto& w : waiting) {
            if (!w.is_object())
                continue;
            std::string size = text(w, "size");
            rows.push_back({safe(text(w, "name")), size.empty() ? "" : safe(size) + " bytes",
                            boolean(w, "settling") == true ? "settling" : "ready",
                            safe(when(text(w, "since"), now))});
        }
        out << table(rows, style);
    }
    out << "\n";

    const json& recent = array_or_empty(snapshot, "recent");
    // Only the first ten entries are shown; with 25 the heading reads "last 10 of 25, newest
    // first". A non-object among those ten is skipped, not replaced by the eleventh.
    constexpr std::size_t kRecentShown = 10;
    out << style.bold("Recent files") << " ("
        << (recent.size() > kRecentShown ? "last " + std::to_string(kRecentShown) + " of " : "")
        << recent.size() << ", newest first)\n";
    {
        std::vector<std::vector<std::string>> rows;
        std::vector<bool> red;
        for (std::size_t i = 0; i < recent.size() && i < kRecentShown; ++i) {
            const json& r = recent[i];
            if (!r.is_object())
                continue;
            rows.push_back({safe(when(text(r, "finished"), now)), safe(text(r, "name")),
                            safe(outcome_text(r))});
            red.push_back(file_failed(r));
        }
        out << table(rows, style, red);
    }
    out << "\n";

    PerHour hours = per_hour(snapshot);
    // Only an empty day together with a zero total counts as not known; a known day with no
    // documents still prints a total of 0.
    if (hours.day.empty() && hours.total == 0)
        out << style.bold("Documents") << " per hour: not known yet\n";
    else
        out << style.bold("Documents") << " " << hours.total << " in the business day"
            << (hours.day.empty() ? "" : " " + safe(hours.day)) << " from " << two(hours.start_hour)
            << ":00\n";
    {
        std::string line;
        for (int i = 0; i < 24; ++i) {
            // Hours without documents are left out; each slot is labelled from the day's start, so
            // with start_hour 6 slot 20 reads "02h".
            if (hours.counts[i] == 0)
                continue;
            line +=
                "  " + two((hours.start_hour + i) % 24) + "h " + std::to_string(hours.counts[i]);
        }
        if (!line.empty())
            out << line << "\n";
    }

    const json& errors = array_or_empty(snapshot, "errors");
    // The errors section, heading included, appears only when the snapshot lists any error.
    if (!errors.empty()) {
        out << "\n" << style.bold("Last errors") << " (newest first)\n";
        std::vector<std::vector<std::string>> rows;
        for (const auto& e : errors) {
            if (e.is_object())
                rows.push_back({safe(when(text(e, "time"), now)), safe(text(e, "text"))});
        }
        out << table(rows, style);
    }
    return out.str();
}

}  // namespace tktsrv::status_view
