#include "status/snapshot_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "platform/time_text.h"
#include "status/snapshot_format.h"

namespace tktsrv::status_view {

using nlohmann::json;

// The value of `key` when `j` is an object holding it and it is not null.
const json* field(const json& j, const char* key) {
    if (!j.is_object())
        return nullptr;
    auto it = j.find(key);
    if (it == j.end() || it->is_null())
        return nullptr;
    return &*it;
}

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
    if (v->is_number() || v->is_boolean())
        return v->dump();
    return {};
}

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

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// A snapshot time for a person: the time alone when it is today, else the
// date and the time; the text as it is when it is not a time.
std::string when(const std::string& t, DateTime now) {
    auto parsed = parse_time(t);
    if (!parsed)
        return t;
    if (parsed->day_number() == now.day_number())
        return format_time_text(*parsed, time_pattern::kTime);
    return format_time_text(*parsed, time_pattern::kDateTime);
}

// " (12 minutes ago)" for a snapshot time well past: a running program
// rewrites its status at least once a minute, so an old one says its ticks
// have stopped or wait on something. Empty for a recent or unreadable time.
std::string age(const std::string& t, DateTime now) {
    auto parsed = parse_time(t);
    if (!parsed)
        return {};
    const std::int64_t minutes = (now.seconds() - parsed->seconds()) / 60;
    if (minutes < 3)
        return {};
    if (minutes < 120)
        return " (" + std::to_string(minutes) + " minutes ago)";
    return " (" + std::to_string(minutes / 60) + " hours ago)";
}

// Printer number for titles; "?" when the snapshot has none.
std::string printer_number(const json& p) {
    auto n = integer(p, "number");
    return n ? std::to_string(*n) : std::string("?");
}

// "Tique 123, Factura A 45" from the last numbers seen.
std::string documents_text(const json& p) {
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
        h.total += h.counts[i];
    }
    return h;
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

std::optional<DateTime> parse_time(std::string_view t) {
    // YYYY-MM-DDTHH:MM:SS, or with a blank for the T
    if (auto stamp = parse_time_text(t, time_pattern::kStamp))
        return stamp;
    return parse_time_text(t, time_pattern::kDateTime);
}

Parsed parse(std::string_view text_in) {
    Parsed out;
    json j = json::parse(text_in.begin(), text_in.end(), nullptr, false);
    if (j.is_discarded()) {
        out.error = "not valid JSON";
        return out;
    }
    if (!j.is_object() || text(j, "format") != kStatusFormatName) {
        out.error = std::string("not a TKTSRV status file (\"format\" is not \"") +
                    kStatusFormatName + "\")";
        return out;
    }
    auto version = integer(j, "version");
    if (!version) {
        out.error = "it has no format version";
        return out;
    }
    if (*version != kStatusFormatVersion) {
        out.error = "format version " + std::to_string(*version) + ", this TKTSRV reads version " +
                    std::to_string(kStatusFormatVersion);
        return out;
    }
    out.snapshot = std::move(j);
    return out;
}

}  // namespace tktsrv::status_view
