/*
 * Turns a status snapshot, a JSON object, into what a person sees: the problems that need
 * attention, a running verdict, an exit status, and a terminal report or an HTML page. parse
 * accepts only valid JSON that carries the expected format name and version. Member reads go
 * through field and the helpers built on it, which give empty or nullopt for missing, null or
 * wrongly typed members, so a partial snapshot still renders. problems decides what needs
 * attention, and render_text, render_html and exit_status all build on its list. Snapshot text is
 * passed through terminal_safe or html_escape before it reaches output.
 */
#include "app/status_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace tktsrv::status_view {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The value of `key` when `j` is an object holding it and it is not null.
const json* field(const json& j, const char* key) {
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Missing, null or non-object members all read as one shared empty object, so callers can chain
// lookups without checks. The reference stays valid after return because that object is static.
const json& object_or_empty(const json& j, const char* key) {
    static const json empty = json::object();
    const json* v = field(j, key);
    return v && v->is_object() ? *v : empty;
}

const json& array_or_empty(const json& j, const char* key) {
    static const json empty = json::array();
    const json* v = field(j, key);
    return v && v->is_array() ? *v : empty;
}

// Text of a field: strings as they are, numbers and booleans written out,
// anything else empty.
std::string text(const json& j, const char* key) {
    const json* v = field(j, key);
    if (!v)
        return {};
    if (v->is_string())
        return v->get<std::string>();
    // Example: 42 becomes "42", 1.5 becomes "1.5" and true becomes "true".
    if (v->is_number() || v->is_boolean())
        return v->dump();
    return {};
}

// Floating-point values, strings and other types give nullopt, so a "3" written as a string is not
// a number here.
std::optional<std::int64_t> integer(const json& j, const char* key) {
    const json* v = field(j, key);
    if (v && v->is_number_integer())
        return v->get<std::int64_t>();
    if (v && v->is_number_unsigned() && v->get<std::uint64_t>() <= INT64_MAX)
        return static_cast<std::int64_t>(v->get<std::uint64_t>());
    return std::nullopt;
}

std::optional<bool> boolean(const json& j, const char* key) {
    const json* v = field(j, key);
    if (v && v->is_boolean())
        return v->get<bool>();
    return std::nullopt;
}

// Zero-padded to two digits; for example, 7 gives "07".
std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// A snapshot time for a person: the time alone when it is today, else the
// date and the time; the text as it is when it is not a time.
std::string when(const std::string& t, DateTime now) {
    // Text that parse_time refuses comes back unchanged, so a missing field stays a blank cell.
    auto parsed = parse_time(t);
    if (!parsed)
        return t;
    CivilTime c = parsed->civil();
    std::string clock = two(c.hour) + ":" + two(c.minute) + ":" + two(c.second);
    if (parsed->day_number() == now.day_number())
        return clock;
    return std::to_string(c.year) + "-" + two(c.month) + "-" + two(c.day) + " " + clock;
}

// Printer number for titles; "?" when the snapshot has none.
std::string printer_number(const json& p) {
    auto n = integer(p, "number");
    return n ? std::to_string(*n) : std::string("?");
}

// "Tique 123, Factura A 45" from the last numbers seen.
std::string documents_text(const json& p) {
    // Entries come in the object's iteration order. Values that are neither a number nor a string
    // are skipped.
    std::string out;
    const json& docs = object_or_empty(p, "documents");
    for (auto it = docs.begin(); it != docs.end(); ++it) {
        if (!it.value().is_number() && !it.value().is_string())
            continue;
        if (!out.empty())
            out += ", ";
        out += it.key() + " " +
               (it.value().is_string() ? it.value().get<std::string>() : it.value().dump());
    }
    return out;
}

// The status flags set, "printer: A B; fiscal: C".
std::string flags_text(const json& p) {
    // Each kind is listed only when it has string flags. Example: printer ["A","B"] and fiscal []
    // give "printer: A B".
    const json& st = object_or_empty(p, "status");
    std::string out;
    for (const char* kind : {"printer", "fiscal"}) {
        std::string names;
        for (const auto& f : array_or_empty(st, kind)) {
            if (!f.is_string())
                continue;
            if (!names.empty())
                names += " ";
            names += f.get<std::string>();
        }
        if (names.empty())
            continue;
        if (!out.empty())
            out += "; ";
        out += std::string(kind) + ": " + names;
    }
    return out;
}

// A file counts as failed when ok is explicitly false or failed is explicitly true. A missing
// field counts as neither.
bool file_failed(const json& r) {
    return boolean(r, "ok") == false || boolean(r, "failed") == true;
}

// What became of a finished file: its document, or its error.
std::string outcome_text(const json& r) {
    std::string out;
    // Only failed:true adds the moved note. ok:false alone reports the error without it.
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
    // No document type and no number give a plain "done". Either one alone is shown by itself.
    if (type.empty() && number.empty())
        return "done";
    return type + (number.empty() ? "" : " " + number);
}

struct PerHour {
    std::string day;
    int start_hour = 0;
    std::vector<std::int64_t> counts;  // 24, zeros where the snapshot has nothing
    std::int64_t total = 0;
};

// counts[i] belongs to hour (start_hour + i) % 24; for example, start_hour 6 puts index 20 at 02h.
// Negative or non-integer entries stay 0, a start_hour outside 0 to 23 becomes 0, and only the
// first 24 entries are read.
PerHour per_hour(const json& snapshot) {
    PerHour h;
    const json& ph = object_or_empty(snapshot, "per_hour");
    h.day = text(ph, "day");
    auto start = integer(ph, "start_hour");
    h.start_hour = start && *start >= 0 && *start < 24 ? static_cast<int>(*start) : 0;
    h.counts.assign(24, 0);
    const json& counts = array_or_empty(ph, "counts");
    for (std::size_t i = 0; i < counts.size() && i < 24; ++i) {
        if (counts[i].is_number_integer() && counts[i].get<std::int64_t>() > 0)
            h.counts[i] = counts[i].get<std::int64_t>();
        else if (counts[i].is_number_unsigned())
            h.counts[i] = static_cast<std::int64_t>(
                std::min<std::uint64_t>(counts[i].get<std::uint64_t>(), INT32_MAX));
        // total sums the kept values, so it matches what the chart and the per-hour line show.
        h.total += h.counts[i];
    }
    return h;
}

// Keeps terminal control sequences of a snapshot text off the terminal: C0
// and C1 controls become '?'.
std::string terminal_safe(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Example: ESC (0x1b) becomes ?, so a snapshot string cannot change the terminal's colours
        // or move its cursor.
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
    // Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", which is two bytes,
    // counts as 1.
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xc0) != 0x80)
            ++n;
    return n;
}

