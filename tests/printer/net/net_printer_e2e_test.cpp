// The network driver against the simulated printer served over HTTP on
// loopback: command files, closures, refusals, status and HTTP-level faults.
#include <httplib.h>

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/test_site.h"
#include "fiscal/interpreter.h"
#include "printer/connect.h"
#include "printer/net/net_printer.h"
#include "printer/net/served_printer.h"
#include "printer/status.h"

namespace tktsrv {
namespace {

using testing::crlf;
using testing::read_file;
using testing::ServedPrinter;
using testing::TempDir;
using testing::TestSite;
using testing::write_file;
using Lines = std::vector<std::string>;

std::vector<nlohmann::json> journal(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

// What the printer was made to do: the journal without the connection and the queries.
std::vector<nlohmann::json> work(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> out;
    for (auto& r : journal(dir)) {
        std::string op = r["op"];
        if (op == "Conectar" || op.rfind("Consultar", 0) == 0) continue;
        r.erase("printer");
        out.push_back(r);
    }
    return out;
}

// Writes the lines joined with CRLF into the site's IFH directory first, then opens them through
// site.files by the share path and runs them as a command file; the test relies on that share path
// and ifh_dir naming the same file.
void run_file(TestSite& site, const std::string& name, const Lines& lines) {
    write_file(site.ifh_dir() / name, crlf(lines));
    auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\" + name);
    RUN_COMMAND_FILE(*site.app, file);
}

// Printer 1 in the fiscal printers table, connected as start-up connects it.
void connect(TestSite& site, const std::string& ip, int port, const std::string& timeouts) {
    // Fills row 0 of a fresh one-row table: column 1 the name, 4 the address, 7 the port, 8 and 9
    // the same time-out text, and 25 the label that the retry trace lines quote ("HASAR P441
    // IFH1").
    App& app = *site.app;
    // Replacing the whole table drops any row left by an earlier call, so exactly one printer is
    // configured.
    app.HFGFiscalPrinters = Table(1, 26);
    app.HFGFiscalPrinters.set_cell(0, 1, "IFH1");
    app.HFGFiscalPrinters.set_cell(0, 4, ip);
    app.HFGFiscalPrinters.set_cell(0, 7, std::to_string(port));
    app.HFGFiscalPrinters.set_cell(0, 8, timeouts);
    app.HFGFiscalPrinters.set_cell(0, 9, timeouts);
    app.HFGFiscalPrinters.set_cell(0, 25, "HASAR P441 IFH1");
    // The start-up ping must answer or nothing connects; the off-at-start-up test leaves this out
    // and sees an empty connected list.
    site.network.ping_answers[ip] = {true, 0, 1, {}};
    HASAR_CONNECT_IFH(app, "ALL");
}

// One ticket of two items at 150 each, paid with 300, so the closure that follows reports "DF
// total ventas = [300]".
const Lines kTicket = {"respabrir", "1", "ImprimirItem", "Soda", "2", "150", "-", "21", "-", "-", "-",
                       "-", "-", "-", "123", "-", "-", "ImprimirPago", "-", "300", "-", "-", "-", "-",
                       "-", "-"};
// Run after a fault that leaves a ticket open on the printer, so the next ticket file can open its
// own.
const Lines kCancel = {"Cancelar", "1"};

// Port80 needs the privileged port and may be unavailable; Ephemeral binds port 0 and always has
// somewhere to run.
enum class Where { Port80, Ephemeral };

// Each test runs twice, once per Where value, against a printer served from dir() by a
// ServedPrinter that the fixture owns.
class ServedPrinterTest : public ::testing::TestWithParam<Where> {
protected:
    // When port 80 cannot be had, SetUp skips the test rather than failing it.
    void SetUp() override {
        serve();
        if (!served_) {
            GTEST_SKIP() << "not run on 127.0.0.x:80: " << why_
                         << " (the Ephemeral run goes the same way on another port)";
        }
    }
    void serve() {
        // Resetting first stops the old server and frees its port before the new one binds; port
        // 80 could not be taken twice otherwise.
        served_.reset();
        if (GetParam() == Where::Port80) {
            // A null result means no server; why_ then holds the reason, which SetUp and the fault
            // test print.
            served_ = ServedPrinter::on_port_80(dir(), why_);
        } else {
            // Port 0 lets the system pick a free port; served_->port() gives the one picked to
            // connect().
            served_ = std::make_unique<ServedPrinter>(dir(), "127.0.0.1", 0);
        }
    }
    // The served printer's working directory: the tests read journal.jsonl, paper-1.txt and
    // state-1.json from it and write faults.json into it.
    std::filesystem::path dir() const { return tmp_.path() / "served"; }
    // A site whose printers are network ones, printer 1 connected to the served printer.
    void connect_site(TestSite& site, const std::string& timeouts = "300") {
        // The factory must be set before connect(), so that HASARNG(1) is built as a network
        // printer when the row is connected.
        site.platform.make_printer = make_net_printer_factory();
        site.shape_labels();
        site.enable_trace();
        site.app->LBCONFIG = TextList(81);
        // Entry 14 reappears as the text of the first zone call after a Z, as the first test
        // checks.
        site.app->LBCONFIG[14] = "BOLERA CENTRAL";
        site.app->LBCONFIG[18] = "Gracias por su visita";
        connect(site, served_->address(), served_->port(), timeouts);
    }
    // Each save gets a modification time one second later than the save before it, so a reader
    // going by modification time sees two saves made within one clock tick as two changes.
    void steer(const std::string& json) {
        write_file(dir() / "faults.json", json);
        std::filesystem::last_write_time(
            dir() / "faults.json",
            std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++saves_));
    }

    // Declared before served_, so it is destroyed after it: the server stops before its directory
    // is deleted.
    TempDir tmp_;
    std::string why_;
    int saves_ = 0;
    std::unique_ptr<ServedPrinter> served_;
};

TEST_P(ServedPrinterTest, PrintsTracesAndClosesTheDayAsTheInProcessSimulatedPrinter) {
    const std::vector<std::pair<std::string, Lines>> files = {
        {"ticket.ifh", kTicket},
        {"cliente.ifh",
         {"CargarDatosCliente", "1", "-", "Bolos SA", "20123456786", "-", "-", "Calle 1", "CloseDoc"}},
        {"texto.ifh", {"Generico", "1", "-", "-", "Generic2", "Caf\xE9 gratis", "Generic2", "Chau", "CloseDoc"}},
        {"x.ifh", {"CerrarJornadaFiscalX", "1"}},
        {"z.ifh", {"CerrarJornadaFiscalZ", "1"}},
        {"ticket2.ifh", kTicket},
    };
    // The reference run, which uses in-process simulated printers; local_dir holds their paper and
    // journal for the comparisons below.
    TestSite local;
    auto local_dir = local.use_sim_printers();
    local.shape_labels();
    local.enable_trace();
    local.app->LBCONFIG = TextList(81);
    local.app->LBCONFIG[14] = "BOLERA CENTRAL";
    local.app->LBCONFIG[18] = "Gracias por su visita";
    connect(local, served_->address(), 80, "300");
    for (const auto& [name, lines] : files) run_file(local, name, lines);

    // The same files, this time sent over HTTP to the served printer.
    TestSite net;
    connect_site(net);
    EXPECT_EQ(net.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    // Cell (73, 3) reads "OK" after the start-up connection has succeeded.
    EXPECT_EQ(net.app->HFGLabels.cell(73, 3), "OK");
    for (const auto& [name, lines] : files) run_file(net, name, lines);

    Lines traced = net.trace_texts();
    // The worked example, as the network printer numbers it.
    auto first = std::find(traced.begin(), traced.end(), "(abrir) Tique Cons. Final Nro.  = [1]");
    ASSERT_NE(first, traced.end());
    EXPECT_EQ(Lines(first, first + 11), (Lines{
                                            "(abrir) Tique Cons. Final Nro.  = [1]",
                                            "(abrir) Tique Cons. Final Nro.  = [1]",
                                            "ELDescripcion: Soda",
                                            "ELCant: 2",
                                            "ELPRECIO: 150",
                                            "ELTAXITEM: 21",
                                            "ELCOD: 123",
                                            "Cerrar Documento",
                                            "(cerrar) Tique Cons. Final Nro. = [1]",
                                            "Paginas = [1]",
                                            "TIQUE A CONSUMIDOR FINAL IMPRESO !...",
                                        }));
    // These lines come from the payment and the closures; they must each appear somewhere, in any
    // order.
    for (const char* line : {"MONTO: 300", "Cierre Nro. = [1]", "DF emitidos = [2]",
                             "DF total ventas = [300]", "DNFH emitidos = [1]",
                             "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !..."}) {
        EXPECT_NE(std::find(traced.begin(), traced.end(), line), traced.end()) << line;
    }
    // The reply carries the closure's date only; the in-process printer adds the time.
    Lines expected = local.trace_texts();
    auto date_line = [](const std::string& l) { return l.rfind("Fecha cierre = [", 0) == 0; };
    auto net_date = std::find_if(traced.begin(), traced.end(), date_line);
    auto local_date = std::find_if(expected.begin(), expected.end(), date_line);
    ASSERT_NE(net_date, traced.end());
    ASSERT_NE(local_date, expected.end());
    // The expected date is a literal, so the served printer's closure date does not follow the
    // wall clock.
    EXPECT_EQ(*net_date, "Fecha cierre = [07/12/2026]");
    *local_date = *net_date;
    // Amounts come over the wire in cents; the in-process printer keeps every decimal.
    ASSERT_EQ(traced.size(), expected.size());
    for (std::size_t i = 0; i < traced.size(); ++i) {
        // Totals are compared as numbers: the text up to '[' must match and the values must lie
        // within half a cent. stod stops at the closing ']', so "[300]" reads as 300. For example,
        // 12.35 over the wire against 12.3456 in process differs by 0.0044 and passes.
        auto open = traced[i].find("total");
        if (open != std::string::npos && traced[i].back() == ']') {
            auto at = traced[i].find('[');
            ASSERT_EQ(traced[i].substr(0, at), expected[i].substr(0, at));
            EXPECT_NEAR(std::stod(traced[i].substr(at + 1)), std::stod(expected[i].substr(at + 1)), 0.005)
                << traced[i];
        } else {
            EXPECT_EQ(traced[i], expected[i]) << "line " << i;
        }
    }

    // The printed paper must be identical to the reference printer's, byte for byte.
    EXPECT_EQ(read_file(dir() / "paper-1.txt"), read_file(local_dir / "paper-1.txt"));
    auto done = work(dir());
    // Both printers must have received the same commands with the same arguments, queries aside.
    EXPECT_EQ(done, work(local_dir));
    // The Z is followed by the zone calls.
    auto z = std::find_if(done.begin(), done.end(), [](const auto& r) {
        return r["op"] == "CerrarJornadaFiscal" && r["args"][0] == 90;
    });
    // At least 15 records from the Z onward make z[1] to z[14] valid; if no Z is found, z equals
    // end and this fails first.
    ASSERT_GE(done.end() - z, 15);
    EXPECT_EQ(z[1]["args"], nlohmann::json::parse(R"([1,[false,true,true,true],"BOLERA CENTRAL",84,70])"));
    // The last zone call is FijarConfiguracion(57, "0"), the call the unit test sees sent as
    // ConfigurarImpresoraFiscal.
    EXPECT_EQ(z[14]["op"], "FijarConfiguracion");
    EXPECT_EQ(z[14]["args"], nlohmann::json::parse(R"([57,"0"])"));
}

TEST_P(ServedPrinterTest, ARefusalCarriesThePrintersDescriptionIntoTheTraceAndTheMessage) {
    // The first ImprimirItem is refused with this description; the error number is derived from
    // the same words with underscores in place of spaces.
    steer(R"({"faults":[{"op":"ImprimirItem","nth":1,"description":"DOCUMENTO EXCEDE JORNADA FISCAL"}]})");
    TestSite site;
    connect_site(site);
    run_file(site, "ticket.ifh", kTicket);
    EXPECT_EQ(site.trace_texts().back(),
              "Error = " + std::to_string(net::error_number_for("DOCUMENTO_EXCEDE_JORNADA_FISCAL")) +
                  " : DOCUMENTO EXCEDE JORNADA FISCAL");
    // The window shows the application's own message for this refusal, not the printer's
    // description.
    EXPECT_EQ(site.window.shown, (Lines{":(\r\rHay Que Hacer el Cierre 'Z'"}));
}

TEST_P(ServedPrinterTest, StatusFlagsArriveInTheRecordsOrder) {
    // Printer 1's eight printer flags and thirteen fiscal flags, set position by position; the
    // queries below must return them in the same positions.
    steer(R"({"status":{"1":{"impresora":[false,false,false,true,false,true,false,false],
               "fiscal":[false,false,false,false,false,false,true,false,false,true,true,false,false]}}})");
    TestSite site;
    connect_site(site);
    PrinterControl& p = site.app->HASARNG(1);
    EXPECT_EQ(p.ConsultarEstadoImpresora(),
              (PrinterFlags{false, false, false, true, false, true, false, false}));
    // ErrorAritmetico is on: a status query reports it, it is no refusal.
    EXPECT_EQ(p.ConsultarEstadoFiscal(), (FiscalFlags{false, false, false, false, false, false, true,
                                                      false, false, true, true, false, false}));
    site.app->g.GLOBAL_NET_PRINTER = 1;
    // Clearing the window leaves only what HASAR_STATUS_IFH shows to be compared.
    site.window.shown.clear();
    HASAR_STATUS_IFH(*site.app);
    EXPECT_EQ(site.window.shown, (Lines{"Tampa Aberta"}));
}

