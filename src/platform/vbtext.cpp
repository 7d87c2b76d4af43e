/*
 * Makes the old runtime's conversions: text to numbers with the regional separators, numbers and
 * dates to text, and case folding one byte at a time. regional_from_process_locale reads the
 * separators once from the process locale. After that, every conversion takes a Regional and reads
 * no global state. to_integer and to_long build on to_double, and the three date functions share
 * one expander over the civil fields of a DateTime. Failures throw Error with the runtime's
 * numbers for type mismatch and overflow.
 */
#include "platform/vbtext.h"

#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/error.h"

namespace tktsrv {

// Switches LC_NUMERIC to the user's locale only long enough to read its separators, then sets it
// back to "C". Only one-byte separators are taken. An empty or multi-byte thousands separator
// becomes ',', or '.' when the decimal separator is ',', so in that branch the two always differ.
Regional regional_from_process_locale() {
    Regional r;
    std::setlocale(LC_NUMERIC, "");
    if (const lconv* lc = std::localeconv()) {
        if (lc->decimal_point && lc->decimal_point[0] && !lc->decimal_point[1]) {
            r.decimal_separator = lc->decimal_point[0];
        }
        if (lc->thousands_sep && lc->thousands_sep[0] && !lc->thousands_sep[1]) {
            r.thousands_separator = lc->thousands_sep[0];
        } else {
            r.thousands_separator = r.decimal_separator == ',' ? '.' : ',';
        }
    }
    std::setlocale(LC_NUMERIC, "C");
    return r;
}

namespace vb {
namespace {

[[noreturn]] void type_mismatch() { throw Error(err::kTypeMismatch, "Type mismatch"); }
[[noreturn]] void overflow() { throw Error(err::kOverflow, "Overflow"); }

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Keeps the last two digits, zero-padded: 7 gives 07 and 2024 gives 24.
std::string two(int v) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02d", v % 100);
    return buf;
}

}  // namespace

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Walks the trimmed text once and copies only digits, the point and the exponent into norm, then
// lets from_chars read norm. With ',' for thousands and '.' for decimals, " -1,234.5e2 " becomes
// "1234.5e2" with negative set, which gives -123450.
double to_double(std::string_view text, const Regional& regional) {
    std::string_view t = trim(text);
    // Normalised to the C form for from_chars: sign, digits, '.', exponent.
    std::string norm;
    norm.reserve(t.size());
    std::size_t i = 0;
    bool negative = false;
    // from_chars does not accept a leading '+', so the sign is taken off here and applied to the
    // result at the end.
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    bool digits = false;
    while (i < t.size()) {
        char c = t[i];
        if (is_digit(c)) {
            norm += c;
            digits = true;
        } else if (c == regional.thousands_separator && c != regional.decimal_separator && digits) {
            // grouping is accepted and ignored, as the runtime did
        } else {
            break;
        }
        ++i;
    }
    // "5." and ".5" both pass. A lone separator leaves digits false and fails just below.
    if (i < t.size() && t[i] == regional.decimal_separator) {
        norm += '.';
        ++i;
        while (i < t.size() && is_digit(t[i])) {
            norm += t[i++];
            digits = true;
        }
    }
    if (!digits) type_mismatch();
    // D is taken as an exponent mark as well as E, and norm always gets 'e'. At least one exponent
    // digit is needed, so "1e" and "1e+" fail.
    if (i < t.size() && (t[i] == 'E' || t[i] == 'e' || t[i] == 'D' || t[i] == 'd')) {
        norm += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) norm += t[i++];
        bool exp_digits = false;
        while (i < t.size() && is_digit(t[i])) {
            norm += t[i++];
            exp_digits = true;
        }
        if (!exp_digits) type_mismatch();
    }
    // Any trailing character, such as a second decimal separator or a letter, is a mismatch.
    if (i != t.size()) type_mismatch();
    double value = 0;
    auto [ptr, ec] = std::from_chars(norm.data(), norm.data() + norm.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // from_chars reports underflow the same way; only a huge value is an overflow
        if (std::strtod(norm.c_str(), nullptr) != 0) overflow();
        // A value too small for a double reads as zero, not as an error.
        value = 0;
    } else if (ec != std::errc() || ptr != norm.data() + norm.size()) {
        type_mismatch();
    }
    return negative ? -value : value;
}

std::int32_t to_long(std::string_view text, const Regional& regional) {
    double v = std::nearbyint(to_double(text, regional));  // default rounding: half to even
    // The range is checked on the double before the cast, which would otherwise go out of range.
    // "2147483647.5" rounds to the even 2147483648 and overflows.
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) overflow();
    return static_cast<std::int32_t>(v);
}

std::int16_t to_integer(std::string_view text, const Regional& regional) {
    double v = std::nearbyint(to_double(text, regional));
    // "2.5" gives 2 and "3.5" gives 4. "32767.5" rounds to 32768 and overflows.
    if (!(v >= -32768.0 && v <= 32767.0)) overflow();
    return static_cast<std::int16_t>(v);
}