// Wraps text in ANSI bold or bold-colour sequences when on, and returns it unchanged otherwise.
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
    // Widths come only from rows of two or more cells, so detail rows never widen a column.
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
        // A one-cell row is indented by the first two widths plus one each. With widths 1 and 9
        // that is 12 spaces, which, with the separating spaces, starts it where the third column
        // starts.
        if (rows[k].size() == 1) {
            std::size_t indent = 0;
            for (std::size_t i = 0; i < 2 && i < width.size(); ++i) indent += width[i] + 1;
            line += std::string(indent, ' ');
        }
        for (std::size_t i = 0; i < rows[k].size(); ++i) {
            line += " " + rows[k][i];
            // The last cell gets no padding, and trailing spaces are trimmed below, so no line
            // ends in blanks.
            if (i + 1 < rows[k].size())
                line += std::string(width[i] - columns(rows[k][i]), ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        bool red = k < red_rows.size() && red_rows[k];
        // Colour wraps the finished line, after the widths were measured, so the escape codes
        // never affect alignment.
        out += (red ? style.red(line) : line) + "\n";
    }
    return out;
}

std::string program_line(const json& snapshot) {
    const json& prog = object_or_empty(snapshot, "program");
    std::string line = "TKTSRV";
    if (auto v = text(prog, "version"); !v.empty())
        line += " " + v;
    if (auto m = text(prog, "machine"); !m.empty())
        line += " on " + m;
    if (auto p = text(prog, "platform"); !p.empty())
        line += " (" + p + ")";
    return line;
}

// Problems that concern one printer.
std::vector<std::string> printer_problems(const std::vector<Problem>& found, int number) {
    std::vector<std::string> out;
    for (const auto& p : found)
        if (p.printer != 0 && p.printer == number)
            out.push_back(p.text);
    return out;
}

}  // namespace

