/*
 * Builds and keeps the program's status snapshot. The StatusBoard's report methods record what the
 * parts learn: share, traffic light, printers, waiting and finished files, companion and errors.
 * render turns that into a JSON document with every known secret masked and text converted from
 * Windows-1252. end_of_tick writes it to the program folder and the mailbox when it changed or its
 * refresh time came. start first restores per-hour counts, recent files and errors from the
 * previous snapshot; stopped writes a final one at once.
 */
#include "core/status.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "core/app.h"
#include "core/status_mailbox.h"
#include "core/trace.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/processes.h"

namespace tktsrv {
namespace {

using Json = nlohmann::ordered_json;

// Indices of FaltaPapelJournal and FaltaPapelReceipt in the mechanism flags; either one set makes
// the printer's paper read "out".
constexpr std::size_t kJournalPaperOut = 3, kReceiptPaperOut = 4;

// The names of the flags that are set, in record order; mechanism flags with only index 5 set give
// {"TapaAbierta"}.
template <std::size_t N>
std::vector<std::string> names_set(const std::array<bool, N>& flags,
                                   const std::array<const char*, N>& names) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < N; ++i)
        if (flags[i])
            out.emplace_back(names[i]);
    return out;
}

// Local civil time without zone, in the form parse_time reads back.
std::string time_text(DateTime when) {
    CivilTime c = when.civil();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return buf;
}

std::string day_text(std::int64_t day_number) {
    // A day number is scaled to the seconds DateTime counts in, then shown as its date.
    CivilTime c = DateTime::from_seconds(day_number * DateTime::kSecondsPerDay).civil();
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

// "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD" back into a moment; nothing when malformed.
std::optional<DateTime> parse_time(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char tail = 0;
    // The trailing %c catches extra text: a full stamp followed by anything gives n of 7 and is
    // refused, as is a date with only part of a time (n of 4 or 5).
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail);
    if (n != 3 && n != 6)
        return std::nullopt;
    // Only the ranges are checked here; a day is not checked against its month's length.
    if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59 || h < 0 ||
        mi < 0 || s < 0)
        return std::nullopt;
    return DateTime::from_civil(y, mo, d, h, mi, s);
}

std::string error_text(const std::exception& e) {
    // The program's Error carries its own number; any other exception is shown under number 0 with
    // its what() text.
    if (const auto* err = dynamic_cast<const Error*>(&e))
        return std::to_string(err->number()) + " : " + err->description();
    return std::string("0 : ") + e.what();
}

// The printer number of an FP cell: its last character; empty is printer 1.
std::optional<int> printer_number(const std::string& fp) {
    // "FP3" gives 3, an empty cell gives 1, and a last character outside 1 to 4 gives nothing, so
    // callers skip that printer.
    if (fp.empty())
        return 1;
    const char last = fp.back();
    if (last < '1' || last > '4')
        return std::nullopt;
    return last - '0';
}