TEST_P(ServedPrinterTest, HttpFaultsEndTheFileWithTheErrorAndTheNextFilePrints) {
    struct Case {
        const char* kind;
        std::int32_t number;
        const char* says;
    };
    const Case cases[] = {
        // The item's reply is lost; the status query then finds the ticket open.
        {"slow", net::err::kReplyLost, "conexion cortada); la impresora tiene un documento abierto"},
        {"drop", net::err::kReplyLost, "conexion cortada); la impresora tiene un documento abierto"},
        {"not_json", net::err::kBadReply, "la respuesta no es JSON"},
        {"http_500", net::err::kHttpStatus, "respondio HTTP 500 a ImprimirItem"},
    };
    // Every case starts from an empty directory and a new server, so its journal and paper hold
    // only that case's work.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        std::filesystem::remove_all(dir());
        serve();
        // The Port80 run has already bound in SetUp; binding again after the reset is expected to
        // succeed.
        ASSERT_TRUE(served_) << why_;
        // A held-back reply waits a minute: only the command time-out ends the wait.
        steer(std::string(R"({"http":[{"op":"ImprimirItem","nth":1,"kind":")") + c.kind + "\"}]}");
        TestSite site;
        connect_site(site);
        run_file(site, "ticket.ifh", kTicket);
        std::string last = site.trace_texts().back();
        // The last trace line must start with "Error = <number> : " and then name the command and
        // the case's text.
        EXPECT_EQ(last.rfind("Error = " + std::to_string(c.number) + " : ", 0), 0u)
            << ::testing::PrintToString(site.trace_texts());
        EXPECT_NE(last.find("ImprimirItem"), std::string::npos) << last;
        EXPECT_NE(last.find(c.says), std::string::npos) << last;

        // After the failed file, a cancel followed by a new ticket must print normally on the same
        // site.
        run_file(site, "cancel.ifh", kCancel);
        run_file(site, "ticket2.ifh", kTicket);
        auto done = work(dir());
        ASSERT_FALSE(done.empty());
        EXPECT_EQ(done.back()["op"], "CerrarDocumento");
        // The new ticket's close returns number 2 and one page: the faulted ticket used number 1.
        EXPECT_EQ(done.back()["result"], nlohmann::json::parse("[2,1]"));
        std::string paper = read_file(dir() / "paper-1.txt");
        EXPECT_NE(paper.find("*** CANCELADO ***"), std::string::npos) << paper;
        // The slow item was carried out; the others never reached the printer.
        auto items = std::count_if(done.begin(), done.end(),
                                   [](const auto& r) { return r["op"] == "ImprimirItem"; });
        // A slow reply still lets the printer carry out the item, so the slow case counts that
        // item plus the new ticket's, 2 in all; the other kinds count only the new ticket's item.
        EXPECT_EQ(items, std::string(c.kind) == "slow" ? 2 : 1);
    }
}

