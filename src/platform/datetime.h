// A moment on the local clock, as the old runtime's Date: whole seconds counted
// from 1899-12-30 00:00:00 (day 0 of that runtime), with no time zone.
#pragma once

#include <cstdint>
#include <compare>

namespace tktsrv {

struct CivilTime {
    int year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    friend bool operator==(const CivilTime&, const CivilTime&) = default;
};

class DateTime {
public:
    static constexpr std::int64_t kSecondsPerDay = 86400;

    constexpr DateTime() = default;
    static constexpr DateTime from_seconds(std::int64_t s) { DateTime d; d.seconds_ = s; return d; }
    // Fields out of range carry over (month 13 is January of the next year, a
    // negative minute moves back), as the runtime's DateSerial/TimeSerial do.
    static constexpr DateTime from_civil(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        int yy = y + (mo - 1) / 12;
        int mm = (mo - 1) % 12;
        if (mm < 0) { mm += 12; --yy; }
        std::int64_t days = days_from_civil(yy, mm + 1, 1) + (d - 1) - kEpochDays;
        return from_seconds(days * kSecondsPerDay + std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + s);
    }
    static constexpr DateTime from_civil(const CivilTime& c) {
        return from_civil(c.year, c.month, c.day, c.hour, c.minute, c.second);
    }
    // The runtime's serial form: days as the whole part, time of day as the fraction.
    static DateTime from_serial(double days);
    double serial() const { return static_cast<double>(seconds_) / kSecondsPerDay; }

    constexpr std::int64_t seconds() const { return seconds_; }
    constexpr std::int64_t day_number() const { return floor_div(seconds_, kSecondsPerDay); }
    constexpr int seconds_of_day() const { return static_cast<int>(seconds_ - day_number() * kSecondsPerDay); }
    constexpr DateTime date_part() const { return from_seconds(day_number() * kSecondsPerDay); }
    constexpr DateTime plus_seconds(std::int64_t s) const { return from_seconds(seconds_ + s); }
    constexpr DateTime plus_days(std::int64_t d) const { return from_seconds(seconds_ + d * kSecondsPerDay); }

    constexpr CivilTime civil() const {
        CivilTime c;
        civil_from_days(day_number() + kEpochDays, c.year, c.month, c.day);
        int sod = seconds_of_day();
        c.hour = sod / 3600;
        c.minute = sod / 60 % 60;
        c.second = sod % 60;
        return c;
    }

    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    static constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
        std::int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }
    // Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
    static constexpr std::int64_t days_from_civil(std::int64_t y, int m, int d) {
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const std::int64_t yoe = y - era * 400;
        const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe - 719468;
    }
    static constexpr void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
        z += 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const std::int64_t doe = z - era * 146097;
        const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const std::int64_t mp = (5 * doy + 2) / 153;
        d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
        y = static_cast<int>(yoe + era * 400 + (m <= 2));
    }
    // 1899-12-30 counted from 1970-01-01.
    static constexpr std::int64_t kEpochDays = -25569;

    std::int64_t seconds_ = 0;
};

}  // namespace tktsrv