// Text kept inside (Windows-1252) as JSON wants it, with every secret the
// program holds blotted out: an error text must never carry a password out.
class Cleaner {
public:
    // The secrets the program holds now join those it held before (each
    // database opened has its own password).
    Cleaner(const App& app, std::set<std::string>& known) {
        // Each construction adds the current password, key constant and both cells of row 68 to
        // the board's set, so a value replaced later is still masked in old texts.
        known.insert(app.g.GLOBAL_DB_PASSWORD);
        known.insert(app.db_key.constant);
        const Table& labels = app.HFGLabels;
        // Row 68 is read only once the labels table is shaped that far, so a render before
        // initialisation does not raise error 381.
        if (labels.rows() > 68 && labels.cols() > 1) {
            known.insert(labels.cell(68, 0));
            known.insert(labels.cell(68, 1));
        }
        for (const auto& s : known) add(s);
        // The longest first, so that a secret inside another is not half blotted.
        std::sort(secrets_.begin(), secrets_.end(),
                  [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    }
    Json operator()(const std::string& text) const {
        std::string out = text;
        for (const auto& secret : secrets_) {
            // The search resumes past the four stars just written, so a secret is never found
            // inside its own mask: masking "abcd" in "xabcdabcd" gives "x****abcd", then
            // "x********".
            for (std::size_t at = out.find(secret); at != std::string::npos;
                 at = out.find(secret, at + 4))
                out.replace(at, secret.size(), "****");
        }
        // Bytes with no Windows-1252 meaning are replaced, so an odd byte cannot make the render
        // fail.
        return cp1252::to_utf8(out, cp1252::Undefined::kReplace);
    }
    // An empty text becomes JSON null rather than "".
    Json or_null(const std::string& text) const { return text.empty() ? Json() : (*this)(text); }

private:
    // Shorter values are too likely to be part of any text to be blotted.
    void add(const std::string& s) {
        // Empty values also fall out here, so an unset password masks nothing.
        if (s.size() >= 4)
            secrets_.push_back(s);
    }
    std::vector<std::string> secrets_;
};

Json time_or_null(const std::optional<DateTime>& t) {
    return t ? Json(time_text(*t)) : Json();
}

std::string inside(const Json& j) {
    // Undoes the Cleaner's conversion when a stored snapshot is read back; anything but a string
    // reads as empty.
    return j.is_string() ? cp1252::from_utf8(j.get<std::string>(), cp1252::Undefined::kReplace)
                         : std::string();
}

}  // namespace

const char* build_platform_name() {
#if defined(_WIN32) && (defined(_WIN64) || defined(__x86_64__))
    return "windows-x86_64";
#elif defined(_WIN32)
    return "windows-x86";
#elif defined(__linux__) && defined(__x86_64__)
    return "linux-x86_64";
#elif defined(__linux__) && defined(__aarch64__)
    return "linux-aarch64";
#elif defined(__linux__)
    return "linux";
#else
    return "posix";
#endif
}

std::string document_type_name(std::int32_t type) {
    switch (type) {
        case 83:
            return "Tique";
        case 81:
            return "TiqueFacturaA";
        case 82:
            return "TiqueFacturaB";
        case 111:
            return "TiqueFacturaC";
        case 110:
            return "TiqueNotaCredito";
        case 112:
            return "TiqueNotaCreditoA";
        case 113:
            return "TiqueNotaCreditoB";
        case 114:
            return "TiqueNotaCreditoC";
        case 115:
            return "TiqueNotaDebitoA";
        case 116:
            return "TiqueNotaDebitoB";
        case 117:
            return "TiqueNotaDebitoC";
        case 910:
            return "Generico";
        case 91:
            return "RemitoR";
        default:
            // An unknown code stays visible with its number: 999 gives "Tipo 999".
            return "Tipo " + std::to_string(type);
    }
}

DateTime StatusBoard::now() {
    return app_.clock().local_now();
}

StatusBoard::Printer& StatusBoard::printer(int number) {
    return printers_[number];
}

std::int64_t StatusBoard::business_day(DateTime when) {
    // The business day begins at kBusinessDayStartHour, so the moment is moved back that many
    // hours before taking its day: an hour before the start hour counts to the previous day.
    return when.plus_seconds(-std::int64_t{kBusinessDayStartHour} * 3600).day_number();
}

int StatusBoard::hour_index(DateTime when) {
    // Hours are counted from the business day's start: the start hour itself is index 0, the hour
    // before it index 23.
    return when.plus_seconds(-std::int64_t{kBusinessDayStartHour} * 3600).seconds_of_day() / 3600;
}

void StatusBoard::roll_day(DateTime when) {
    const std::int64_t day = business_day(when);
    // The counts reset only on the first moment of a new business day; after this call hours_day_
    // is always the day of `when`.
    if (day == hours_day_)
        return;
    hours_day_ = day;
    hours_.fill(0);
    touch();
}

void StatusBoard::count_document(DateTime when) {
    roll_day(when);
    // hour_index is always 0 to 23, so the index stays inside the 24 counts.
    ++hours_[static_cast<std::size_t>(hour_index(when))];
}

void StatusBoard::start() {
    started_ = now();
    running_ = true;
    stopped_.reset();
    if (app_.os.processes) {
        try {
            // A process id that cannot be read leaves pid null in the snapshot rather than
            // stopping start-up.
            pid_ = app_.os.processes->self_id();
        } catch (const std::exception&) {
        }
    }
    if (app_.os.files && !app_.os.program_folder.empty()) {
        const std::string path = join(app_.os.program_folder, kStatusFileName);
        try {
            // The previous snapshot is read with a size cap, so a huge or foreign file cannot be
            // loaded whole.
            if (app_.files().present(path))
                restore(app_.files().read_all(path, kMaxStatusFileBytes));
        } catch (const std::exception&) {
            // A previous snapshot that cannot be read only loses its history.
        }
    }
    // Marked changed and written at once, so a snapshot showing the program running exists from
    // start-up.
    touch();
    end_of_tick();
}

namespace {
// A member of a stored object, or null when it is missing: a file from an
// older or damaged run must not be read past what it holds.
const Json& field(const Json& j, const char* key) {
    // Static, so the reference returned for a missing member stays valid after the call.
    static const Json none;
    if (!j.is_object())
        return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
}
}  // namespace

void StatusBoard::restore(const std::string& text) {
    // Parsed without exceptions; a damaged file, another format or another version is ignored
    // whole.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("format", "") != "tktsrv-status" ||
        j.value("version", 0) != kStatusFormatVersion)
        return;