TEST_P(ServedPrinterTest, AZWithTheZoneCallsSurvivesAFaultOnTheStatusQueryBetween) {
    // The issued-documents query after the Z fails; the zones are then not refreshed.
    steer(R"({"http":[{"op":"ConsultarEstado","nth":4,"kind":"http_500"}]})");
    TestSite site;
    connect_site(site);  // ConsultarEstado 1 to 3: Conectar and the status check
    run_file(site, "z.ifh", {"CerrarJornadaFiscalZ", "1"});
    Lines traced = site.trace_texts();
    EXPECT_NE(std::find(traced.begin(), traced.end(), "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !..."),
              traced.end());
    EXPECT_EQ(traced.back().rfind("Error = " + std::to_string(net::err::kHttpStatus), 0), 0u)
        << traced.back();
    auto done = work(dir());
    // Only the Z was done; the zone calls that follow it were skipped once the query failed.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["op"], "CerrarJornadaFiscal");
    // The next Z goes through with its zone calls.
    run_file(site, "z2.ifh", {"CerrarJornadaFiscalZ", "1"});
    done = work(dir());
    // 16 = the first Z, plus the second Z and its 14 zone calls (15, as the slow-Z test counts
    // them).
    ASSERT_EQ(done.size(), 16u) << ::testing::PrintToString(site.trace_texts());
    // done[1] is the second Z, so its number is 2.
    EXPECT_EQ(done[1]["result"]["z_number"], 2);
    EXPECT_EQ(done.back()["op"], "FijarConfiguracion");
}

