/*
 * Tests the printer connection run HASAR_CONNECT_IFH, the periodic retry
 * RETRY_PRINTER_CONNECTIONS, the one-shot TimerRUNONCE_TICK and without_printer, all on a TestSite
 * with a fake network, recorded printer controls, a virtual clock and a fake window. Rows are
 * written into the HFGFiscalPrinters table, the run is started with a selector ("ALL" or a digit),
 * and each test checks which addresses were pinged, the calls each control received, the trace
 * lines, the window and GLOBAL_CONNECTED_PRINTERS. That global is a string of control digits in
 * the order they connected, and it persists from one run to the next, deciding between a full
 * Conectar and a status check only.
 */
#include "printer/connect.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

using testing::TestSite;

// Empty timeout fields stay empty in the table, and the run is expected to fall back to 5000 ms
// for each.
struct Row {
    std::string fp, ip, port = "80", tconn, tcmd, name;
};

// Replaces the table with an empty 26-column one and appends one row per entry: fp in column 1, ip
// 4, a fixed mask 5 and gateway 6, port 7, timeouts 8 and 9, display name 25, which defaults to
// "HASAR P441 " followed by fp.
void load_rows(App& app, const std::vector<Row>& rows) {
    app.HFGFiscalPrinters = Table(0, 26);
    for (const auto& r : rows) {
        std::size_t i = app.HFGFiscalPrinters.rows();
        app.HFGFiscalPrinters.add_row();
        app.HFGFiscalPrinters.set_cell(i, 1, r.fp);
        app.HFGFiscalPrinters.set_cell(i, 4, r.ip);
        app.HFGFiscalPrinters.set_cell(i, 5, "255.255.255.0");
        app.HFGFiscalPrinters.set_cell(i, 6, "1.0.0.0");
        app.HFGFiscalPrinters.set_cell(i, 7, r.port);
        app.HFGFiscalPrinters.set_cell(i, 8, r.tconn);
        app.HFGFiscalPrinters.set_cell(i, 9, r.tcmd);
        app.HFGFiscalPrinters.set_cell(i, 25, r.name.empty() ? "HASAR P441 " + r.fp : r.name);
    }
}

class ConnectTest : public ::testing::Test {
protected:
    // Labels are shaped and tracing switched on before every test, so trace_texts holds every line
    // a run writes.
    ConnectTest() {
        site.shape_labels();
        site.enable_trace();
    }
    App& app() { return *site.app; }
    // Registers a successful ping reply for ip.
    void answers(const std::string& ip) { site.network.ping_answers[ip] = {true, 1, 1, {}}; }
    // Returns a copy of the calls recorded on control n, so later calls do not change it.
    std::vector<std::string> calls(int n) { return site.printer(n).calls; }

    TestSite site;
};

TEST_F(ConnectTest, ConnectsAnAnsweringPrinterAndTracesEveryStep) {
    load_rows(app(), {{"IFH1", "192.168.1.50", "", "", "", "HASAR P441 IFH1"}});
    answers("192.168.1.50");
    app().g.GLOBAL_WIN_VERSION = "6";
    HASAR_CONNECT_IFH(app(), "ALL");

    // Empty timeout cells become 5000 ms for both connection and command, and a successful
    // Conectar is followed by the two status queries.
    EXPECT_EQ(calls(1),
              (std::vector<std::string>{"Conectar(\"192.168.1.50\", 80, 5000, 5000)",
                                        "ConsultarEstadoImpresora()", "ConsultarEstadoFiscal()"}));
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_EQ(site.trace_texts(),
              (std::vector<std::string>{
                  "HASAR_CONNECT_IFH - START",
                  "WIN VERSION: 6",
                  "LOSPRINTERS: ALL",
                  "MACHINE: CAJA1",
                  "Intentando Conectar con la Impresora en la Red - HASAR P441 IFH1",
                  "PING - PRE",
                  "ELIP: 192.168.1.50",
                  "PING - POST",
                  "ELlResult PING: True",
                  "EL_NET_PRINTER: 1",
                  "Conectar - PRE",
                  "Conectar - POST",
                  "HASAR P441 IFH1 Connected!!!",
                  "HASAR_CONNECT_IFH - END",
              }));
    // On success the label names the printer at font size 24, the window ends hidden, and no time
    // passes.
    EXPECT_EQ(site.window.label, "Intentando Conectar con la Impresora HASAR P441 IFH1 en la Red");
    EXPECT_EQ(site.window.font_size, 24);
    EXPECT_FALSE(site.window.visible);
    EXPECT_EQ(site.clock.monotonic_ms(), 0);  // no failure, no pause
}

