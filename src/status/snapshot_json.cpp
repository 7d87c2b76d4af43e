/*
 * Turns the status board's model into the snapshot's JSON text and reads a previous snapshot back
 * into the model. Texts are held inside as Windows-1252 and written as UTF-8: `Clean` blots
 * secrets and converts on the way out, `inside` converts back on the way in. Restoring only fills
 * the recent files, the error records and the per-hour counts. Times travel as text in the stamp
 * pattern, so rendering and restoring must keep using matching patterns. The JSON is ordered, so
 * the written keys keep the order they are set in.
 */
#include "status/snapshot_json.h"

#include <nlohmann/json.hpp>

#include "platform/cp1252.h"
#include "platform/time_text.h"
#include "status/snapshot_format.h"

namespace tktsrv {
namespace {

using Json = nlohmann::ordered_json;

std::string time_text(DateTime when) {
    return format_time_text(when, time_pattern::kStamp);
}

// A day number counts whole days from the epoch moment, so day 2 becomes 2 × kSecondsPerDay
// seconds, the start of that day, shown as a date alone.
std::string day_text(std::int64_t day_number) {
    return format_time_text(DateTime::from_seconds(day_number * DateTime::kSecondsPerDay),
                            time_pattern::kDate);
}

// "YYYY-MM-DDTHH:MM:SS" or "YYYY-MM-DD" back into a moment; nothing when malformed.
std::optional<DateTime> parse_time(const std::string& text) {
    // The stamp is tried first; the date-only pattern lets the per-hour "day" field, which
    // `day_text` writes as a date, parse too.
    auto t = parse_time_text(text, time_pattern::kStamp);
    if (!t)
        t = parse_time_text(text, time_pattern::kDate);
    // A parsed year below 1900 is treated as damaged and refused.
    if (!t || t->civil().year < 1900)
        return std::nullopt;
    return t;
}

// Text kept inside (Windows-1252) as JSON wants it, with every secret blotted
// out: an error text must never carry a password out.
class Clean {
public:
    explicit Clean(const Redactor& redactor) : redactor_(redactor) {}
    Json operator()(const std::string& text) const {
        // Secrets are blotted before the conversion, on the text as it is held inside.
        return cp1252::to_utf8(redactor_.blot(text), cp1252::Undefined::kReplace);
    }
    // An empty text is written as null rather than "".
    Json or_null(const std::string& text) const { return text.empty() ? Json() : (*this)(text); }

private:
    const Redactor& redactor_;
};

Json time_or_null(const std::optional<DateTime>& t) {
    return t ? Json(time_text(*t)) : Json();
}

// Any value that is not a string reads as empty text, so a null or a number in a stored field
// gives "".
std::string inside(const Json& j) {
    return j.is_string() ? cp1252::from_utf8(j.get<std::string>(), cp1252::Undefined::kReplace)
                         : std::string();
}

// A member of a stored object, or null when it is missing: a file from an
// older or damaged run must not be read past what it holds.
const Json& field(const Json& j, const char* key) {
    // A reference to this static null is returned for every miss, so callers can chain `field`
    // calls on a missing object without checks.
    static const Json none;
    if (!j.is_object())
        return none;
    auto it = j.find(key);
    return it == j.end() ? none : *it;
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

void restore_snapshot(const std::string& text, DateTime now, StatusModel& model) {
    // Parsing with exceptions off: bad JSON comes back discarded, and the function returns without
    // touching the model.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || j.value("format", "") != kStatusFormatName ||
        j.value("version", 0) != kStatusFormatVersion)
        return;

    const Json& hours = field(j, "per_hour");
    // The counts are taken only when the stored business day started at this program's start hour,
    // since otherwise each index would mean a different hour.
    if (hours.is_object() && hours.value("start_hour", -1) == kBusinessDayStartHour &&
        field(hours, "day").is_string() && field(hours, "counts").is_array() &&
        field(hours, "counts").size() == 24) {
        auto day = parse_time(field(hours, "day").get<std::string>());
        // A count from an earlier business day is dropped; for example, at 05:30 the business day
        // is still yesterday's, so yesterday's stored counts are kept.
        if (day && day->day_number() == StatusModel::business_day(now)) {
            std::array<int, 24> counts{};
            bool good = true;
            // One count that is not an integer from 0 to 1,000,000 makes the whole set rejected,
            // and the model keeps its own counts.
            for (std::size_t i = 0; i < 24; ++i) {
                const Json& c = field(hours, "counts")[i];
                if (!c.is_number_integer() || c.get<std::int64_t>() < 0 ||
                    c.get<std::int64_t>() > 1'000'000) {
                    good = false;
                    break;
                }
                counts[i] = c.get<int>();
            }
            if (good) {
                model.hours_day = day->day_number();
                model.hours = counts;
            }
        }
    }

    if (field(j, "recent").is_array()) {
        // The model's list is replaced only when the snapshot holds an array; a missing "recent"
        // leaves it as it was.
        model.recent.clear();
        for (const Json& e : field(j, "recent")) {
            // Entries past kRecentFilesKept are skipped, so the first 50 in the file are kept in
            // the file's order.
            if (!e.is_object() || model.recent.size() >= kRecentFilesKept)
                continue;
            auto finished = field(e, "finished").is_string()
                                ? parse_time(field(e, "finished").get<std::string>())
                                : std::nullopt;
            if (!finished || !field(e, "name").is_string())
                continue;
            StatusModel::Recent r;
            r.name = inside(field(e, "name"));
            r.finished = *finished;
            // A missing "ok" reads as success and a missing "failed" as not failed.
            r.ok = e.value("ok", true);
            r.failed = e.value("failed", false);
            r.error = inside(field(e, "error"));
            if (field(e, "printer").is_number_integer())
                r.printer = field(e, "printer").get<std::int32_t>();
            const Json& d = field(e, "document");
            // A document without a text type is dropped entirely; a missing number still keeps the
            // type.
            if (d.is_object() && field(d, "type").is_string()) {
                StatusModel::Document doc{inside(field(d, "type")), std::nullopt};
                if (field(d, "number").is_number_integer())
                    doc.number = field(d, "number").get<std::int32_t>();
                r.document = doc;
            }
            model.recent.push_back(std::move(r));
        }
    }

    if (field(j, "errors").is_array()) {
        // Same rules as the recent files: replaced only for an array, at most kErrorRecordsKept
        // entries, an entry without a valid time or text skipped.
        model.errors.clear();
        for (const Json& e : field(j, "errors")) {
            if (!e.is_object() || model.errors.size() >= kErrorRecordsKept)
                continue;
            auto time = field(e, "time").is_string()
                            ? parse_time(field(e, "time").get<std::string>())
                            : std::nullopt;
            if (!time || !field(e, "text").is_string())
                continue;
            model.errors.push_back({*time, inside(field(e, "text"))});
        }
    }
}

std::string render_snapshot(const StatusModel& m, const SnapshotFacts& facts,
                            const Redactor& redactor) {
    const Clean clean(redactor);

    Json program;
    program["version"] = TKTSRV_VERSION_TEXT;
    program["started"] = time_or_null(m.started);
    program["platform"] = build_platform_name();
    program["pid"] = m.pid ? Json(*m.pid) : Json();
    program["machine"] = clean.or_null(facts.machine);
    program["running"] = m.running;
    program["stopped"] = time_or_null(m.stopped);

    Json shared;
    shared["path"] = clean.or_null(m.shared_path);
    shared["reachable"] = m.shared_reachable ? Json(*m.shared_reachable) : Json();
    shared["seen"] = time_or_null(m.shared_seen);

    Json light;
    light["state"] = clean.or_null(m.light_state);
    light["detail"] = clean.or_null(m.light_detail);
    light["seen"] = time_or_null(m.light_seen);

    Json printers = Json::array();
    for (const auto& [number, p] : m.printers) {
        // Whether a printer counts as connected comes from the facts text, by searching it for the
        // printer's number as decimal text, not from the model's own `connected`.
        const bool connected =
            facts.connected_printers.find(std::to_string(number)) != std::string::npos;
        Json card;
        card["number"] = number;
        card["address"] = clean.or_null(p.address);
        card["connected"] = connected;
        // Without a stored reason, "desconectada" is shown once `connected` holds any value, true
        // or false; "sin intento de conexion" is shown when no connection state was ever recorded.
        card["reason"] = connected ? Json()
                         : p.reason.empty()
                             ? Json(p.connected ? "desconectada" : "sin intento de conexion")
                             : clean(p.reason);
        // Without printer flags the whole status is null, even when fiscal flags exist.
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
        // Document types are cleaned too and used as keys, so two types that blot to the same text
        // end up in one key, the later value winning.
        for (const auto& [type, last] : p.documents) docs[clean(type).get<std::string>()] = last;
        card["documents"] = docs;
        // Paper state is written as it is, not cleaned; empty becomes null.
        card["paper"] = p.paper.empty() ? Json() : Json(p.paper);
        card["z_due"] = p.z_due;
        card["seen"] = time_or_null(p.seen);
        printers.push_back(std::move(card));
    }

    Json waiting = Json::array();
    for (const auto& w : m.waiting) {
        Json e;
        e["name"] = clean(w.file.name);
        e["size"] = w.file.size ? Json(*w.file.size) : Json();
        e["settling"] = w.file.settling;
        e["since"] = time_text(w.since);
        waiting.push_back(std::move(e));
    }

    Json recent = Json::array();
    for (const auto& r : m.recent) {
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
        // Printer 0 or less means no printer and is written as null.
        e["printer"] = r.printer > 0 ? Json(r.printer) : Json();
        recent.push_back(std::move(e));
    }

    Json per_hour;
    // The day is written as a date, which `parse_time` accepts on restore; with `hours_day` still
    // -1 it is the day before the epoch and will not match today's business day on restore.
    per_hour["day"] = day_text(m.hours_day);
    per_hour["start_hour"] = kBusinessDayStartHour;
    per_hour["counts"] = m.hours;

    Json companion;
    companion["running"] = m.companion_running ? Json(*m.companion_running) : Json();
    companion["restarts"] = m.companion_restarts;
    companion["seen"] = time_or_null(m.companion_seen);

    Json errors = Json::array();
    for (const auto& e : m.errors) {
        Json r;
        r["time"] = time_text(e.time);
        r["text"] = clean(e.text);
        errors.push_back(std::move(r));
    }

    // "format" and "version" come first, the keys `restore_snapshot` and the reader check before
    // anything else.
    Json j;
    j["format"] = kStatusFormatName;
    j["version"] = kStatusFormatVersion;
    j["written"] = time_text(facts.written);
    j["program"] = std::move(program);
    j["shared_root"] = std::move(shared);
    j["traffic_light"] = std::move(light);
    j["printers"] = std::move(printers);
    j["waiting"] = std::move(waiting);
    j["recent"] = std::move(recent);
    j["per_hour"] = std::move(per_hour);
    j["companion"] = std::move(companion);
    j["errors"] = std::move(errors);
    // Two-space indentation with a final newline.
    return j.dump(2) + "\n";
}

}  // namespace tktsrv