// The same faults on the ephemeral port only: what a real printer does that
// the plain runs above do not show.
class PrinterFaultTest : public ::testing::Test {
protected:
    PrinterFaultTest() { start(); }
    // start(port) puts a new server on the same directory, so the journal and state files carry
    // over into the restarted printer.
    void start(int port = 0) { served_ = std::make_unique<ServedPrinter>(dir(), "127.0.0.1", port); }
    std::filesystem::path dir() const { return tmp_.path() / "served"; }
    void steer(const std::string& json) {
        write_file(dir() / "faults.json", json);
        std::filesystem::last_write_time(
            dir() / "faults.json",
            std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++saves_));
    }
    // Like the parameterised fixture's connect_site, but without LBCONFIG entry 18, with the
    // time-out fixed at "300".
    void connect_site(TestSite& site) {
        site.platform.make_printer = make_net_printer_factory();
        site.shape_labels();
        site.enable_trace();
        site.app->LBCONFIG = TextList(81);
        site.app->LBCONFIG[14] = "BOLERA CENTRAL";
        connect(site, served_->address(), served_->port(), "300");
    }
    static long count(const Lines& lines, const std::string& text) {
        return std::count(lines.begin(), lines.end(), text);
    }
    // rfind(prefix, 0) is a prefix test: it matches only at position 0.
    static bool has_prefix(const Lines& lines, const std::string& prefix) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }

    TempDir tmp_;
    int saves_ = 0;
    std::unique_ptr<ServedPrinter> served_;
};