TEST_F(ConnectTest, APrinterThatDoesNotAnswerIsReportedAndTriedAgainNextRun) {
    // The connection timeout uses the regional decimal comma; the trace echoes the raw cell, while
    // the empty command timeout is shown as its 5000 default.
    load_rows(app(), {{"IFH2", "10.1.1.9", "80", "2500,5", "", "Caja 2"}});
    app().os.regional.decimal_separator = ',';
    app().os.regional.thousands_separator = '.';
    site.network.ping_answers["10.1.1.9"] = {false, 0, 0, "no answer within 4000 ms"};
    HASAR_CONNECT_IFH(app(), "ALL");

    auto t = site.trace_texts();
    // Skips the eight opening lines, START through PING - POST, which match the first test.
    std::vector<std::string> tail(t.begin() + 8, t.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "ELlResult PING: False",
                        "PING ERROR: no answer within 4000 ms",
                        "FP: IFH2",
                        "IP: 10.1.1.9",
                        "ELMASK: 255.255.255.0",
                        "ELGATEWAY: 1.0.0.0",
                        "ELNetworkPORT: 80",
                        "ELTimeOutCONNECTION: 2500,5",
                        "ELTimeOutCOMMAND: 5000",
                        "Caja 2 NOT Connected",
                        "Caja 2 - SIN Conexion\r",
                        "HASAR_CONNECT_IFH - END",
                    }));
    EXPECT_FALSE(site.app->has_printer(2));  // no control was even made
    // A failed row costs a 5000 ms pause on the clock.
    EXPECT_EQ(site.clock.monotonic_ms(), 5000);
    EXPECT_FALSE(site.window.visible);
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "");

    HASAR_CONNECT_IFH(app(), "ALL");
    // The failure is not remembered: the next run pings the same address again.
    EXPECT_EQ(site.network.pinged, (std::vector<std::string>{"10.1.1.9", "10.1.1.9"}));
}

TEST_F(ConnectTest, LosPrintersSelectsTheRowsWhoseFpEndsInIt) {
    // The fourth row has no IP and is never pinged, not even by the later "ALL" run.
    load_rows(app(), {{"IFH1", "10.0.0.1"},
                      {"IFH2", "10.0.0.2"},
                      {"BAR2", "10.0.0.22"},
                      {"IFH3", ""},
                      {"IFH12", "10.0.0.12"}});
    for (auto ip : {"10.0.0.1", "10.0.0.2", "10.0.0.22", "10.0.0.12"}) answers(ip);
    // Selector "2" takes the rows whose fp ends in 2: IFH2, BAR2 and IFH12, pinged in table order.
    HASAR_CONNECT_IFH(app(), "2");
    EXPECT_EQ(site.network.pinged,
              (std::vector<std::string>{"10.0.0.2", "10.0.0.22", "10.0.0.12"}));
    // BAR2 and IFH12 share control 2 with IFH2: connected once, then only checked.
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "2");
    auto c = calls(2);
    EXPECT_EQ(
        std::count_if(c.begin(), c.end(), [](auto& s) { return s.rfind("Conectar(", 0) == 0; }), 1);
    // Control 1 must get no Conectar from a run restricted to 2.
    for (const auto& call : calls(1))
        EXPECT_EQ(call.rfind("Conectar", 0), std::string::npos) << call;

    site.network.pinged.clear();
    HASAR_CONNECT_IFH(app(), "ALL");
    EXPECT_EQ(site.network.pinged,
              (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.22", "10.0.0.12"}));
    // 2 was already listed, so only 1 is appended, giving "21".
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "21");
}

