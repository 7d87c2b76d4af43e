/*
 * Turns a DateTime into text and back through one small pattern language. token_at reads the
 * pattern from left to right, and both format_time_text and parse_time_text walk the pattern with
 * it, so a stamp written with a pattern reads back through the same pattern. Formatting pads each
 * field with zeros. Parsing takes exactly as many digits as the token has characters, then checks
 * the collected civil fields before it builds the moment.
 */
#include "platform/time_text.h"

#include <cstdio>

namespace tktsrv {
namespace {

enum class Field { Year4, Year2, Month, Day, Hour, Minute, Second, Literal };

struct Token {
    Field field;
    std::size_t length;  // characters of the pattern it takes
};

// yyyy is tried before yy, so four y's make one year token, not two two-digit ones. Five y's give
// yyyy and then a literal y. Case matters: MM is the month and mm is the minute.
Token token_at(std::string_view pattern, std::size_t at) {
    auto starts = [&](std::string_view t) { return pattern.substr(at, t.size()) == t; };
    if (starts("yyyy"))
        return {Field::Year4, 4};
    if (starts("yy"))
        return {Field::Year2, 2};
    if (starts("MM"))
        return {Field::Month, 2};
    if (starts("dd"))
        return {Field::Day, 2};
    if (starts("HH"))
        return {Field::Hour, 2};
    if (starts("mm"))
        return {Field::Minute, 2};
    if (starts("ss"))
        return {Field::Second, 2};
    return {Field::Literal, 1};
}

bool leap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12 because it indexes kDays directly, so callers check the month before calling
// this.
int days_in_month(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

}  // namespace

std::string format_time_text(DateTime when, std::string_view pattern) {
    const CivilTime c = when.civil();
    std::string out;
    for (std::size_t at = 0; at < pattern.size();) {
        const Token t = token_at(pattern, at);
        int value = 0;
        switch (t.field) {
            case Field::Year4:
                value = c.year;
                break;
            case Field::Year2:
                // 2024 gives 24, and 2005 gives 5, which the %02d below writes as 05.
                value = c.year % 100;
                break;
            case Field::Month:
                value = c.month;
                break;
            case Field::Day:
                value = c.day;
                break;
            case Field::Hour:
                value = c.hour;
                break;
            case Field::Minute:
                value = c.minute;
                break;
            case Field::Second:
                value = c.second;
                break;
            case Field::Literal:
                out += pattern[at];
                break;
        }
        if (t.field != Field::Literal) {
            char b[16];
            std::snprintf(b, sizeof b, t.field == Field::Year4 ? "%04d" : "%02d", value);
            out += b;
        }
        // A literal moves one character ahead, and a field token skips its whole length.
        at += t.length;
    }
    return out;
}

std::optional<DateTime> parse_time_text(std::string_view text, std::string_view pattern) {
    CivilTime c;
    std::size_t pos = 0;
    for (std::size_t at = 0; at < pattern.size();) {
        const Token t = token_at(pattern, at);
        // at moves past the token here, so pattern[at - 1] below is the literal just read.
        at += t.length;
        if (t.field == Field::Literal) {
            if (pos >= text.size() || text[pos] != pattern[at - 1])
                return std::nullopt;
            ++pos;
            continue;
        }
        int value = 0;
        // The token takes exactly t.length digits and no sign. With yyyy, "2024" reads as 2024,
        // but "24-0" fails at the '-'.
        for (std::size_t i = 0; i < t.length; ++i, ++pos) {
            if (pos >= text.size() || text[pos] < '0' || text[pos] > '9')
                return std::nullopt;
            value = value * 10 + (text[pos] - '0');
        }
        switch (t.field) {
            case Field::Year4:
                c.year = value;
                break;
            case Field::Year2:
                c.year = 2000 + value;
                break;
            case Field::Month:
                c.month = value;
                break;
            case Field::Day:
                c.day = value;
                break;
            case Field::Hour:
                c.hour = value;
                break;
            case Field::Minute:
                c.minute = value;
                break;
            case Field::Second:
                c.second = value;
                break;
            case Field::Literal:
                break;
        }
    }
    // Any text left after the pattern fails, so "2024-01-01x" does not read as yyyy-MM-dd.
    if (pos != text.size())
        return std::nullopt;
    // The month is tested first because days_in_month indexes by it. Hours, minutes and seconds
    // need no lower bound, since digit reading never makes them negative. 2023-02-29 fails and
    // 2024-02-29 passes.
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > days_in_month(c.year, c.month) ||
        c.hour > 23 || c.minute > 59 || c.second > 59)
        return std::nullopt;
    return DateTime::from_civil(c);
}

}  // namespace tktsrv