TEST_F(PrinterFaultTest, AnErrorFlagAtConnectLeavesThePrinterConnectedAndShowsTheStatus) {
    // Only the printer flag at index 1 is set; the connection is still counted, and the status is
    // shown.
    steer(R"({"status":{"1":{"impresora":[false,true,false,false,false,false,false,false]}}})");
    TestSite site;
    // Set before connecting, as the status display in the other test also needs it set.
    site.app->g.GLOBAL_NET_PRINTER = 1;
    connect_site(site);
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_EQ(site.window.shown, (Lines{"Erro Impressora"}));
}

TEST_F(PrinterFaultTest, AnUnknownFlagNameIsTracedOnceAndTheTicketPrints) {
    // The served printer adds a fiscal status name that the driver does not know, to every status
    // it reports.
    steer(R"({"status_names":{"Fiscal":["EnModoEntrenamiento"]}})");
    TestSite site;
    connect_site(site);
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    run_file(site, "ticket.ifh", kTicket);
    RETRY_PRINTER_CONNECTIONS(*site.app);  // the cycle's tick passes on what the driver met
    Lines traced = site.trace_texts();
    // Exactly one ticket printed, and the unknown name traced once even though several replies
    // carried it.
    EXPECT_EQ(count(traced, "TIQUE A CONSUMIDOR FINAL IMPRESO !..."), 1);
    EXPECT_EQ(count(traced, "IMPRESORA: estado desconocido ignorado: Estado.Fiscal \"EnModoEntrenamiento\" "
                            "(en la respuesta a ConsultarEstado)"),
              1)
        << ::testing::PrintToString(traced);
}