    const Json& hours = field(j, "per_hour");
    // Counts are kept only when they were made with the same start hour and hold exactly 24
    // entries.
    if (hours.is_object() && hours.value("start_hour", -1) == kBusinessDayStartHour &&
        field(hours, "day").is_string() && field(hours, "counts").is_array() &&
        field(hours, "counts").size() == 24) {
        auto day = parse_time(field(hours, "day").get<std::string>());
        // Only counts of the current business day are restored; a snapshot from an earlier day
        // starts the counts from zero.
        if (day && day->day_number() == business_day(now())) {
            std::array<int, 24> counts{};
            bool good = true;
            for (std::size_t i = 0; i < 24; ++i) {
                const Json& c = field(hours, "counts")[i];
                // One count that is not an integer from 0 to 1,000,000 refuses the whole set, so
                // counts are never half restored.
                if (!c.is_number_integer() || c.get<std::int64_t>() < 0 ||
                    c.get<std::int64_t>() > 1'000'000) {
                    good = false;
                    break;
                }
                counts[i] = c.get<int>();
            }
            if (good) {
                hours_day_ = day->day_number();
                hours_ = counts;
            }
        }
    }

    if (field(j, "recent").is_array()) {
        recent_.clear();
        for (const Json& e : field(j, "recent")) {
            // Entries beyond kRecentFilesKept and malformed ones are skipped, not allowed to end
            // the loop, so the rest is still checked in order.
            if (!e.is_object() || recent_.size() >= kRecentFilesKept)
                continue;
            auto finished = field(e, "finished").is_string()
                                ? parse_time(field(e, "finished").get<std::string>())
                                : std::nullopt;
            if (!finished || !field(e, "name").is_string())
                continue;
            Recent r;
            r.name = inside(field(e, "name"));
            r.finished = *finished;
            // Missing flags read as a file that ended well and did not fail.
            r.ok = e.value("ok", true);
            r.failed = e.value("failed", false);
            r.error = inside(field(e, "error"));
            if (field(e, "printer").is_number_integer())
                r.printer = field(e, "printer").get<std::int32_t>();
            const Json& d = field(e, "document");
            if (d.is_object() && field(d, "type").is_string()) {
                Document doc{inside(field(d, "type")), std::nullopt};
                if (field(d, "number").is_number_integer())
                    doc.number = field(d, "number").get<std::int32_t>();
                r.document = doc;
            }
            recent_.push_back(std::move(r));
        }
    }

    if (field(j, "errors").is_array()) {
        errors_.clear();
        for (const Json& e : field(j, "errors")) {
            if (!e.is_object() || errors_.size() >= kErrorRecordsKept)
                continue;
            auto time = field(e, "time").is_string()
                            ? parse_time(field(e, "time").get<std::string>())
                            : std::nullopt;
            if (!time || !field(e, "text").is_string())
                continue;
            errors_.push_back({*time, inside(field(e, "text"))});
        }
    }
}

void StatusBoard::shared_root(const std::string& path, bool reachable) {
    // touch only on a real change; the seen time is renewed on every report.
    if (path != shared_path_ || shared_reachable_ != reachable)
        touch();
    shared_path_ = path;
    shared_reachable_ = reachable;
    shared_seen_ = now();
}

void StatusBoard::traffic_light(const std::string& state, const std::string& detail) {
    if (state != light_state_ || detail != light_detail_)
        touch();
    light_state_ = state;
    light_detail_ = detail;
    light_seen_ = now();
}

