// Moments as the program's own text: the stamps of the status snapshot, the
// simulated printer's journal and clock, the trace, the printer's date and
// time fields. One formatter and one strict parser over a small pattern
// language, so that every place writes and reads a stamp the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/datetime.h"

namespace tktsrv {

// Pattern tokens: yyyy (year, 4 digits), yy (year within the century),
// MM, dd, HH, mm, ss (2 digits each); any other character stands for itself.
namespace time_pattern {
inline constexpr std::string_view kDate = "yyyy-MM-dd";
inline constexpr std::string_view kTime = "HH:mm:ss";
inline constexpr std::string_view kDateTime = "yyyy-MM-dd HH:mm:ss";  // journal, paper, clock
inline constexpr std::string_view kStamp = "yyyy-MM-ddTHH:mm:ss";     // JSON snapshots
inline constexpr std::string_view kCompactStamp = "yyyyMMddHHmmss";
inline constexpr std::string_view kCompactDate = "yyyyMMdd";
inline constexpr std::string_view kPrinterDate = "yyMMdd";  // the printer's date fields
inline constexpr std::string_view kPrinterTime = "HHmmss";  // and its time fields
}  // namespace time_pattern

// The moment in the pattern. Never fails: a year past 9999 takes the digits it
// needs, as printf's %04d would.
std::string format_time_text(DateTime when, std::string_view pattern);

// The text read back by the same pattern, or nothing unless every character
// matches: exact digit counts, no trailing text, a month of 1 to 12, a day
// that month has (no 31 April, no 29 February out of a leap year), hours
// 0 to 23, minutes and seconds 0 to 59. yy reads as 2000 to 2099. Fields the
// pattern leaves out stay at day 0 (1899-12-30) and midnight.
std::optional<DateTime> parse_time_text(std::string_view text, std::string_view pattern);

}  // namespace tktsrv