TEST_F(PrinterFaultTest, AZSlowerThanTheStatusTimeOutIsDoneTracedAndFollowedByTheZones) {
    // The Z reply is delayed 700 ms, past the 300 ms time-out from the row; the test passes only
    // if the driver gives closures a longer time-out of its own.
    steer(R"({"delays":{"CerrarJornadaFiscal":700}})");
    TestSite site;
    connect_site(site);
    run_file(site, "z.ifh", {"CerrarJornadaFiscalZ", "1"});
    Lines traced = site.trace_texts();
    EXPECT_EQ(count(traced, "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !..."), 1) << ::testing::PrintToString(traced);
    auto done = work(dir());
    // The Z plus the 14 zone calls that follow it.
    ASSERT_EQ(done.size(), 15u);  // the Z and its zone calls
    EXPECT_EQ(done.back()["op"], "FijarConfiguracion");
}

TEST_F(PrinterFaultTest, AReplyLostAfterTheCloseRanSaysSoAndNothingIsPrintedTwice) {
    // drop_after: the printer carries out the close and then drops the reply.
    steer(R"({"http":[{"op":"CerrarDocumento","nth":1,"kind":"drop_after"}]})");
    TestSite site;
    connect_site(site);
    run_file(site, "ticket.ifh", kTicket);
    std::string last = site.trace_texts().back();
    // err::kPrinterOutcomeUnknown is the platform-wide code, not one from net::err.
    EXPECT_EQ(last.rfind("Error = " + std::to_string(err::kPrinterOutcomeUnknown) + " : ", 0), 0u) << last;
    EXPECT_NE(last.find("el documento se cerro, su numero y paginas se desconocen (ultimo comprobante "
                        "informado: 1)"),
              std::string::npos)
        << last;
    auto done = work(dir());
    // Exactly one close reached the printer: the driver did not resend it after losing the reply.
    EXPECT_EQ(std::count_if(done.begin(), done.end(), [](const auto& r) { return r["op"] == "CerrarDocumento"; }),
              1);
    EXPECT_FALSE(document_open(site.app->HASARNG(1).ConsultarEstadoFiscal()));
}

TEST_F(PrinterFaultTest, AReplyLostAfterTheOpenRanLeavesTheDocumentKnownOpen) {
    // The open runs on the printer, but its reply never arrives.
    steer(R"({"http":[{"op":"AbrirDocumento","nth":1,"kind":"drop_after"}]})");
    TestSite site;
    connect_site(site);
    run_file(site, "ticket.ifh", kTicket);
    std::string last = site.trace_texts().back();
    EXPECT_EQ(last.rfind("Error = " + std::to_string(net::err::kReplyLost) + " : ", 0), 0u) << last;
    EXPECT_NE(last.find("a AbrirDocumento"), std::string::npos) << last;
    EXPECT_NE(last.find("la impresora tiene un documento abierto"), std::string::npos) << last;
    EXPECT_TRUE(document_open(site.app->HASARNG(1).ConsultarEstadoFiscal()));
    // Nothing was sent after the open: no item went to a ticket the file no longer follows.
    auto done = work(dir());
    // The file stopped at the open: the journal holds no item or payment for that ticket.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0]["op"], "AbrirDocumento");
}

TEST_F(PrinterFaultTest, APrinterThatRestartsKeepsItsStateAndTheNextFilePrints) {
    TestSite site;
    connect_site(site);
    // Kept so that the restarted server listens where the driver already points.
    const int port = served_->port();
    // Opened directly through the driver, not through a file, so that a ticket is open when the
    // server goes down.
    site.app->HASARNG(1).AbrirDocumento(83);  // a ticket left open by the power cut
    // Stops the server; start(port) below brings it back on the same directory and port.
    served_.reset();
    start(port);
    // The driver reaches the printer again, which still has its ticket open.
    EXPECT_TRUE(document_open(site.app->HASARNG(1).ConsultarEstadoFiscal()));
    run_file(site, "cancel.ifh", kCancel);
    run_file(site, "ticket.ifh", kTicket);
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    auto done = work(dir());
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back()["op"], "CerrarDocumento");
    // The number series went on: the cancelled ticket had number 1.
    EXPECT_EQ(done.back()["result"], nlohmann::json::parse("[2,1]"));
    auto status = nlohmann::json::parse(read_file(dir() / "state-1.json"));
    // Two documents opened since the day began (the cancelled one and the new one), one of them
    // cancelled.
    EXPECT_EQ(status["day"]["opened"], 2);
    EXPECT_EQ(status["day"]["cancelled"], 1);
}

