// What the status board knows: the facts the parts of the program told it,
// each with the time it was seen. Plain data; the board fills it, the
// snapshot is rendered from it and a previous snapshot restored into it.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/status_board.h"
#include "platform/datetime.h"

namespace tktsrv {

// The business day of the per-hour counts starts at this local hour.
inline constexpr int kBusinessDayStartHour = 6;
inline constexpr std::size_t kRecentFilesKept = 50;
inline constexpr std::size_t kErrorRecordsKept = 10;

struct StatusModel {
    using Document = StatusBoard::Document;
    struct Printer {
        std::string address;
        std::optional<bool> connected;
        std::string reason;
        std::optional<std::vector<std::string>> printer_flags, fiscal_flags;
        std::optional<DateTime> status_seen;
        std::map<std::string, std::int32_t> documents;
        std::string paper;  // "", "ok", "out"
        bool z_due = false;
        std::optional<DateTime> seen;
    };
    struct Recent {
        std::string name;
        DateTime finished;
        bool ok = true;
        std::optional<Document> document;
        std::string error;
        bool failed = false;
        std::int32_t printer = 0;
    };
    struct Waiting {
        StatusBoard::WaitingFile file;
        DateTime since;
    };
    struct ErrorRecord {
        DateTime time;
        std::string text;
    };

    // The program itself.
    bool running = true;
    std::optional<DateTime> started, stopped;
    std::optional<std::uint32_t> pid;

    std::string shared_path;
    std::optional<bool> shared_reachable;
    std::optional<DateTime> shared_seen;
    std::string light_state, light_detail;
    std::optional<DateTime> light_seen;
    std::map<int, Printer> printers;
    std::vector<Waiting> waiting;
    std::deque<Recent> recent;
    std::deque<ErrorRecord> errors;
    std::optional<bool> companion_running;
    bool companion_ever = false;
    int companion_restarts = 0;
    std::optional<DateTime> companion_seen;
    std::int64_t hours_day = -1;  // day number of the business day counted
    std::array<int, 24> hours{};

    // The business day holding `when`, and the hour's index in it.
    static std::int64_t business_day(DateTime when) {
        return when.plus_seconds(-std::int64_t{kBusinessDayStartHour} * 3600).day_number();
    }
    static int hour_index(DateTime when) {
        return when.plus_seconds(-std::int64_t{kBusinessDayStartHour} * 3600).seconds_of_day() /
               3600;
    }
    // Starts the counts of a new business day; true when it did.
    bool roll_day(DateTime when) {
        const std::int64_t day = business_day(when);
        if (day == hours_day)
            return false;
        hours_day = day;
        hours.fill(0);
        return true;
    }
    void count_document(DateTime when) {
        roll_day(when);
        ++hours[static_cast<std::size_t>(hour_index(when))];
    }
};

}  // namespace tktsrv