void StatusBoard::printer_result(const std::string& fp, const std::string& address, bool connected,
                                 const std::string& reason) {
    auto number = printer_number(fp);
    // An FP cell whose last character names no printer 1 to 4 is not reported.
    if (!number)
        return;
    Printer& p = printer(*number);
    // A connected printer carries no reason, so an old failure text does not outlive the
    // connection.
    const std::string why = connected ? std::string() : reason;
    if ((!address.empty() && address != p.address) || p.connected != connected || p.reason != why)
        touch();
    // An empty address keeps the one known, so a report that lacks it does not erase it.
    if (!address.empty())
        p.address = address;
    p.connected = connected;
    p.reason = why;
    p.seen = now();
}

void StatusBoard::printer_status(int number, const PrinterFlags& mechanism,
                                 const FiscalFlags* fiscal) {
    Printer& p = printer(number);
    auto mech = names_set(mechanism, kPrinterFlagNames);
    std::optional<std::vector<std::string>> fisc;
    if (fiscal)
        fisc = names_set(*fiscal, kFiscalFlagNames);
    // Paper reads "out" when either the journal or the receipt station lacks paper.
    const std::string paper =
        mechanism[kJournalPaperOut] || mechanism[kReceiptPaperOut] ? "out" : "ok";
    if (p.printer_flags != mech || p.fiscal_flags != fisc || p.paper != paper)
        touch();
    p.printer_flags = std::move(mech);
    p.fiscal_flags = std::move(fisc);
    p.paper = paper;
    p.status_seen = p.seen = now();
}

void StatusBoard::document_opened(int printer_no, std::int32_t type, std::int32_t number) {
    current_document_ = Document{document_type_name(type), number};
    Printer& p = printer(printer_no);
    // The last number per document type is kept by the type's name; a new document means the
    // printer is no longer due a Z.
    p.documents[current_document_->type] = number;
    p.z_due = false;
    p.seen = now();
    touch();
}

void StatusBoard::document_closed(int printer_no, std::int32_t number) {
    // A close with no open seen in this file is still counted, as a "Documento" whose type is
    // unknown.
    if (!current_document_)
        current_document_ = Document{"Documento", std::nullopt};
    current_document_->number = number;
    Printer& p = printer(printer_no);
    p.documents[current_document_->type] = number;
    const DateTime at = now();
    p.seen = at;
    // Only closed documents count toward the per-hour totals.
    count_document(at);
    touch();
}

void StatusBoard::closure_done(int printer_no, std::int32_t report_type, std::int32_t z_number) {
    Printer& p = printer(printer_no);
    // 90 is a Z closure, which has a number and clears z_due; anything else is shown as an X
    // without a number.
    if (report_type == 90) {
        current_document_ = Document{"CierreZ", z_number};
        p.documents["CierreZ"] = z_number;
        p.z_due = false;
    } else {
        current_document_ = Document{"CierreX", std::nullopt};
    }
    p.seen = now();
    touch();
}

void StatusBoard::z_due(int printer_no) {
    Printer& p = printer(printer_no);
    // touch only on the change to due; later calls renew seen only.
    if (!p.z_due)
        touch();
    p.z_due = true;
    p.seen = now();
}

void StatusBoard::waiting_files(std::vector<WaitingFile> files) {
    // The same names, sizes and settling flags in the same order count as no change; a new order
    // is a change.
    bool same = files.size() == waiting_.size();
    for (std::size_t i = 0; same && i < files.size(); ++i) {
        const WaitingFile& a = files[i];
        const WaitingFile& b = waiting_[i].file;
        same = a.name == b.name && a.size == b.size && a.settling == b.settling;
    }
    if (same)
        return;
    std::vector<Waiting> next;
    next.reserve(files.size());
    const DateTime at = now();
    for (auto& f : files) {
        auto before = std::find_if(waiting_.begin(), waiting_.end(),
                                   [&](const Waiting& w) { return w.file.name == f.name; });
        // A file already waiting keeps the time it started waiting; a new one starts now.
        next.push_back({std::move(f), before == waiting_.end() ? at : before->since});
    }
    waiting_ = std::move(next);
    touch();
}

void StatusBoard::file_started() {
    current_document_.reset();
}

void StatusBoard::file_done(FileDone done) {
    Recent r;
    r.name = std::move(done.name);
    r.finished = now();
    r.ok = done.ok;
    // The document named by the caller wins; otherwise the one this file opened, if any.
    r.document = done.document ? done.document : current_document_;
    r.error = std::move(done.error);
    r.failed = done.failed;
    r.printer = done.printer;
    current_document_.reset();
    // A finished file leaves the waiting list at once, without waiting for the next listing.
    waiting_.erase(std::remove_if(waiting_.begin(), waiting_.end(),
                                  [&](const Waiting& w) { return w.file.name == r.name; }),
                   waiting_.end());
    recent_.push_front(std::move(r));
    while (recent_.size() > kRecentFilesKept) recent_.pop_back();
    touch();
}

