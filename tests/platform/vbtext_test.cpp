/*
 * Checks the vb text conversions, which read and write numbers and dates according to a Regional
 * setting and raise numbered Error values on bad input. Two settings are used: one with a comma
 * decimal and day-first dates, one with a point decimal, month-first dates and a 12-hour clock.
 * Reading, integer rounding and range, the default number form, short and long date forms, and
 * case handling over Windows-1252 bytes are checked in turn.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

// Fields in order: the decimal separator, the grouping separator, then the date and time formats.
// "1.234,5" reads as 1234.5 with this setting.
const Regional kArgentina{',', '.', "dd/MM/yyyy", "HH:mm:ss"};
const Regional kUs{'.', ',', "M/d/yyyy", "h:mm:ss tt"};

TEST(VbText, NumbersReadWithTheRegionalSeparator) {
    struct Case {
        const char* text;
        const Regional* reg;
        double value;
    };
    const Case ok[] = {
        {"150", &kArgentina, 150},       {" 2,5 ", &kArgentina, 2.5},   {"1.234,5", &kArgentina, 1234.5},
        {"-0,01", &kArgentina, -0.01},   {"2.5", &kUs, 2.5},            {"1e3", &kUs, 1000},
        {"+7", &kUs, 7},                 {",5", &kArgentina, 0.5},      {"3.", &kUs, 3},
    };
    // Accepted: surrounding blanks, grouping separators, a leading sign, an exponent, and a
    // missing integer part or fraction part.
    for (const auto& c : ok) EXPECT_DOUBLE_EQ(vb::to_double(c.text, *c.reg), c.value) << c.text;

    // Each rejected text raises error 13, "Type mismatch". Trailing junk, a bare exponent, a
    // doubled sign, an inner blank, a lone separator and a hex prefix all count as bad.
    for (const char* bad : {"", " ", "abc", "2,5x", "1e", "--1", "1 2", ".", "0x10"}) {
        try {
            vb::to_double(bad, kUs);
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), 13) << bad;
            EXPECT_EQ(e.description(), "Type mismatch");
        }
    }
    // A value beyond the double range also raises; its number is not checked.
    EXPECT_THROW(vb::to_double("1e999", kUs), Error);
}

TEST(VbText, IntegersRoundHalfToEvenAndOverflow) {
    // Halves round to the even neighbour: 2,5 gives 2 and 3,5 gives 4.
    EXPECT_EQ(vb::to_integer("2,5", kArgentina), 2);
    EXPECT_EQ(vb::to_integer("3,5", kArgentina), 4);
    // to_integer holds 16 bits: -32768 is accepted, while 32768 raises 6, "Overflow".
    EXPECT_EQ(vb::to_integer("-32768", kArgentina), -32768);
    try {
        vb::to_integer("32768", kArgentina);
        ADD_FAILURE();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 6);
        EXPECT_EQ(e.description(), "Overflow");
    }
    // to_long holds 32 bits: 2147483647 fits and one more raises.
    EXPECT_EQ(vb::to_long("2147483647", kUs), 2147483647);
    EXPECT_THROW(vb::to_long("2147483648", kUs), Error);
}

TEST(VbText, DoublesWrittenInTheDefaultForm) {
    struct Case {
        double value;
        const char* text;
    };
    // At most 15 significant digits are written, so 0.1+0.2 prints "0,3". From 1e15 up, and below
    // 0.00001, the E form is used, with a signed exponent of at least two digits.
    const Case cases[] = {
        {0, "0"},
        {12.5, "12,5"},
        {-0.25, "-0,25"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3, "0,333333333333333"},
        {123456789012345, "123456789012345"},
        {1e15, "1E+15"},
        {1.5e-7, "1,5E-07"},
        {0.00001, "0,00001"},
        {0.000001, "1E-06"},
        {100, "100"},
        {-2500, "-2500"},
        {-999999999999999, "-999999999999999"},
        {-1e15, "-1E+15"},
        {2.0 / 3 * 1e20, "6,66666666666667E+19"},
    };
    for (const auto& c : cases) EXPECT_EQ(vb::double_text(c.value, kArgentina), c.text) << c.value;
}

TEST(VbText, DatesWrittenInTheShortAndLongForms) {
    DateTime full = DateTime::from_civil(2026, 12, 7, 14, 5, 3);
    // The short date and time follow each setting's formats; the US form drops leading zeros and
    // uses a 12-hour clock with PM.
    EXPECT_EQ(vb::date_text(full, kArgentina), "07/12/2026 14:05:03");
    EXPECT_EQ(vb::date_text(full, kUs), "12/7/2026 2:05:03 PM");
    // Midnight prints the date alone.
    EXPECT_EQ(vb::date_text(DateTime::from_civil(2026, 12, 7), kArgentina), "07/12/2026");
    // A time on the zero date 1899-12-30 prints the time alone.
    EXPECT_EQ(vb::date_text(DateTime::from_civil(1899, 12, 30, 9, 0, 0), kArgentina), "09:00:00");
}

TEST(VbText, UpperCaseOverWindows1252) {
    // Accented lower-case bytes map to their Windows-1252 upper-case bytes, not only ASCII
    // letters.
    EXPECT_EQ(vb::upper("d\xE9" "bito \xF1" "and\xFA"), "D\xC9" "BITO \xD1" "AND\xDA");
    EXPECT_TRUE(vb::contains_nocase("Documento excede Jornada Fiscal", "DOCUMENTO EXCEDE JORNADA"));
    EXPECT_TRUE(vb::equals_nocase("caja1", "CAJA1"));
    EXPECT_FALSE(vb::equals_nocase("caja1", "CAJA12"));
}

}  // namespace
}  // namespace tktsrv
