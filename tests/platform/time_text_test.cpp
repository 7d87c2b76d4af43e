/*
 * Checks format_time_text and parse_time_text against the named patterns in time_pattern.
 * Formatting is tried at one fixed moment for every pattern, plus the zero date and a five-digit
 * year for field widths. Parsing is tried against a table of accepted texts and of texts rejected
 * for an impossible date, an out-of-range field or a wrong shape. Finally three patterns must read
 * back exactly the moment they wrote.
 */
#include "platform/time_text.h"

#include <gtest/gtest.h>

namespace tktsrv {
namespace {

namespace p = time_pattern;

TEST(TimeText, FormatsEachPattern) {
    // Every field below ten shows that each field is zero-padded to its width.
    const DateTime t = DateTime::from_civil(2026, 3, 7, 9, 5, 4);
    struct Case {
        std::string_view pattern;
        const char* expected;
    };
    const Case cases[] = {
        {p::kDate, "2026-03-07"},
        {p::kTime, "09:05:04"},
        {p::kDateTime, "2026-03-07 09:05:04"},
        {p::kStamp, "2026-03-07T09:05:04"},
        {p::kCompactStamp, "20260307090504"},
        {p::kCompactDate, "20260307"},
        {p::kPrinterDate, "260307"},
        {p::kPrinterTime, "090504"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_time_text(t, c.pattern), c.expected) << c.pattern;
    // The runtime's zero date and a five-digit year keep printf's widths.
    EXPECT_EQ(format_time_text(DateTime{}, p::kDateTime), "1899-12-30 00:00:00");
    // A year above 9999 keeps all five digits instead of being cut to four.
    EXPECT_EQ(format_time_text(DateTime::from_civil(10000, 1, 2), p::kDate), "10000-01-02");
}

TEST(TimeText, ParsesOnlyWhatThePatternAndTheCalendarAllow) {
    struct Case {
        std::string_view text;
        std::string_view pattern;
        std::optional<CivilTime> expected;
    };
    // Two-digit printer years read as 20yy, so "991231" gives 2099. A time-only pattern yields the
    // zero date 1899-12-30. 2000-02-29 is accepted and 1900-02-29 rejected, since 1900 is not a
    // leap year.
    const Case cases[] = {
        {"2026-03-07 09:05:04", p::kDateTime, CivilTime{2026, 3, 7, 9, 5, 4}},
        {"2026-03-07T23:59:59", p::kStamp, CivilTime{2026, 3, 7, 23, 59, 59}},
        {"2024-02-29", p::kDate, CivilTime{2024, 2, 29}},
        {"2000-02-29", p::kDate, CivilTime{2000, 2, 29}},
        {"260430", p::kPrinterDate, CivilTime{2026, 4, 30}},
        {"991231", p::kPrinterDate, CivilTime{2099, 12, 31}},
        {"000000", p::kPrinterTime, CivilTime{1899, 12, 30, 0, 0, 0}},
        {"235959", p::kPrinterTime, CivilTime{1899, 12, 30, 23, 59, 59}},
        // impossible dates
        {"260431", p::kPrinterDate, std::nullopt},
        {"2026-04-31", p::kDate, std::nullopt},
        {"2025-02-29", p::kDate, std::nullopt},
        {"1900-02-29", p::kDate, std::nullopt},
        {"2026-06-31 10:00:00", p::kDateTime, std::nullopt},
        // out-of-range fields
        {"2026-00-10", p::kDate, std::nullopt},
        {"2026-13-10", p::kDate, std::nullopt},
        {"2026-01-00", p::kDate, std::nullopt},
        {"2026-01-32", p::kDate, std::nullopt},
        {"240000", p::kPrinterTime, std::nullopt},
        {"126000", p::kPrinterTime, std::nullopt},
        {"120060", p::kPrinterTime, std::nullopt},
        // shape: trailing junk, short fields, signs, blanks, the other separator
        {"2026-03-07 09:05:04x", p::kDateTime, std::nullopt},
        {"2026-03-07 09:05:04 ", p::kDateTime, std::nullopt},
        {"2026-03-07 09:05", p::kDateTime, std::nullopt},
        {"2026-3-07 09:05:04", p::kDateTime, std::nullopt},
        {"2026-03-07 9:05:04", p::kDateTime, std::nullopt},
        {"2026-03-07 -9:05:04", p::kDateTime, std::nullopt},
        {"2026-03-07 +9:05:04", p::kDateTime, std::nullopt},
        {" 2026-03-07 09:05:04", p::kDateTime, std::nullopt},
        {"2026-03-07T09:05:04", p::kDateTime, std::nullopt},
        {"2026-03-07 09:05:04", p::kStamp, std::nullopt},
        {"26030", p::kPrinterDate, std::nullopt},
        {"2603071", p::kPrinterDate, std::nullopt},
        {"", p::kPrinterTime, std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_time_text(c.text, c.pattern);
        // ASSERT stops at the first text whose accept or reject is wrong. Values are compared only
        // for accepted texts.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (got) {
            EXPECT_EQ(got->civil(), *c.expected) << c.text;
        }
    }
}

TEST(TimeText, EveryPatternReadsBackWhatItWrote) {
    // The last day of the year and second 59 are the edges most easily lost in a round trip; the
    // parsed DateTime must equal t exactly.
    const DateTime t = DateTime::from_civil(2031, 12, 31, 23, 0, 59);
    for (auto pattern : {p::kDateTime, p::kStamp, p::kCompactStamp})
        EXPECT_EQ(parse_time_text(format_time_text(t, pattern), pattern), t) << pattern;
}

}  // namespace
}  // namespace tktsrv
