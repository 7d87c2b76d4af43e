/*
 * Tests HASAR_STATUS_IFH and HASARNG_STOP against a TestSite whose fake printer returns preset
 * flag arrays, fails on request and records every call. The status check reads the mechanism flags
 * first, and the fiscal flags only when the mechanism shows no problem. It shows the first problem
 * found, in a fixed order, in the site window, or writes "OK" in label cell (73, 3) when it finds
 * none. The stop pauses ten seconds, disconnects the current printer and removes it from the
 * string of connected printers.
 */
#include "printer/status.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

using testing::TestSite;

// Builds a flag array from 1-based positions, so mech({6}) sets index 5; fiscal() below does the
// same for the fiscal array.
PrinterFlags mech(std::initializer_list<int> on) {
    PrinterFlags f{};
    for (int p : on) f[static_cast<std::size_t>(p - 1)] = true;
    return f;
}

FiscalFlags fiscal(std::initializer_list<int> on) {
    FiscalFlags f{};
    for (int p : on) f[static_cast<std::size_t>(p - 1)] = true;
    return f;
}

TEST(PrinterStatus, ShowsTheFirstProblemInTheCheckingOrder) {
    struct Case {
        PrinterFlags m;
        FiscalFlags f;
        const char* shown;
    };
    // Each case turns on several problems at once, and the expected text is the one checked first.
    // Fiscal position 10 is on in most cases; when it is off, the text is "Mem. Fiscal
    // Inicializada" even with position 8 on.
    const Case cases[] = {
        {mech({6, 4, 5}), fiscal({10}), "Tampa Aberta"},
        {mech({4, 5, 1}), fiscal({10}), "Falta Papel Jornal"},
        {mech({1, 3, 8, 2}), fiscal({10}), "Impressora Ocupada"},
        {mech({8, 2}), fiscal({10}), "Estado ou Logico"},
        {mech({7}), fiscal({10, 11, 7}), "Doc. Fiscal Aberto"},  // position 7 of the mechanism is not read
        {mech({}), fiscal({10, 12, 11}), "Doc. Aberto"},
        {mech({}), fiscal({10, 13, 6}), "Erro de Execu\xE7\xE3o"},
        {mech({}), fiscal({10, 2, 5}), "Erro Mem. Trabalho'790"},
        {mech({}), fiscal({10, 9, 8}), "Mem. Fiscal Quase Cheia"},
        {mech({}), fiscal({8}), "Mem. Fiscal Inicializada"},
        {mech({}), fiscal({10, 8}), "Mem. Fiscal Cheia"},
        {mech({}), fiscal({}), "Mem. Fiscal Inicializada"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        TestSite site;
        site.shape_labels();
        site.printer(1).printer_flags = c.m;
        site.printer(1).fiscal_flags = c.f;
        HASAR_STATUS_IFH(*site.app);
        EXPECT_EQ(site.window.shown, (std::vector<std::string>{c.shown}));
        EXPECT_FALSE(site.window.visible);
        // Showing a problem moves the site clock on by 5000 ms, and the window ends hidden with no
        // mark written.
        EXPECT_EQ(site.clock.monotonic_ms(), 5000);
        EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "");
    }
}

TEST(PrinterStatus, AHealthyPrinterIsMarkedAndNothingShown) {
    TestSite site;
    site.shape_labels();
    HASAR_STATUS_IFH(*site.app);
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "OK");
    EXPECT_TRUE(site.window.shown.empty());
    // The fiscal record is read only when the mechanism is fine.
    site.printer(1).calls.clear();
    site.printer(1).printer_flags = mech({3});
    HASAR_STATUS_IFH(*site.app);
    EXPECT_EQ(site.printer(1).calls, (std::vector<std::string>{"ConsultarEstadoImpresora()"}));
}

TEST(PrinterStatus, EndsQuietlyWhenThePrinterCannotBeAsked) {
    // Printer numbers 0 and 5 end the check with nothing shown and no mark.
    for (int number : {0, 5}) {
        TestSite site;
        site.shape_labels();
        site.app->g.GLOBAL_NET_PRINTER = number;
        HASAR_STATUS_IFH(*site.app);
        EXPECT_TRUE(site.window.shown.empty());
        EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "");
    }
    TestSite site;
    site.shape_labels();
    // A failing fiscal query is absorbed: nothing is shown, no mark is written and no time passes.
    site.printer(1).failures.emplace("ConsultarEstadoFiscal", Error(err::kAutomationError, "SIN RESPUESTA"));
    HASAR_STATUS_IFH(*site.app);
    EXPECT_TRUE(site.window.shown.empty());
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "");
    EXPECT_EQ(site.clock.monotonic_ms(), 0);
}

TEST(PrinterStop, DisconnectsTheCurrentPrinterAfterTenSeconds) {
    TestSite site;
    // Connected printers are kept as a string of digits; disconnecting printer 1 removes both of
    // its 1s from "121", which leaves "2".
    site.app->g.GLOBAL_CONNECTED_PRINTERS = "121";
    site.app->g.GLOBAL_NET_PRINTER = 1;
    // Other timers keep ticking during the pause.
    int ticks = 0;
    site.app->TimerUPDATES.set_handler([&] { ++ticks; });
    site.app->TimerUPDATES.set_interval(1000);
    site.app->TimerUPDATES.set_enabled(true);
    // During the 10 s pause TimerUPDATES still runs, which gives at least 9 of its 1 s ticks.
    HASARNG_STOP(*site.app);
    EXPECT_EQ(site.clock.monotonic_ms(), 10000);
    EXPECT_GE(ticks, 9);
    EXPECT_EQ(site.printer(1).calls, (std::vector<std::string>{"Desconectar()"}));
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "2");
}

TEST(PrinterStop, ARefusedDisconnectGoesToTheCallerAndKeepsTheList) {
    TestSite site;
    site.app->g.GLOBAL_CONNECTED_PRINTERS = "12";
    site.printer(1).failures.emplace("Desconectar", Error(err::kAutomationError, "IMPRESORA NO CONECTADA"));
    // The error reaches the caller and the list is left as it was.
    EXPECT_THROW(HASARNG_STOP(*site.app), Error);
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "12");
}

}  // namespace
}  // namespace tktsrv