// The length must be exactly 19, so fractions and zone suffixes are refused. Either T or a space
// may separate the date and the time, and each field must be all digits.
std::optional<DateTime> parse_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS
    if (t.size() != 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') ||
        t[13] != ':' || t[16] != ':')
        return std::nullopt;
    auto num = [&t](std::size_t at, std::size_t len, int& out) {
        out = 0;
        for (std::size_t i = at; i < at + len; ++i) {
            if (t[i] < '0' || t[i] > '9')
                return false;
            out = out * 10 + (t[i] - '0');
        }
        return true;
    };
    int y, mo, d, h, mi, s;
    if (!num(0, 4, y) || !num(5, 2, mo) || !num(8, 2, d) || !num(11, 2, h) || !num(14, 2, mi) ||
        !num(17, 2, s))
        return std::nullopt;
    // Hours run 0 to 23 only, and a seconds value of 60 is refused.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        return std::nullopt;
    DateTime dt = DateTime::from_civil(y, mo, d, h, mi, s);
    if (dt.civil().day != d)  // 31 April
        return std::nullopt;
    return dt;
}

Parsed parse(std::string_view text_in) {
    Parsed out;
    // Parsing with exceptions off turns bad JSON into a discarded value rather than a throw.
    json j = json::parse(text_in.begin(), text_in.end(), nullptr, false);
    if (j.is_discarded()) {
        out.error = "not valid JSON";
        return out;
    }
    // The checks run in order: format name, then whether a version is present, then whether it
    // matches. So the error names the first thing wrong, and only a snapshot that passes all three
    // is set.
    if (!j.is_object() || text(j, "format") != kFormatName) {
        out.error =
            std::string("not a TKTSRV status file (\"format\" is not \"") + kFormatName + "\")";
        return out;
    }
    // A version written as a string or a float counts as missing.
    auto version = integer(j, "version");
    if (!version) {
        out.error = "it has no format version";
        return out;
    }
    if (*version != kFormatVersion) {
        out.error = "format version " + std::to_string(*version) + ", this TKTSRV reads version " +
                    std::to_string(kFormatVersion);
        return out;
    }
    out.snapshot = std::move(j);
    return out;
}