TEST_F(ConnectTest, ASecondRunPingsAgainButOnlyChecksTheStatus) {
    load_rows(app(), {{"IFH1", "10.0.0.1"}, {"IFH2", "10.0.0.2"}});
    answers("10.0.0.1");
    answers("10.0.0.2");
    HASAR_CONNECT_IFH(app(), "ALL");
    site.printer(1).calls.clear();
    site.printer(2).calls.clear();
    site.network.pinged.clear();

    // Both rows are pinged again, but no digit is added twice and no Conectar is made.
    HASAR_CONNECT_IFH(app(), "ALL");
    EXPECT_EQ(site.network.pinged.size(), 2u);
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "12");
    // The status check asks the current printer (GLOBAL_NET_PRINTER), once per row.
    EXPECT_EQ(calls(1),
              (std::vector<std::string>{"ConsultarEstadoImpresora()", "ConsultarEstadoFiscal()",
                                        "ConsultarEstadoImpresora()", "ConsultarEstadoFiscal()"}));
    // Both rows' status queries go to control 1 (the current printer), so control 2 receives
    // nothing.
    EXPECT_TRUE(calls(2).empty());
}

TEST_F(ConnectTest, AFailedConectarTracesTheErrorBlockAndForgetsThatNumber) {
    load_rows(app(), {{"IFH3", "10.0.0.3", "80", "100", "200", "Caja 3"}});
    answers("10.0.0.3");
    // 3 is not in the list and never gets added, so the failure leaves "12" as it was.
    app().g.GLOBAL_CONNECTED_PRINTERS = "12";
    site.printer(3).failures.emplace("Conectar",
                                     Error(err::kAutomationError, "TIEMPO DE ESPERA AGOTADO"));
    HASAR_CONNECT_IFH(app(), "3");

    auto t = site.trace_texts();
    auto start = std::find(t.begin(), t.end(), "ERROR START");
    ASSERT_NE(start, t.end());
    // The block is 13 lines from ERROR START to ERROR - END; the number traced is kAutomationError
    // as given to the fake.
    EXPECT_EQ(
        std::vector<std::string>(start, start + 13),
        (std::vector<std::string>{
            "ERROR START", "ELNETWORKPRINTER: Caja 3",
            "Error = -2147467259 - TIEMPO DE ESPERA AGOTADO", "FP: IFH3", "ERROR #: -2147467259",
            "ERROR DESCRIPTION: TIEMPO DE ESPERA AGOTADO", "IP: 10.0.0.3", "ELMASK: 255.255.255.0",
            "ELGATEWAY: 1.0.0.0", "ELNetworkPORT: 80", "ELTimeOutCONNECTION: 100",
            "ELTimeOutCOMMAND: 200", "ERROR - END"}));
    // A failed Conectar is followed by Desconectar on the same control.
    EXPECT_EQ(calls(3),
              (std::vector<std::string>{"Conectar(\"10.0.0.3\", 80, 100, 200)", "Desconectar()"}));
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "12");
}

