// Reading a status snapshot (TKTSRV.status.json) for a person: whether a text
// is a snapshot this program reads, and its fields as text. Everything here
// tolerates any field missing, null or of the wrong type: the file may come
// from another version of the program.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/datetime.h"

namespace tktsrv::status_view {

// The snapshot, or why it cannot be used (not JSON, not a status file, a
// format this program does not read).
struct Parsed {
    std::optional<nlohmann::json> snapshot;
    std::string error;
};
Parsed parse(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS" (the snapshot's local times); nothing for any other text.
std::optional<DateTime> parse_time(std::string_view text);

// The value of `key` when `j` is an object holding it and it is not null.
const nlohmann::json* field(const nlohmann::json& j, const char* key);
const nlohmann::json& object_or_empty(const nlohmann::json& j, const char* key);
const nlohmann::json& array_or_empty(const nlohmann::json& j, const char* key);
// Text of a field: strings as they are, numbers and booleans written out,
// anything else empty.
std::string text(const nlohmann::json& j, const char* key);
std::optional<std::int64_t> integer(const nlohmann::json& j, const char* key);
std::optional<bool> boolean(const nlohmann::json& j, const char* key);

// Two digits, "07".
std::string two(int v);
// A snapshot time for a person: the time alone when it is today, else the
// date and the time; the text as it is when it is not a time.
std::string when(const std::string& t, DateTime now);
// " (12 minutes ago)" for a snapshot time well past; empty for a recent or
// unreadable time.
std::string age(const std::string& t, DateTime now);

// "TKTSRV 15.0.0.1 on CAJA1 (linux-x86_64)".
std::string program_line(const nlohmann::json& snapshot);
// A printer card's number for titles; "?" when the snapshot has none.
std::string printer_number(const nlohmann::json& printer);
// "Tique 123, Factura A 45" from the last numbers seen.
std::string documents_text(const nlohmann::json& printer);
// The status flags set, "printer: A B; fiscal: C".
std::string flags_text(const nlohmann::json& printer);

// The documents per hour of the business day.
struct PerHour {
    std::string day;
    int start_hour = 0;
    std::vector<std::int64_t> counts;  // 24, zeros where the snapshot has nothing
    std::int64_t total = 0;
};
PerHour per_hour(const nlohmann::json& snapshot);

}  // namespace tktsrv::status_view