std::vector<Problem> problems(const json& snapshot, DateTime now) {
    // Problems are listed in this order: the shared folder, then each printer in snapshot order,
    // then recent failed files. Both views show them in this order.
    std::vector<Problem> found;
    const json& root = object_or_empty(snapshot, "shared_root");
    // Only an explicit reachable:false is a problem; a missing value is not.
    if (boolean(root, "reachable") == false) {
        std::string path = text(root, "path");
        found.push_back({"Shared folder", (path.empty() ? std::string("the shared folder") : path) +
                                              " cannot be reached"});
    }
    for (const auto& p : array_or_empty(snapshot, "printers")) {
        if (!p.is_object())
            continue;
        auto number = integer(p, "number");
        // Printer numbers outside 1 to 99 become -1 as the problem's printer number, while the
        // subject still shows the raw number through printer_number.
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

// The first process entry with this pid decides. An empty module path counts as running, since the
// name cannot be checked; otherwise only the file name is compared with TKTSRV plus
// kExecutableSuffix.
bool is_running_tktsrv(Processes& processes, std::uint32_t pid) {
    const std::string expected = "TKTSRV" + std::string(kExecutableSuffix);
    for (const auto& p : processes.list()) {
        if (p.id != pid)
            continue;
        if (p.module_path.empty())
            return true;
        std::string name = fs::path(p.module_path).filename().string();
        // Linux marks an executable replaced while it runs (an update) so.
        const std::string deleted = " (deleted)";
        // For example, "TKTSRV (deleted)" compares as "TKTSRV".
        if (name.size() > deleted.size() &&
            name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
            name.resize(name.size() - deleted.size());
#ifdef _WIN32
        // On Windows both sides are upper-cased first, so the names compare without regard to
        // case.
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
    // Non-positive pids and ones beyond 32 bits give nullopt, so the cast below cannot change the
    // value.
    if (!pid || *pid <= 0 || *pid > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

// Three checks run in order: the snapshot's own running:false wins; then a process table that says
// the pid is gone; then, when the file does not say running:true and the pid could not be checked,
// the state is unknown. Everything else counts as running, including running:true with the pid
// unchecked.
Liveness liveness(const json& snapshot, std::optional<bool> alive) {
    const json& prog = object_or_empty(snapshot, "program");
    const std::string written = text(snapshot, "written");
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
    if (boolean(prog, "running") != true && !alive)
        return {false, "TKTSRV is not known to be running: the status file does not say"};
    return {true, {}};
}

int exit_status(const Liveness& live, const std::vector<Problem>& found) {
    if (!live.running)
        return kNotRunning;
    // Not running outranks problems: a stopped program returns kNotRunning even if its last
    // snapshot listed problems.
    return found.empty() ? kAllWell : kNeedsAttention;
}

std::string render_text(const json& snapshot, const Liveness& live, DateTime now, bool colour) {
    const Style style{colour};
    // This is the same problems list exit_status is given in the status command, so the banner and
    // the exit code agree.
    const auto found = problems(snapshot, now);
    const auto safe = [](const std::string& s) { return terminal_safe(s); };
    const json& prog = object_or_empty(snapshot, "program");
    std::ostringstream out;

    // The program line goes through terminal_safe as a whole, since its version, machine and
    // platform all come from the snapshot.
    out << style.bold(safe(program_line(snapshot))) << "\n";
    std::string started = text(prog, "started");
    std::string pid = text(prog, "pid");
    if (live.running) {
        out << "  running" << (started.empty() ? "" : " since " + safe(when(started, now)))
            << (pid.empty() ? "" : ", process " + safe(pid)) << "\n";
    } else {
        out << "  " << style.red(safe(live.why_not)) << "\n";
    }
    if (auto w = text(snapshot, "written"); !w.empty())
        out << "  status written " << safe(when(w, now)) << "\n";
    out << "\n";

    if (found.empty()) {
        // A stopped program with no problems gets a plain line, not the green All well.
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
    // Each of the three general rows appears only when its object is non-empty, and general_red
    // stays parallel to general, with one entry per row.
    if (!root.empty()) {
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
        // red is parallel to rows, starting with false for the header row; each pushed row, detail
        // rows included, pushes exactly one entry.
        std::vector<std::vector<std::string>> rows = {
            {"#", "Address", "State", "Paper", "Last documents", "Seen"}};
        std::vector<bool> red = {false};
        for (const auto& p : printers) {
            if (!p.is_object())
                continue;
            auto n = integer(p, "number");
            auto connected = boolean(p, "connected");
            std::string state = connected == true    ? "connected"
                                : connected == false ? "NOT CONNECTED"
                                                     : "not known yet";
            // A due Z closure is added to the state rather than replacing it, as in "connected, Z
            // DUE".
            if (boolean(p, "z_due") == true)
                state += ", Z DUE";
            std::string paper = text(p, "paper");
            rows.push_back({safe(printer_number(p)), safe(text(p, "address")), state,
                            paper.empty() ? "-" : safe(paper), safe(documents_text(p)),
                            safe(when(text(p, "seen"), now))});
            // A printer row is red when any problem carries its number. The why row copies that
            // colour, and the flags row is never red.
            red.push_back(!printer_problems(found, n ? static_cast<int>(*n) : -1).empty());
            std::string flags = flags_text(p);
            std::string reason = text(p, "reason");
            if (!reason.empty()) {
                rows.push_back({"why: " + safe(reason)});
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
    // The count covers every entry, although non-object entries get no row.
    out << style.bold("Waiting") << " (" << waiting.size() << ")\n";
    {
        std::vector<std::vector<std::string>> rows;
        for (const auto& w : waiting) {
            if (!w.is_object())
                continue;
            std::string size = text(w, "size");
            // A size is shown with " bytes" added, and a missing one leaves the cell blank rather
            // than showing "0 bytes".
            rows.push_back({safe(text(w, "name")), size.empty() ? "" : safe(size) + " bytes",
                            boolean(w, "settling") == true ? "settling" : "ready",
                            safe(when(text(w, "since"), now))});
        }
        out << table(rows, style);
    }
    out << "\n";

    const json& recent = array_or_empty(snapshot, "recent");
    constexpr std::size_t kRecentShown = 10;
    // Only the first kRecentShown entries are listed, taking the array as newest first; for
    // example, 25 entries give "last 10 of 25".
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
    // "Not known yet" appears only when there is neither a day nor any count; a day with zero
    // documents still prints a total of 0.
    if (hours.day.empty() && hours.total == 0)
        out << style.bold("Documents") << " per hour: not known yet\n";
    else
        out << style.bold("Documents") << " " << hours.total << " in the business day"
            << (hours.day.empty() ? "" : " " + safe(hours.day)) << " from " << two(hours.start_hour)
            << ":00\n";
    {
        std::string line;
        // Hours with no documents are left out of the line, and an all-zero day prints no line at
        // all.
        for (int i = 0; i < 24; ++i) {
            if (hours.counts[i] == 0)
                continue;
            line +=
                "  " + two((hours.start_hour + i) % 24) + "h " + std::to_string(hours.counts[i]);
        }
        if (!line.empty())
            out << line << "\n";
    }

    // The heading appears only when the array has entries, and entries that are not objects are
    // skipped.
    const json& errors = array_or_empty(snapshot, "errors");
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

// Both quote kinds are escaped, so the result works inside attribute values as well as in text.
// Other bytes, UTF-8 included, pass through.
std::string html_escape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                // Controls other than tab and line ends have no place in a page.
                if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r')
                    out += "&#xFFFD;";
                else
                    out += c;
        }
    }
    return out;
}

namespace {

// The page's only styling, sent inline; the server's Content-Security-Policy allows inline styles
// and nothing else.
constexpr const char* kStyle = R"(
body{font-family:sans-serif;margin:1em;background:#f4f4f4;color:#222}
h1{font-size:1.4em;margin:0 0 .2em}h2{font-size:1.1em;margin:1.2em 0 .4em}
.meta{color:#555;margin:0 0 .8em}
.banner{padding:.6em 1em;border-radius:6px;font-weight:bold;margin-bottom:1em}
.banner.ok{background:#d8f0d8;border:2px solid #2a8a2a}
.banner.bad{background:#f8d8d8;border:2px solid #c62828}
.banner ul{margin:.3em 0 0;font-weight:normal}
.cards{display:flex;flex-wrap:wrap;gap:1em}
.card{background:#fff;border:3px solid #2a8a2a;border-radius:8px;padding:.6em 1em;min-width:16em}
.card.bad{border-color:#c62828;background:#fdecec}
.card h3{margin:0 0 .3em}.card .state{font-weight:bold}
.card.bad .state,.why{color:#c62828}
table{border-collapse:collapse;background:#fff}
td,th{border:1px solid #ccc;padding:.2em .5em;text-align:left;vertical-align:top}
tr.bad td{color:#c62828}
.chart text{font-size:11px;fill:#333}.chart rect{fill:#3b6fb6}
)";

// inner is inserted as given, so callers escape snapshot text before passing it; the cls values
// used here are fixed words.
std::string tag(const char* name, const std::string& inner, const std::string& cls = {}) {
    return std::string("<") + name + (cls.empty() ? "" : " class=\"" + cls + "\"") + ">" + inner +
           "</" + name + ">";
}

// cell chooses td or th, and bad adds the class that kStyle colours red.
std::string row(const std::vector<std::string>& cells, bool bad = false, const char* cell = "td") {
    std::string out = bad ? "<tr class=\"bad\">" : "<tr>";
    for (const auto& c : cells) out += tag(cell, c);
    return out + "</tr>\n";
}

// The meta refresh makes the browser reload every refresh_seconds. The title is escaped here
// because it can carry the machine name.
std::string page_head(int refresh_seconds, const std::string& title) {
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
           "<meta http-equiv=\"refresh\" content=\"" +
           std::to_string(refresh_seconds) +
           "\">\n<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
           "<title>" +
           html_escape(title) + "</title>\n<style>" + kStyle + "</style></head>\n<body>\n";
}

// Bars of documents per hour of the business day, drawn inline.
std::string chart(const PerHour& hours) {
    // The layout is fixed: 24 bars 26 px wide with 4 px gaps make 720 px, and the 120 px plot has
    // 16 px above for the count labels and 18 px below for the hour labels.
    const int bar = 26, gap = 4, height = 120, top = 16, bottom = 18;
    const int width = 24 * (bar + gap);
    // max starts at 1, so an all-zero day does not divide by zero.
    std::int64_t max = 1;
    for (auto c : hours.counts) max = std::max(max, c);
    std::string svg = "<svg class=\"chart\" role=\"img\" width=\"" + std::to_string(width) +
                      "\" height=\"" + std::to_string(top + height + bottom) + "\" viewBox=\"0 0 " +
                      std::to_string(width) + " " + std::to_string(top + height + bottom) +
                      "\">\n<title>Documents per hour" + "</title>\n";
    for (int i = 0; i < 24; ++i) {
        const int x = i * (bar + gap);
        const int hour = (hours.start_hour + i) % 24;
        const std::int64_t c = hours.counts[i];
        // Bars scale to the busiest hour: max 40 and c 10 give h 30 and a rect starting at y 16 +
        // 120 - 30 = 106. Integer division can give 0 for a small count, which draws no bar but
        // still prints the count.
        const int h = static_cast<int>(c * height / max);
        // Each hour's group carries a title, so the hour and count are labelled even where no bar
        // is drawn.
        svg += "<g><title>" + two(hour) + ":00 " + std::to_string(c) + " documents</title>";
        if (h > 0)
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top + height - h) +
                   "\" width=\"" + std::to_string(bar) + "\" height=\"" + std::to_string(h) +
                   "\"/>";
        if (c > 0)
            svg += "<text x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
                   std::to_string(top + height - h - 3) + "\" text-anchor=\"middle\">" +
                   std::to_string(c) + "</text>";
        svg += "<text x=\"" + std::to_string(x + bar / 2) + "\" y=\"" +
               std::to_string(top + height + 13) + "\" text-anchor=\"middle\">" + two(hour) +
               "</text></g>\n";
    }
    return svg + "</svg>\n";
}

}  // namespace

// This page is shown until the program writes its first snapshot, and the meta refresh brings the
// real page once there is one.
std::string render_html_waiting(int refresh_seconds) {
    return page_head(refresh_seconds, "TKTSRV") +
           "<h1>TKTSRV</h1>\n<p class=\"banner bad\">The program has not written its status "
           "yet; this page refreshes by itself.</p>\n</body></html>\n";
}

std::string render_html(const json& snapshot, DateTime now, int refresh_seconds) {
    // problems is computed once and drives both the banner and the red printer cards.
    const auto found = problems(snapshot, now);
    const auto e = [](const std::string& s) { return html_escape(s); };
    const json& prog = object_or_empty(snapshot, "program");
    std::string machine = text(prog, "machine");
    std::string out = page_head(refresh_seconds, "TKTSRV" + (machine.empty() ? "" : " " + machine));

    out += tag("h1", e(program_line(snapshot))) + "\n";
    // meta holds only escaped snapshot text and fixed words, so it is inserted without further
    // escaping.
    std::string meta;
    if (auto s = text(prog, "started"); !s.empty())
        meta += "Running since " + e(when(s, now)) + ". ";
    if (auto w = text(snapshot, "written"); !w.empty())
        meta += "Status written " + e(when(w, now)) + ". ";
    meta += "This page refreshes every " + std::to_string(refresh_seconds) + " seconds.";
    out += "<p class=\"meta\">" + meta + "</p>\n";

    if (found.empty()) {
        out += "<div class=\"banner ok\">All well</div>\n";
    } else {
        out += "<div class=\"banner bad\">Needs attention<ul>";
        for (const auto& p : found) out += tag("li", e(p.subject) + ": " + e(p.text));
        out += "</ul></div>\n";
    }

    out += "<h2>Printers</h2>\n<div class=\"cards\">\n";
    const json& printers = array_or_empty(snapshot, "printers");
    if (printers.empty())
        out += "<p>No fiscal printer configured (or not loaded yet).</p>\n";
    for (const auto& p : printers) {
        if (!p.is_object())
            continue;
        auto n = integer(p, "number");
        auto wrong = printer_problems(found, n ? static_cast<int>(*n) : -1);
        auto connected = boolean(p, "connected");
        // A card is bad when any problem carries this printer's number, and those problems are
        // then listed inside it.
        out += std::string("<section class=\"card ") + (wrong.empty() ? "ok" : "bad") + "\">";
        out += tag("h3", "Printer " + e(printer_number(p)));
        if (auto a = text(p, "address"); !a.empty())
            out += tag("div", "Address " + e(a));
        out += tag("div",
                   connected == true    ? "Connected"
                   : connected == false ? "Not connected"
                                        : "Not known yet",
                   "state");
        for (const auto& w : wrong) out += tag("div", e(w), "why");
        // The reason is shown as the last error only when the printer is not known to be
        // disconnected. When it is disconnected, the reason already appears in the problem text
        // above.
        if (auto r = text(p, "reason"); !r.empty() && connected != false)
            out += tag("div", "Last error: " + e(r), "why");
        if (auto d = documents_text(p); !d.empty())
            out += tag("div", "Last documents: " + e(d));
        if (auto pa = text(p, "paper"); !pa.empty())
            out += tag("div", "Paper: " + e(pa));
        if (auto f = flags_text(p); !f.empty())
            out += tag("div", "Status flags: " + e(f));
        if (auto s = text(p, "seen"); !s.empty())
            out += tag("div", "Seen " + e(when(s, now)), "meta");
        out += "</section>\n";
    }
    out += "</div>\n";

    // Unlike the terminal view, the Suite table always has all three rows, with blank cells where
    // the snapshot lacks values.
    out += "<h2>Suite</h2>\n<table>\n";
    const json& root = object_or_empty(snapshot, "shared_root");
    auto reachable = boolean(root, "reachable");
    out += row({"Shared folder", e(text(root, "path")),
                reachable == true    ? "reachable"
                : reachable == false ? "cannot be reached"
                                     : "not known yet",
                e(when(text(root, "seen"), now))},
               reachable == false);
    const json& light = object_or_empty(snapshot, "traffic_light");
    out += row({"Traffic light", e(text(light, "state")), e(text(light, "detail")),
                e(when(text(light, "seen"), now))});
    const json& companion = object_or_empty(snapshot, "companion");
    auto comp_running = boolean(companion, "running");
    auto restarts = integer(companion, "restarts");
    out += row({"Companion",
                comp_running == true    ? "running"
                : comp_running == false ? "not running"
                                        : "not known yet",
                restarts ? std::to_string(*restarts) + " restarts" : "",
                e(when(text(companion, "seen"), now))});
    out += "</table>\n";

    // The chart is always drawn, even with no counts, unlike the terminal view's "not known yet"
    // line.
    PerHour hours = per_hour(snapshot);
    out += "<h2>Documents per hour: " + std::to_string(hours.total) + " in the business day" +
           (hours.day.empty() ? "" : " " + e(hours.day)) + "</h2>\n" + chart(hours);

    const json& waiting = array_or_empty(snapshot, "waiting");
    out += "<h2>Waiting (" + std::to_string(waiting.size()) + ")</h2>\n";
    if (!waiting.empty()) {
        // The header row uses th, and the third column has no heading; it holds settling or ready.
        out += "<table>\n" + row({"File", "Bytes", "", "Since"}, false, "th");
        for (const auto& w : waiting) {
            if (w.is_object())
                out += row({e(text(w, "name")), e(text(w, "size")),
                            boolean(w, "settling") == true ? "settling" : "ready",
                            e(when(text(w, "since"), now))});
        }
        out += "</table>\n";
    }

    const json& recent = array_or_empty(snapshot, "recent");
    out += "<h2>Recent files (" + std::to_string(recent.size()) + ", newest first)</h2>\n";
    if (!recent.empty()) {
        out += "<table>\n" + row({"Finished", "File", "Outcome"}, false, "th");
        // Every recent entry is listed here, not only the first ten as in the terminal view.
        for (const auto& r : recent) {
            if (r.is_object())
                out +=
                    row({e(when(text(r, "finished"), now)), e(text(r, "name")), e(outcome_text(r))},
                        file_failed(r));
        }
        out += "</table>\n";
    }

    const json& errors = array_or_empty(snapshot, "errors");
    if (!errors.empty()) {
        out += "<h2>Last errors (newest first)</h2>\n<table>\n";
        for (const auto& er : errors) {
            if (er.is_object())
                out += row({e(when(text(er, "time"), now)), e(text(er, "text"))});
        }
        out += "</table>\n";
    }
    out +=
        "<p class=\"meta\">The same as <code>TKTSRV status</code>; the snapshot itself is at "
        "<a href=\"/status.json\">/status.json</a>.</p>\n</body></html>\n";
    return out;
}

}  // namespace tktsrv::status_view