// The cycle calls the retry every tick; one printer is tried per tick, each
// not-connected printer once every 30 seconds, a failure traced once, nothing shown.
TEST_F(ConnectTest, PrintersNotConnectedAreRetriedOneATickEveryThirtySeconds) {
    load_rows(app(), {{"IFH1", "10.0.0.1", "80", "", "", "Caja 1"},
                      {"IFH2", "10.0.0.2", "80", "", "", "Caja 2"},
                      {"IFH3", "10.0.0.3", "80", "", "", "Caja 3"}});
    // Control 2 counts as connected, so each retry round skips it.
    app().g.GLOBAL_CONNECTED_PRINTERS = "2";
    site.printer(3).failures.emplace("Conectar",
                                     Error(err::kAutomationError, "TIEMPO DE ESPERA AGOTADO"));
    answers("10.0.0.3");
    // Each tick advances one second and runs one retry; at most one ping per tick is allowed.
    auto tick = [&] {
        site.clock.advance_ms(1000);
        std::size_t before = site.network.pinged.size();
        RETRY_PRINTER_CONNECTIONS(app());
        EXPECT_LE(site.network.pinged.size(), before + 1) << "more than one ping in a tick";
    };
    for (int s = 0; s < 29; ++s) tick();
    // Twenty-nine seconds in, no printer is due yet.
    EXPECT_TRUE(site.network.pinged.empty());
    for (int s = 0; s < 5; ++s) tick();  // a round: printer 1, then 3; 2 is connected
    // Within the next five ticks printer 1 (no ping reply registered) and printer 3 (Conectar
    // fails) are each tried once.
    EXPECT_EQ(site.network.pinged, (std::vector<std::string>{"10.0.0.1", "10.0.0.3"}));
    EXPECT_EQ(calls(3), (std::vector<std::string>{"Conectar(\"10.0.0.3\", 80, 5000, 5000)",
                                                  "Desconectar()"}));
    for (int s = 0; s < 30; ++s) tick();  // the next round fails the same way
    // The second round tries both again, making four pings in all.
    EXPECT_EQ(site.network.pinged.size(), 4u);

    site.printer(3).failures.clear();
    answers("10.0.0.1");
    for (int s = 0; s < 30; ++s) tick();
    // With both fixed, the third round connects 1 and then 3, appended after 2.
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "213");
    auto t = site.trace_texts();
    // Each failing printer is traced only once even though it failed in two rounds, and each
    // connection once.
    EXPECT_EQ(t, (std::vector<std::string>{
                     "REINTENTO DE CONEXION: Caja 1 NOT Connected (PING sin respuesta); se "
                     "reintenta cada 30 segundos",
                     "REINTENTO DE CONEXION: Caja 3 NOT Connected (Error = -2147467259 - TIEMPO DE "
                     "ESPERA AGOTADO); "
                     "se reintenta cada 30 segundos",
                     "REINTENTO DE CONEXION: Caja 1 Connected!!!",
                     "REINTENTO DE CONEXION: Caja 3 Connected!!!",
                 }));
    EXPECT_TRUE(site.window.shown.empty());
    // All connected: the rounds go on without a ping.
    std::size_t pinged = site.network.pinged.size();
    // Ninety ticks, three rounds, with every printer connected: no ping at all.
    for (int s = 0; s < 90; ++s) tick();
    EXPECT_EQ(site.network.pinged.size(), pinged);
}

TEST(ConnectedPrinters, RemovingANumberKeepsTheOthersInOrder) {
    // Every occurrence of the digit is removed: "3133" without 3 leaves "1"; an absent digit or an
    // empty list leaves the string unchanged.
    EXPECT_EQ(without_printer("132", "3"), "12");
    EXPECT_EQ(without_printer("3133", "3"), "1");
    EXPECT_EQ(without_printer("12", "4"), "12");
    EXPECT_EQ(without_printer("", "1"), "");
}