void StatusBoard::companion(bool running, bool started) {
    // A start counts as a restart only after the companion was once seen up; the first start is
    // not one.
    if (started && companion_ever_)
        ++companion_restarts_;
    // Being started counts as running even before a scan finds it.
    const bool up = running || started;
    if (up)
        companion_ever_ = true;
    if (companion_running_ != up || started)
        touch();
    companion_running_ = up;
    companion_seen_ = now();
}

void StatusBoard::error_record(const std::vector<std::string>& fields) {
    std::string text;
    // Empty fields are dropped from the joined text: {"E1", "", "x"} gives "E1, x".
    for (const auto& f : fields) {
        if (f.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += f;
    }
    errors_.push_front({now(), text});
    while (errors_.size() > kErrorRecordsKept) errors_.pop_back();
    touch();
}

std::string StatusBoard::render() {
    const DateTime at = now();
    // Rolled first, so a snapshot taken on a new business day shows that day with zero counts, not
    // yesterday's.
    roll_day(at);
    const Cleaner clean(app_, secrets_);
    const Globals& g = app_.g;

    Json program;
    program["version"] = TKTSRV_VERSION_TEXT;
    program["started"] = time_or_null(started_);
    program["platform"] = build_platform_name();
    program["pid"] = pid_ ? Json(*pid_) : Json();
    program["machine"] = clean.or_null(g.GLOBAL_MACHINE_NAME.empty() ? app_.os.computer_name
                                                                     : g.GLOBAL_MACHINE_NAME);
    program["running"] = running_;
    program["stopped"] = time_or_null(stopped_);

    Json shared;
    shared["path"] = clean.or_null(shared_path_);
    shared["reachable"] = shared_reachable_ ? Json(*shared_reachable_) : Json();
    shared["seen"] = time_or_null(shared_seen_);

    Json light;
    light["state"] = clean.or_null(light_state_);
    light["detail"] = clean.or_null(light_detail_);
    light["seen"] = time_or_null(light_seen_);

    // Every printer of the table, tried or not, and any other one heard of.
    const Table& table = app_.HFGFiscalPrinters;
    // Column 4 holds the address and column 1 the FP cell; any row with an address gets a card
    // even if it was never tried.
    if (table.cols() > 4) {
        for (std::size_t row = 0; row < table.rows(); ++row) {
            if (table.cell(row, 4).empty())
                continue;
            auto number = printer_number(table.cell(row, 1));
            if (!number)
                continue;
            Printer& p = printer(*number);
            // The table's address is used only while no report gave one.
            if (p.address.empty())
                p.address = table.cell(row, 4);
        }
    }
    Json printers = Json::array();
    for (const auto& [number, p] : printers_) {
        // Connected means the printer's digit appears in GLOBAL_CONNECTED_PRINTERS, whatever the
        // card's own flag says.
        const bool connected =
            g.GLOBAL_CONNECTED_PRINTERS.find(std::to_string(number)) != std::string::npos;
        Json card;
        card["number"] = number;
        card["address"] = clean.or_null(p.address);
        card["connected"] = connected;
        // Not connected with no reason: "desconectada" when the card once reported a connection,
        // "sin intento de conexion" when none was ever reported.
        card["reason"] = connected ? Json()
                         : p.reason.empty()
                             ? Json(p.connected ? "desconectada" : "sin intento de conexion")
                             : clean(p.reason);
        if (p.printer_flags) {
            Json status;
            Json mech = Json::array();
            for (const auto& f : *p.printer_flags) mech.push_back(f);
            status["printer"] = mech;
            if (p.fiscal_flags) {
                Json fisc = Json::array();
                for (const auto& f : *p.fiscal_flags) fisc.push_back(f);
                status["fiscal"] = fisc;
            } else {
                status["fiscal"] = nullptr;
            }
            status["seen"] = time_or_null(p.status_seen);
            card["status"] = status;
        } else {
            card["status"] = nullptr;
        }
        Json docs = Json::object();
        // Type names are masked and converted like any other text before they become keys.
        for (const auto& [type, last] : p.documents) docs[clean(type).get<std::string>()] = last;
        card["documents"] = docs;
        card["paper"] = p.paper.empty() ? Json() : Json(p.paper);
        card["z_due"] = p.z_due;
        card["seen"] = time_or_null(p.seen);
        printers.push_back(std::move(card));
    }

    Json waiting = Json::array();
    for (const auto& w : waiting_) {
        Json e;
        e["name"] = clean(w.file.name);
        e["size"] = w.file.size ? Json(*w.file.size) : Json();
        e["settling"] = w.file.settling;
        e["since"] = time_text(w.since);
        waiting.push_back(std::move(e));
    }

    Json recent = Json::array();
    for (const auto& r : recent_) {
        Json e;
        e["name"] = clean(r.name);
        e["finished"] = time_text(r.finished);
        e["ok"] = r.ok;
        if (r.document) {
            Json d;
            d["type"] = clean(r.document->type);
            d["number"] = r.document->number ? Json(*r.document->number) : Json();
            e["document"] = d;
        } else {
            e["document"] = nullptr;
        }
        e["error"] = clean.or_null(r.error);
        e["failed"] = r.failed;
        // A printer number of 0 or less means none and is written as null.
        e["printer"] = r.printer > 0 ? Json(r.printer) : Json();
        recent.push_back(std::move(e));
    }

    Json per_hour;
    per_hour["day"] = day_text(hours_day_);
    per_hour["start_hour"] = kBusinessDayStartHour;
    per_hour["counts"] = hours_;

    Json companion;
    companion["running"] = companion_running_ ? Json(*companion_running_) : Json();
    companion["restarts"] = companion_restarts_;
    companion["seen"] = time_or_null(companion_seen_);

    Json errors = Json::array();
    for (const auto& e : errors_) {
        Json r;
        r["time"] = time_text(e.time);
        r["text"] = clean(e.text);
        errors.push_back(std::move(r));
    }

    Json j;
    j["format"] = "tktsrv-status";
    j["version"] = kStatusFormatVersion;
    j["written"] = time_text(at);
    j["program"] = std::move(program);
    j["shared_root"] = std::move(shared);
    j["traffic_light"] = std::move(light);
    j["printers"] = std::move(printers);
    j["waiting"] = std::move(waiting);
    j["recent"] = std::move(recent);
    j["per_hour"] = std::move(per_hour);
    j["companion"] = std::move(companion);
    j["errors"] = std::move(errors);
    // Indented by two and ending with a newline, as a text file a person may read.
    return j.dump(2) + "\n";
}

void StatusBoard::write(const std::string& text) {
    const std::int64_t now_ms = app_.clock().monotonic_ms();
    // The mailbox gets the snapshot before the file, so it has it even when the file write fails.
    if (app_.os.status_mailbox)
        app_.os.status_mailbox->put(text);
    // With no files port or program folder there is nowhere to write, so the snapshot counts as
    // written.
    if (!app_.os.files || app_.os.program_folder.empty()) {
        dirty_ = false;
        last_write_ms_ = now_ms;
        return;
    }
    const std::string path = join(app_.os.program_folder, kStatusFileName);
    try {
        app_.files().write_durable(path, text);
    } catch (const std::exception& e) {
        // Tried again a little later; the failure is traced once.
        next_try_ms_ = now_ms + kStatusRetryMs;
        const std::string why = error_text(e);
        if (why != write_error_) {
            write_error_ = why;
            TRACE_LINE(app_, "ESTADO NO GRABADO: " + path + " >>> " + why);
        }
        return;
    }
    write_error_.clear();
    dirty_ = false;
    last_write_ms_ = now_ms;
}

void StatusBoard::end_of_tick() {
    try {
        const std::int64_t now_ms = app_.clock().monotonic_ms();
        // Held back while a failed write waits for its retry time.
        if (now_ms < next_try_ms_)
            return;
        // Nothing changed and the last write is younger than kStatusRefreshMs: no write.
        if (!dirty_ && last_write_ms_ && now_ms - *last_write_ms_ < kStatusRefreshMs)
            return;
        write(render());
    } catch (...) {
        // The snapshot is a view of the work, never a reason to stop it.
    }
}

void StatusBoard::stopped() {
    running_ = false;
    stopped_ = now();
    // Clears any retry wait, so the final snapshot is tried at once even right after a failed
    // write.
    next_try_ms_ = 0;
    touch();
    end_of_tick();
}

}  // namespace tktsrv
