/*
 * Tests that HASARNG_PRINT_CONFIGS_IFH turns the LBCONFIG settings list into zone-line calls and
 * one configuration call on the printer numbered by GLOBAL_NET_PRINTER. The fake printer of
 * TestSite records each call as a string. The run helper installs a list, runs the routine and
 * returns those strings, so each test compares the exact sequence. The cases cover every text
 * filled, empty or missing entries, and a printer failure that must reach the caller as Error.
 */
#include "printer/zones.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

using testing::TestSite;

// Settings list with the given items filled, the rest empty.
TextList settings(std::initializer_list<std::pair<std::size_t, std::string>> items) {
    // 81 entries make every index up to 80 valid; entries not listed stay empty strings.
    TextList list(81);
    for (const auto& [i, v] : items) list[i] = v;
    return list;
}

// The printer is looked up after the routine runs, so GLOBAL_NET_PRINTER must be set before
// calling.
std::vector<std::string> run(TestSite& site, TextList list) {
    site.app->LBCONFIG = std::move(list);
    HASARNG_PRINT_CONFIGS_IFH(*site.app);
    return site.printer(site.app->g.GLOBAL_NET_PRINTER).calls;
}

TEST(ZoneConfiguration, AllTextsFilled) {
    TestSite site;
    // The calls are expected on fake printer 2; the third test reads printer 1 without setting
    // this.
    site.app->g.GLOBAL_NET_PRINTER = 2;
    auto calls = run(site, settings({{0, "Razon"}, {14, "BOLERA"}, {15, "Av. Siempre Viva 1"}, {16, "CUIT 20-1"},
                                     {18, "Gracias"}, {77, "Vuelva"}, {78, "Pronto"}}));
    // Fourteen calls are expected: thirteen zone lines, then FijarConfiguracion(57, "0"). Item 0
    // is not printed here because item 14 is filled.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "FijarLineaZona(1, [0111], \"BOLERA\", 84, 70)",
                         "FijarLineaZona(2, [1111], \" \", 84, 70)",
                         "FijarLineaZona(0, [1000], \" \", 84, 72)",
                         "FijarLineaZona(0, [1000], \" \", 84, 104)",
                         "FijarLineaZona(1, [0000], \" \", 84, 84)",
                         "FijarLineaZona(2, [0011], \"Gracias\", 84, 84)",
                         "FijarLineaZona(3, [0010], \"Vuelva\", 84, 84)",
                         "FijarLineaZona(4, [0010], \"Pronto\", 84, 84)",
                         "FijarLineaZona(0, [0010], \" \", 84, 116)",
                         "FijarLineaZona(1, [0000], \"Av. Siempre Viva 1\", 84, 79)",
                         "FijarLineaZona(2, [0000], \"CUIT 20-1\", 84, 79)",
                         "FijarLineaZona(3, [1000], \" \", 84, 79)",
                         "FijarLineaZona(4, [1000], \" \", 84, 79)",
                         "FijarConfiguracion(57, \"0\")",
                     }));
}

TEST(ZoneConfiguration, EmptyTextsFallBackOrEraseWithTheFirstFlag) {
    TestSite site;
    // 14 empty: item 0; 15 and 48 empty: the empty text; 16 empty: item 49;
    // 18 empty then 77 filled: the first flag stays on from call 6.
    auto calls = run(site, settings({{0, "Razon"}, {49, "Pie"}, {77, "Vuelva"}}));
    // Item 14 is empty, so the first zone line takes item 0.
    EXPECT_EQ(calls[0], "FijarLineaZona(1, [0111], \"Razon\", 84, 70)");
    EXPECT_EQ(calls[5], "FijarLineaZona(2, [1000], \"\", 84, 84)");
    EXPECT_EQ(calls[6], "FijarLineaZona(3, [1010], \"Vuelva\", 84, 84)");
    EXPECT_EQ(calls[7], "FijarLineaZona(4, [1010], \"\", 84, 84)");
    // Item 15 is empty, so the text is empty and the first flag stays on.
    EXPECT_EQ(calls[9], "FijarLineaZona(1, [1010], \"\", 84, 79)");
    // Item 16 is empty, so item 49 is used in its place.
    EXPECT_EQ(calls[10], "FijarLineaZona(2, [0000], \"Pie\", 84, 79)");
    // A settings list shorter than the items read counts them as empty.
    TestSite shorter;
    auto short_calls = run(shorter, TextList{"Solo"});
    EXPECT_EQ(short_calls[0], "FijarLineaZona(1, [0111], \"Solo\", 84, 70)");
    // Even with a one-entry list, all fourteen calls are still made.
    EXPECT_EQ(short_calls.size(), 14u);
}

TEST(ZoneConfiguration, APrinterErrorStopsAtTheFailingCallAndGoesToTheCaller) {
    TestSite site;
    // The failure is on the last call, so every earlier call has already been recorded.
    site.printer(1).failures.emplace("FijarConfiguracion", Error(err::kAutomationError, "COMANDO INVALIDO"));
    site.app->LBCONFIG = settings({});
    EXPECT_THROW(HASARNG_PRINT_CONFIGS_IFH(*site.app), Error);
    // The count of fourteen includes the failing call itself.
    EXPECT_EQ(site.printer(1).calls.size(), 14u);

    TestSite none;
    // Printer 0 must also end in Error rather than sending calls.
    none.app->g.GLOBAL_NET_PRINTER = 0;
    EXPECT_THROW(HASARNG_PRINT_CONFIGS_IFH(*none.app), Error);
}

}  // namespace
}  // namespace tktsrv
