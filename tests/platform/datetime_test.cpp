/*
 * Tests DateTime's civil fields, with carrying of out-of-range values, and its serial day numbers,
 * where 1899-12-30 is 0.
 */
#include "platform/datetime.h"

#include <gtest/gtest.h>

namespace tktsrv {
namespace {

// from_civil carries out-of-range fields: month 13 becomes January of the next year, and 01:00
// minus 180 minutes is 22:00 the day before. Dates before the serial zero still round-trip.
TEST(DateTime, CivilRoundTripAndCarry) {
    struct Case { CivilTime in; CivilTime out; };
    const Case cases[] = {
        {{2026, 12, 7, 14, 40, 53}, {2026, 12, 7, 14, 40, 53}},
        {{1899, 12, 30, 0, 0, 0}, {1899, 12, 30, 0, 0, 0}},
        {{2024, 2, 29, 23, 59, 59}, {2024, 2, 29, 23, 59, 59}},
        // a negative minute moves into the previous day
        {{2026, 12, 7, 1, -180, 0}, {2026, 12, 6, 22, 0, 0}},
        {{2026, 13, 1, 0, 0, 0}, {2027, 1, 1, 0, 0, 0}},
        {{1850, 3, 1, 12, 0, 0}, {1850, 3, 1, 12, 0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateTime::from_civil(c.in).civil(), c.out) << c.in.year << "-" << c.in.month;
    }
}

// The whole part counts days and the fraction is the time of day, so 36526.5 is noon. For
// negatives the fraction still runs forward: -1.25 is day -1 at 06:00, not day -2 at 18:00.
TEST(DateTime, SerialMatchesTheOldRuntime) {
    EXPECT_EQ(DateTime::from_civil(1899, 12, 30).serial(), 0.0);
    EXPECT_EQ(DateTime::from_civil(2000, 1, 1).serial(), 36526.0);
    EXPECT_EQ(DateTime::from_serial(36526.5).civil(), (CivilTime{2000, 1, 1, 12, 0, 0}));
    EXPECT_EQ(DateTime::from_serial(-1.25).civil(), (CivilTime{1899, 12, 29, 6, 0, 0}));
}

}  // namespace
}  // namespace tktsrv