// Any value other than a whole number below 1E+15 is printed with 15 significant digits by %.14e,
// then split into mantissa digits and exponent and laid out again. For 0.000123, the digits are
// 123 and the exponent is -4, which lays out as 0, the separator, three zeros and 123.
std::string double_text(double value, const Regional& regional) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-Inf" : "Inf";
    if (value == 0) return "0";
    // Whole numbers below 1E+15 are written in full: the common case (codes,
    // counts) without the general formatting below.
    if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
        char whole[24];
        auto end = std::to_chars(whole, whole + sizeof whole, static_cast<std::int64_t>(value)).ptr;
        return std::string(whole, end);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.14e", value);
    // buf: [-]d.ddddddddddddddde[+-]XX
    std::string s = buf;
    bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    std::size_t epos = s.find('e');
    int exponent = std::atoi(s.c_str() + epos + 1);
    // This joins the leading digit to the fraction and skips the '.' that the C numeric locale
    // puts at index 1. Trailing zeros are then cut, but at least one digit is kept.
    std::string digits = s.substr(0, 1) + s.substr(2, epos - 2);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // Exponent form is used from 1E+15 up and below 1E-05. 1.5E-07 comes out as 1,5E-07 with a ','
    // separator, and the exponent always has at least two digits.
    if (exponent >= 15 || exponent < -5) {
        out += digits[0];
        if (digits.size() > 1) {
            out += regional.decimal_separator;
            out += digits.substr(1);
        }
        out += 'E';
        out += exponent < 0 ? '-' : '+';
        int e = std::abs(exponent);
        out += e < 10 ? "0" + std::to_string(e) : std::to_string(e);
    } else if (exponent < 0) {
        out += '0';
        out += regional.decimal_separator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    } else {
        // An exponent of e puts e+1 digits before the point. 1234.5 has digits 12345 and exponent
        // 3, so it writes 1234, the separator, then 5. When rounding to 15 digits leaves no
        // fraction, zeros pad the whole part.
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
        } else {
            out += digits.substr(0, whole);
            out += regional.decimal_separator;
            out += digits.substr(whole);
        }
    }
    return out;
}

namespace {

// Expands a date or time pattern; tokens are runs of one letter.
std::string expand(const std::string& pattern, const CivilTime& c) {
    // Measures a run of one letter, then chooses the short or padded form by the run's length.
    // With "d/M/yyyy", 2024-03-05 gives 5/3/2024. With "hh:mm tt", 15:07 gives 03:07 PM. Any other
    // character is copied as many times as it repeats.
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        char ch = pattern[i];
        std::size_t n = 1;
        while (i + n < pattern.size() && pattern[i + n] == ch) ++n;
        switch (ch) {
            case 'd': out += n >= 2 ? two(c.day) : std::to_string(c.day); break;
            case 'M': out += n >= 2 ? two(c.month) : std::to_string(c.month); break;
            case 'y':
                // Three or more y's give the full year, and one or two give its last two digits.
                out += n >= 3 ? std::to_string(c.year) : two(c.year % 100);
                break;
            case 'H': out += n >= 2 ? two(c.hour) : std::to_string(c.hour); break;
            case 'h': {
                // Hours 0 and 12 both show as 12.
                int h12 = c.hour % 12 == 0 ? 12 : c.hour % 12;
                out += n >= 2 ? two(h12) : std::to_string(h12);
                break;
            }
            case 'm': out += n >= 2 ? two(c.minute) : std::to_string(c.minute); break;
            case 's': out += n >= 2 ? two(c.second) : std::to_string(c.second); break;
            case 't': out += c.hour < 12 ? (n >= 2 ? "AM" : "A") : (n >= 2 ? "PM" : "P"); break;
            default: out.append(n, ch); break;
        }
        i += n;
    }
    return out;
}

}  // namespace

std::string short_date_text(DateTime value, const Regional& regional) {
    return expand(regional.short_date, value.civil());
}

std::string long_time_text(DateTime value, const Regional& regional) {
    return expand(regional.long_time, value.civil());
}

std::string date_text(DateTime value, const Regional& regional) {
    // A value that is both the zero date and midnight takes the time-only branch and prints the
    // midnight time.
    bool has_date = value.day_number() != 0;
    bool has_time = value.seconds_of_day() != 0;
    if (has_date && !has_time) return short_date_text(value, regional);
    if (!has_date) return long_time_text(value, regional);
    return short_date_text(value, regional) + " " + long_time_text(value, regional);
}

// Maps each byte to one byte, so the size never changes. Besides the ASCII letters, it moves the
// upper Latin range down by 0x20, leaving 0xF7 as is, and remaps four further bytes.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 'a' && c <= 'z') {
            c -= 0x20;
        } else if (c >= 0xE0 && c <= 0xFE && c != 0xF7) {
            c -= 0x20;
        } else if (c == 0x9A || c == 0x9C || c == 0x9E) {
            c -= 0x10;
        } else if (c == 0xFF) {
            c = 0x9F;
        }
        ch = static_cast<char>(c);
    }
    return out;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    // The size test is only a shortcut, since upper keeps sizes.
    return a.size() == b.size() && upper(a) == upper(b);
}

bool contains_nocase(std::string_view haystack, std::string_view needle) {
    // An empty needle is found in any text, an empty one included.
    return upper(haystack).find(upper(needle)) != std::string::npos;
}

}  // namespace vb
}  // namespace tktsrv