TEST_F(ConnectTest, ARowWithBadCellsFailsItsConnectionAndTheRunGoesOn) {
    struct Case {
        Row row;
        std::string error_line;  // the "Error = " line of the block
    };
    // fp must end in an existing control digit (7 and 0 give 340, X gives 13); a non-numeric port
    // or timeout gives 13, and a port too large for its type gives 6.
    const Case cases[] = {
        {{"IFH7", "10.0.0.7"}, "Error = 340 - Control array element '7' doesn't exist"},
        {{"IFH0", "10.0.0.7"}, "Error = 340 - Control array element '0' doesn't exist"},
        {{"IFHX", "10.0.0.7"}, "Error = 13 - Type mismatch"},
        {{"IFH2", "10.0.0.7", "ochenta"}, "Error = 13 - Type mismatch"},
        {{"IFH2", "10.0.0.7", "80", "5 s"}, "Error = 13 - Type mismatch"},
        {{"IFH2", "10.0.0.7", "99999999999"}, "Error = 6 - Overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.row.fp + " " + c.row.port + " " + c.row.tconn);
        // A fresh site per case, so no control or connected list carries over between cases.
        TestSite fresh;
        fresh.enable_trace();
        fresh.network.ping_answers["10.0.0.7"] = {true, 1, 1, {}};
        fresh.network.ping_answers["10.0.0.1"] = {true, 1, 1, {}};
        // The bad row comes first, so the good IFH1 row after it shows the run continues.
        load_rows(*fresh.app, {c.row, {"IFH1", "10.0.0.1"}});
        HASAR_CONNECT_IFH(*fresh.app, "ALL");
        auto t = fresh.trace_texts();
        EXPECT_NE(std::find(t.begin(), t.end(), c.error_line), t.end());
        // The next row is still connected.
        EXPECT_EQ(fresh.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
        // Control 2 may exist from the IFH2 cases, but must never have been asked to connect.
        if (fresh.app->has_printer(2)) {
            for (const auto& call : fresh.printer(2).calls)
                EXPECT_EQ(call.rfind("Conectar", 0), std::string::npos);
        }
    }
}

TEST_F(ConnectTest, AnEmptyTableTracesOnlyStartAndEnd) {
    app().HFGFiscalPrinters = Table(0, 26);
    app().g.GLOBAL_CONNECTED_PRINTERS = "2";
    HASAR_CONNECT_IFH(app(), "ALL");
    auto t = site.trace_texts();
    // Five lines: START, the three header lines and END; no row means no ping and no pause.
    ASSERT_EQ(t.size(), 5u);
    EXPECT_EQ(t.front(), "HASAR_CONNECT_IFH - START");
    EXPECT_EQ(t.back(), "HASAR_CONNECT_IFH - END");
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "2");
    EXPECT_TRUE(site.window.shown.empty());
}

TEST_F(ConnectTest, ADevelopmentMachineShowsProgressAndTheSummary) {
    // The lowercase mark still matches machine CAJA1, turning on progress boxes and a closing
    // summary.
    app().g.GLOBAL_DEV_MARK = "caja";  // the machine is CAJA1
    load_rows(app(), {{"IFH1", "10.0.0.1"}, {"IFH2", "10.0.0.2"}});
    answers("10.0.0.1");
    HASAR_CONNECT_IFH(app(), "ALL");
    EXPECT_EQ(
        site.window.shown,
        (std::vector<std::string>{"Intentando Conectar con la Impresora en la Red\rHASAR P441 IFH1",
                                  "Intentando Conectar con la Impresora en la Red\rHASAR P441 IFH2",
                                  "HASAR P441 IFH1 - OK\rHASAR P441 IFH2 - SIN Conexion\r"}));
    EXPECT_EQ(site.window.font_size, 24);
    EXPECT_FALSE(site.window.visible);  // hidden after the 5-second pause
    // A failure leaves the summary up for a 5000 ms pause and then hides the window.
    EXPECT_EQ(site.clock.monotonic_ms(), 5000);

    // When every printer answers, the report stays on screen.
    site.window.shown.clear();
    answers("10.0.0.2");
    // Clearing the list makes both printers connect afresh; with no failure the summary stays
    // visible and the clock does not move.
    app().g.GLOBAL_CONNECTED_PRINTERS.clear();
    HASAR_CONNECT_IFH(app(), "ALL");
    EXPECT_TRUE(site.window.visible);
    EXPECT_EQ(site.clock.monotonic_ms(), 5000);
}

TEST_F(ConnectTest, TheOneShotTimerConnectsOnlyWhenItsTagAsks) {
    load_rows(app(), {{"IFH1", "10.0.0.1"}});
    answers("10.0.0.1");
    app().TimerRUNONCE.set_handler([&] { TimerRUNONCE_TICK(app()); });

    // Any other tag is consumed: the timer is disabled, its interval zeroed and its tag cleared,
    // with no connection attempt.
    app().TimerRUNONCE.set_tag("OTHER");
    app().TimerRUNONCE.set_interval(10);
    app().TimerRUNONCE.set_enabled(true);
    app().loop.run_for_ms(100);
    EXPECT_TRUE(site.network.pinged.empty());
    EXPECT_FALSE(app().TimerRUNONCE.enabled());
    EXPECT_EQ(app().TimerRUNONCE.interval(), 0);
    EXPECT_EQ(app().TimerRUNONCE.tag(), "");

    // With network-printer connection turned off in the settings, even the NETWORKPRINTER tag
    // makes no ping.
    app().settings.connect_net_printer = false;
    app().TimerRUNONCE.set_tag("NETWORKPRINTER");
    app().TimerRUNONCE.set_interval(10);
    app().TimerRUNONCE.set_enabled(true);
    app().loop.run_for_ms(100);
    EXPECT_TRUE(site.network.pinged.empty());

    app().settings.connect_net_printer = true;
    app().TimerRUNONCE.set_tag("NETWORKPRINTER");
    app().TimerRUNONCE.set_interval(10);
    app().TimerRUNONCE.set_enabled(true);
    app().loop.run_for_ms(100);
    EXPECT_EQ(site.network.pinged, (std::vector<std::string>{"10.0.0.1"}));
    EXPECT_EQ(app().g.GLOBAL_CONNECTED_PRINTERS, "1");
    // With the setting on, the tag starts one connection run and is then cleared.
    EXPECT_EQ(app().TimerRUNONCE.tag(), "");
}

}  // namespace
}  // namespace tktsrv