TEST_F(PrinterFaultTest, APrinterOffAtStartUpIsConnectedWhenItComesOnAndTheNextFilePrints) {
    const int port = served_->port();
    // Takes the port number first, then stops the server so nothing listens on that port.
    served_.reset();  // switched off
    TestSite site;
    site.platform.make_printer = make_net_printer_factory();
    site.shape_labels();
    site.enable_trace();
    App& app = *site.app;
    app.HFGFiscalPrinters = Table(1, 26);
    app.HFGFiscalPrinters.set_cell(0, 1, "IFH1");
    app.HFGFiscalPrinters.set_cell(0, 4, "127.0.0.1");
    app.HFGFiscalPrinters.set_cell(0, 7, std::to_string(port));
    app.HFGFiscalPrinters.set_cell(0, 8, "300");
    app.HFGFiscalPrinters.set_cell(0, 9, "300");
    app.HFGFiscalPrinters.set_cell(0, 25, "HASAR P441 IFH1");
    HASAR_CONNECT_IFH(app, "ALL");  // the ping gets no answer
    EXPECT_EQ(app.g.GLOBAL_CONNECTED_PRINTERS, "");
    const auto shown_at_start = site.window.shown;

    // One tick a second, as the cycle runs; the printer comes on 40 s after the start.
    std::size_t pings_before_on = 0;
    // The fake clock moves one second per tick. Pings happen at the start (t=0), at 30 s (the
    // printer is still off) and at 60 s (it is back on and connects), so 2 pings by second 40 and
    // 3 in all.
    for (int second = 1; second <= 70; ++second) {
        site.clock.advance_ms(1000);
        if (second == 40) {
            start(port);
            site.network.ping_answers["127.0.0.1"] = {true, 0, 1, {}};
            // Read before this tick's retry call, so it counts only the pings made while the
            // printer was off.
            pings_before_on = site.network.pinged.size();
        }
        RETRY_PRINTER_CONNECTIONS(app);
        if (second < 30) {
            EXPECT_EQ(site.network.pinged.size(), 1u) << "retried before 30 s, at " << second;
        }
    }
    EXPECT_EQ(pings_before_on, 2u);  // the start-up's ping and the first retry
    EXPECT_EQ(site.network.pinged.size(), 3u);  // and the next, 30 s on, that connected
    EXPECT_EQ(app.g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_EQ(site.window.shown, shown_at_start);  // retries are quiet
    Lines traced = site.trace_texts();
    EXPECT_EQ(count(traced, "REINTENTO DE CONEXION: HASAR P441 IFH1 Connected!!!"), 1);
    EXPECT_TRUE(has_prefix(traced, "REINTENTO DE CONEXION: HASAR P441 IFH1 NOT Connected (PING sin respuesta)"));
    run_file(site, "ticket.ifh", kTicket);
    EXPECT_EQ(count(site.trace_texts(), "TIQUE A CONSUMIDOR FINAL IMPRESO !..."), 1);
}

// Raw requests and literal replies: what the served printer says, word for word.
TEST_F(PrinterFaultTest, TheServedPrinterAnswersWithTheStatusOfTheMomentAndKeepsItsLastError) {
    steer(R"({"faults":[{"op":"ImprimirItem","nth":1,"description":"PARAMETRO INVALIDO CANTIDAD"},)"
          R"({"op":"ImprimirItem","nth":2,"description":"PARAMETRO INVALIDO CANTIDAD"}]})");
    // Talks to the served printer directly, with no driver in between, so each reply can be
    // compared text for text.
    httplib::Client client(served_->address(), served_->port());
    // Posts one command and returns the reply body; when there is no response it records a failure
    // and returns an empty string, so the comparisons that follow fail instead of crashing.
    auto post = [&](const std::string& body) {
        auto res = client.Post("/fiscal.json", body, "application/json");
        EXPECT_TRUE(res);
        if (!res) return std::string();
        EXPECT_EQ(res->status, 200);
        return res->body;
    };
    const std::string item =
        R"({"ImprimirItem":{"Descripcion":"Soda","Cantidad":"1.00","PrecioUnitario":"10.00","CondicionIVA":"Gravado",)"
        R"("AlicuotaIVA":"21.00","OperacionMonto":"ModoSumaMonto","TipoImpuestoInterno":"IIVariablePorcentual",)"
        R"("MagnitudImpuestoInterno":"0.00","ModoDisplay":"DisplayNo","ModoBaseTotal":"ModoPrecioTotal",)"
        R"("UnidadReferencia":"1","CodigoProducto":"","CodigoInterno":"","UnidadMedida":"Unidad"}})";
    // Secuencia counts requests to the printer: 1 here, then 2 for the item, 3 for the status
    // query, 4 and 5 for the two last-error queries, 6 for the second item and 7 for the cancel.
    EXPECT_EQ(post(R"({"AbrirDocumento":{"CodigoComprobante":"Tique"}})"),
              R"({"AbrirDocumento":{"Secuencia":"1","Estado":{"Impresora":[],"Fiscal":["MemoriaFiscalInicializada",)"
              R"("DocumentoFiscalAbierto","DocumentoAbierto"]},"NumeroComprobante":"1"}})");
    // The refused item comes back with HTTP 200 and the ErrorEjecucion flag; the refusal is only
    // in the status.
    EXPECT_EQ(post(item), R"({"ImprimirItem":{"Secuencia":"2","Estado":{"Impresora":[],"Fiscal":[)"
                          R"("MemoriaFiscalInicializada","DocumentoFiscalAbierto","DocumentoAbierto","ErrorEjecucion"]}}})");
    // A status query in between leaves the error to be asked for.
    EXPECT_EQ(post(R"({"ConsultarEstado":{"CodigoComprobante":"NoDocumento"}})"),
              R"({"ConsultarEstado":{"Secuencia":"3","Estado":{"Impresora":[],"Fiscal":["MemoriaFiscalInicializada",)"
              R"("DocumentoFiscalAbierto","DocumentoAbierto"]},"CodigoComprobante":"NoDocumento",)"
              R"("NumeroUltimoComprobante":"1","CantidadEmitidos":"1","CantidadCancelados":"0"}})");
    const std::string last = R"({"ConsultarUltimoError":{}})";
    EXPECT_NE(post(last).find(R"("UltimoError":"PARAMETRO_INVALIDO_CANTIDAD",)"
                              R"("NumeroParametro":"0","Descripcion":"PARAMETRO INVALIDO CANTIDAD")"),
              std::string::npos);
    // The second query finds nothing: reading the last error once clears it.
    EXPECT_NE(post(last).find(R"("UltimoError":"NO_CURRENT_ERROR")"), std::string::npos);  // asked once
    // A command that succeeds clears it too.
    EXPECT_NE(post(item).find("ErrorEjecucion"), std::string::npos);  // refused again
    EXPECT_EQ(post(R"({"Cancelar":{}})"),
              R"({"Cancelar":{"Secuencia":"7","Estado":{"Impresora":[],"Fiscal":["MemoriaFiscalInicializada"]}}})");
    EXPECT_NE(post(last).find(R"("UltimoError":"NO_CURRENT_ERROR")"), std::string::npos);
    // The cancelled ticket is counted as issued and as cancelled.
    EXPECT_NE(post(R"({"ConsultarEstado":{"CodigoComprobante":"NoDocumento"}})")
                  .find(R"("NumeroUltimoComprobante":"1","CantidadEmitidos":"1","CantidadCancelados":"1")"),
              std::string::npos);
}

// The name generator gives the two runs readable names, Port80 and Ephemeral, instead of indices.
INSTANTIATE_TEST_SUITE_P(Loopback, ServedPrinterTest,
                         ::testing::Values(Where::Port80, Where::Ephemeral),
                         [](const auto& info) {
                             return info.param == Where::Port80 ? "Port80" : "Ephemeral";
                         });

}  // namespace
}  // namespace tktsrv
