// The machine's regional settings that the old runtime's conversions used.
// On Windows they come from the user locale, on POSIX from the process locale;
// an installation may override them (a Linux box must read numbers the way the
// Windows point-of-sale machines wrote them).
#pragma once

#include <string>

namespace tktsrv {

struct Regional {
    char decimal_separator = '.';
    char thousands_separator = ',';
    // Short date pattern with the tokens d, dd, M, MM, yy, yyyy and any
    // other characters copied as they stand; for example "dd/MM/yyyy".
    std::string short_date = "dd/MM/yyyy";
    // Long time pattern: H, HH (24 h), h, hh (12 h), m, mm, s, ss, tt.
    std::string long_time = "HH:mm:ss";
};

// The settings of the process locale (LC_NUMERIC for the separators; POSIX has
// no short-date setting the runtime's way, so the Argentine default is kept).
Regional regional_from_process_locale();

}  // namespace tktsrv