namespace tktsrv {
namespace {

// With the simulated printer: refusals come from the printer's own state.
TEST(ConnectSimulated, ARefusedConectarAndALaterDropDoNotStopTheRun) {
    TestSite site;
    site.shape_labels();
    site.enable_trace();
    auto dir = site.use_sim_printers();
    // Printer 2 refuses its first Conectar; printer 1 fails its second ConsultarEstadoImpresora
    // and is disconnected by that fault.
    testing::write_file(
        dir / "faults.json",
        R"({"faults":[{"printer":2,"op":"Conectar","nth":1,"description":"CONEXION RECHAZADA"},
                                      {"printer":1,"op":"ConsultarEstadoImpresora","nth":2,
                                       "description":"ERROR DE COMUNICACION","disconnect":true}]})");
    // IFH2 comes first, so the refusal happens before IFH1 is tried.
    load_rows(*site.app, {{"IFH2", "10.0.0.2"}, {"IFH1", "10.0.0.1"}});
    site.network.ping_answers["10.0.0.1"] = {true, 1, 1, {}};
    site.network.ping_answers["10.0.0.2"] = {true, 1, 1, {}};

    HASAR_CONNECT_IFH(*site.app, "ALL");
    // Only 1 connected; the refused 2 is not added.
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    auto t = site.trace_texts();
    EXPECT_NE(std::find(t.begin(), t.end(), "Error = -2147467259 - CONEXION RECHAZADA"), t.end());
    EXPECT_NE(std::find(t.begin(), t.end(), "HASAR P441 IFH1 Connected!!!"), t.end());
    std::string journal = testing::read_file(dir / "journal.jsonl");
    // The Desconectar after the refusal is itself refused: the run goes on regardless.
    EXPECT_NE(
        journal.find(
            R"({"printer":2,"op":"Desconectar","args":[],"error":{"number":-2147467259,"description":"IMPRESORA NO CONECTADA"}})"),
        std::string::npos)
        << journal;
    // Label cell (73, 3) reads "OK" once the simulated printer reports a healthy state after
    // connecting.
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "OK");

    // Printer 1 drops off the network between runs: it is still listed, so
    // the next run only checks its status, which ends quietly.
    site.app->HFGLabels.set_cell(73, 3, "");
    // 1 is already listed, so this run only checks status; that is the second query, which the
    // fault makes fail.
    HASAR_CONNECT_IFH(*site.app, "1");
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "");
    EXPECT_TRUE(site.window.shown.empty());
    // The simulator must not report any error of its own.
    EXPECT_TRUE(site.sim_errors.str().empty()) << site.sim_errors.str();
}

}  // namespace
}  // namespace tktsrv
