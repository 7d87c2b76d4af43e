// Conversions between numbers, dates and text as the old runtime made them,
// which is what command files, traces and the printer's peers expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/datetime.h"
#include "platform/regional.h"

namespace tktsrv::vb {

// CDbl: blanks around, a sign, digits with thousands separators, the regional
// decimal separator, an exponent. Anything else raises error 13 "Type mismatch".
double to_double(std::string_view text, const Regional& regional);

// CInt: to_double, then rounded half to even; outside -32768..32767 raises
// error 6 "Overflow".
std::int16_t to_integer(std::string_view text, const Regional& regional);

// CLng: as to_integer, over the 32-bit range.
std::int32_t to_long(std::string_view text, const Regional& regional);

// CStr of a Double: at most 15 significant digits, no trailing zeros, the
// regional decimal separator, exponent form (1E+15, 1,5E-07) outside 1E-05..1E+15.
std::string double_text(double value, const Regional& regional);

// CStr of a Date: the short date, the long time, or both, leaving out a
// midnight time and the zero date as the runtime does.
std::string date_text(DateTime value, const Regional& regional);
std::string short_date_text(DateTime value, const Regional& regional);
std::string long_time_text(DateTime value, const Regional& regional);

// UCase over Windows-1252 bytes (accented letters included).
std::string upper(std::string_view text);
bool equals_nocase(std::string_view a, std::string_view b);
bool contains_nocase(std::string_view haystack, std::string_view needle);
std::string_view trim(std::string_view text);

}  // namespace tktsrv::vb
