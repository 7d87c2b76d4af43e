#include "printer/sim/sim_printer.h"

#include <functional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kValidCuit = "20-12345678-6";

class SimPrinterTest : public ::testing::Test {
protected:
    SimPrinterTest()
        : clock_(DateTime::from_civil(2026, 12, 7, 14, 40, 53)),
          factory_(make_sim_printer_factory(dir(), clock_, errors_)) {}

    std::filesystem::path dir() const { return tmp_.path() / "sim"; }

    std::unique_ptr<PrinterControl> connected(int n = 1) {
        auto p = factory_(n);
        p->Conectar("127.0.0.1", 80, 5000, 5000);
        return p;
    }

    std::vector<std::string> journal_lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(dir() / "journal.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Writes the fault file and gives it a new time, as an editor saving it would.
    void steer(const std::string& json) {
        write_file(dir() / "faults.json", json);
        std::filesystem::last_write_time(dir() / "faults.json",
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++saves_));
    }

    static void sell(PrinterControl& p, double qty, double price, double rate = 21) {
        p.ImprimirItem("Soda", qty, price, 7, rate, 77, 37, 0.00000001, 48, 66, 1, "123", "", 7);
    }

    TempDir tmp_;
    VirtualClock clock_;
    std::ostringstream errors_;
    std::function<std::unique_ptr<PrinterControl>(int)> factory_;
    int saves_ = 0;
};

// The description a call is refused with, or "" when it went through.
std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), kSimRefusal);
        return e.description();
    }
    return "";
}

TEST_F(SimPrinterTest, EveryCallButConectarIsRefusedWhileNotConnected) {
    auto p = factory_(1);
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "IMPRESORA NO CONECTADA");
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoImpresora(); }), "IMPRESORA NO CONECTADA");
    EXPECT_EQ(refusal([&] { p->Desconectar(); }), "IMPRESORA NO CONECTADA");
    p->Conectar("10.0.0.5", 80, 5000, 2500.5);
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    p->Desconectar();
    EXPECT_EQ(refusal([&] { p->CancelarDocumento(); }), "IMPRESORA NO CONECTADA");

    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              R"({"printer":1,"op":"AbrirDocumento","args":[83],"error":{"number":-2147467259,"description":"IMPRESORA NO CONECTADA"}})");
    EXPECT_EQ(lines[3], R"({"printer":1,"op":"Conectar","args":["10.0.0.5",80,5000.0,2500.5],"result":null})");
    EXPECT_EQ(lines[4], R"({"printer":1,"op":"AbrirDocumento","args":[83],"result":1})");
    EXPECT_EQ(lines[5], R"({"printer":1,"op":"Desconectar","args":[],"result":null})");
}

TEST_F(SimPrinterTest, RefusesWhatTheDocumentStateDoesNotAllow) {
    struct Case {
        const char* name;
        std::function<void(PrinterControl&)> before;
        std::function<void(PrinterControl&)> call;
        const char* refused;
    };
    auto none = [](PrinterControl&) {};
    auto open = [](std::int32_t type) { return [type](PrinterControl& p) { p.AbrirDocumento(type); }; };
    auto item = [](PrinterControl& p) { sell(p, 1, 10); };
    const Case cases[] = {
        {"item with nothing open", none, item, "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"adjustment with nothing open", none, [](PrinterControl& p) { p.ImprimirAjuste("Desc", 1, 48, 66, "", 66); },
         "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"payment with nothing open", none, [](PrinterControl& p) { p.ImprimirPago("Pago", 1, 84, 48, "", 8, 0, ""); },
         "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"item in a non-fiscal document", open(910), item, "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"free text in a ticket", open(83),
         [](PrinterControl& p) { p.ImprimirGenerico(TextAttributes{}, "hola", 48); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"open while open", open(83), open(910), "DOCUMENTO YA ABIERTO"},
        {"ticket A without customer", none, open(81), "FALTAN DATOS DEL CLIENTE"},
        {"credit note A without customer", none, open(112), "FALTAN DATOS DEL CLIENTE"},
        {"customer inside a document", open(83),
         [](PrinterControl& p) { p.CargarDatosCliente("Bolos SA", kValidCuit, 73, 67, "Calle 1", "", "", ""); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"CUIT with a wrong check digit", none,
         [](PrinterControl& p) { p.CargarDatosCliente("Bolos SA", "20-12345678-0", 73, 67, "Calle 1", "", "", ""); },
         "PARAMETRO INVALIDO NUMERODOCUMENTO: 20-12345678-0"},
        {"unknown document type", none, open(99), "TIPO DE DOCUMENTO INVALIDO"},
        {"item after the payment", [](PrinterControl& p) {
             p.AbrirDocumento(83);
             sell(p, 1, 10);
             p.ImprimirPago("Pago", 10, 84, 48, "", 8, 0, "");
         },
         item, "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"VAT rate the printer does not know", open(83), [](PrinterControl& p) { sell(p, 1, 10, 19); },
         "PARAMETRO INVALIDO ALICUOTAIVA"},
        {"close with nothing open", none, [](PrinterControl& p) { p.CerrarDocumento(0, ""); }, "NO HAY DOCUMENTO ABIERTO"},
        {"cancel with nothing open", none, [](PrinterControl& p) { p.CancelarDocumento(); }, "NO HAY DOCUMENTO ABIERTO"},
        {"Z with a document open", open(83), [](PrinterControl& p) { p.CerrarJornadaFiscal(90); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"zone line with a document open", open(910),
         [](PrinterControl& p) { p.FijarLineaZona(1, TextAttributes{}, "x", 84, 70); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"unknown report type", none, [](PrinterControl& p) { p.CerrarJornadaFiscal(7); },
         "PARAMETRO INVALIDO TIPOREPORTE"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = connected(1 + n++ % 4);
        // Each case starts from an idle printer.
        try {
            p->CancelarDocumento();
        } catch (const Error&) {
        }
        c.before(*p);
        EXPECT_EQ(refusal([&] { c.call(*p); }), c.refused);
    }
}

TEST_F(SimPrinterTest, ARefusedOpenLeavesTheNumberingAlone) {
    auto p = connected();
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "DOCUMENTO YA ABIERTO");
    p->CancelarDocumento();
    EXPECT_EQ(p->AbrirDocumento(83), 2);
}

TEST_F(SimPrinterTest, DocumentsFeedTheDailyTotalsOfTheXAndZReports) {
    auto p = connected();
    // Ticket: 2 x 150 at 21 %, a discount of 30, paid with 300.
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    sell(*p, 2, 150);
    p->ImprimirAjuste("Descuento", 30, 48, 66, "", 66);
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 300, 84, 48, "", 8, 0, ""), 30);
    CloseDocumentResult closed = p->CerrarDocumento(0, "");
    EXPECT_EQ(closed.numero, 1);
    EXPECT_EQ(closed.paginas, 1);
    // Ticket A for a customer, exempt item, two payments.
    p->CargarDatosCliente("Bolos SA", kValidCuit, 73, 67, "Calle 1", "", "", "");
    EXPECT_EQ(p->AbrirDocumento(81), 1);  // its own series
    sell(*p, 1, 100, 0);
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 60, 84, 48, "", 8, 0, ""), 0);
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 50, 84, 48, "", 8, 0, ""), 10);
    p->CerrarDocumento(0, "");
    // A cancelled ticket, a credit note, a non-fiscal document.
    EXPECT_EQ(p->AbrirDocumento(83), 2);
    sell(*p, 1, 999);
    p->CancelarDocumento();
    EXPECT_EQ(p->AbrirDocumento(110), 1);
    sell(*p, 1, 121);
    p->ImprimirPago("Credito", 121, 84, 48, "", 8, 0, "");
    p->CerrarDocumento(0, "");
    p->AbrirDocumento(910);
    p->ImprimirGenerico(TextAttributes{}, "Gracias", 48);
    p->CerrarDocumento(0, "");
    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 5);

    ClosureRecord x = p->CerrarJornadaFiscal(88);
    EXPECT_EQ(x.report_type, 88);
    EXPECT_DOUBLE_EQ(x.x_amount, 370);
    EXPECT_EQ(x.z_number, 0);
    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 5);  // an X does not end the day

    clock_.advance_ms(60'000);
    ClosureRecord z = p->CerrarJornadaFiscal(90);
    EXPECT_EQ(z.report_type, 90);
    EXPECT_EQ(z.z_number, 1);
    EXPECT_EQ(z.z_date, DateTime::from_civil(2026, 12, 7, 14, 41, 53));
    EXPECT_EQ(z.df_issued, 2);
    EXPECT_EQ(z.df_cancelled, 1);
    EXPECT_DOUBLE_EQ(z.df_total, 370);
    EXPECT_NEAR(z.df_taxed, 270 / 1.21, 1e-9);
    EXPECT_NEAR(z.df_vat, 270 - 270 / 1.21, 1e-9);
    EXPECT_DOUBLE_EQ(z.df_exempt, 100);
    EXPECT_DOUBLE_EQ(z.df_untaxed, 0);
    EXPECT_EQ(z.dnfh_issued, 1);
    EXPECT_EQ(z.nc_issued, 1);
    EXPECT_EQ(z.nc_cancelled, 0);
    EXPECT_DOUBLE_EQ(z.nc_total, 121);
    EXPECT_NEAR(z.nc_taxed, 100, 1e-9);
    EXPECT_NEAR(z.nc_vat, 21, 1e-9);

    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 0);
    ClosureRecord z2 = p->CerrarJornadaFiscal(90);
    EXPECT_EQ(z2.z_number, 2);
    EXPECT_EQ(z2.df_issued, 0);
    EXPECT_DOUBLE_EQ(z2.df_total, 0);
    EXPECT_EQ(p->AbrirDocumento(83), 3);  // numbering goes on across closures
}

TEST_F(SimPrinterTest, AFiscalDayLongerThan24HoursRefusesNewDocumentsUntilTheZ) {
    auto p = connected();
    p->AbrirDocumento(83);
    sell(*p, 1, 10);
    p->CerrarDocumento(0, "");
    clock_.advance_ms((24 * 3600 - 1) * 1000LL);
    p->AbrirDocumento(910);
    p->CerrarDocumento(0, "");
    clock_.advance_ms(1000);
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "DOCUMENTO EXCEDE JORNADA FISCAL");
    p->CerrarJornadaFiscal(90);
    EXPECT_EQ(p->AbrirDocumento(83), 2);
}

TEST_F(SimPrinterTest, StatusFlagsFollowTheOpenDocumentUnlessTheFaultFileSetsThem) {
    auto p = connected();
    FiscalFlags idle = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(idle[9]);  // memory initialised
    EXPECT_FALSE(idle[10]);
    EXPECT_FALSE(idle[11]);
    EXPECT_EQ(p->ConsultarEstadoImpresora(), PrinterFlags{});
    p->AbrirDocumento(83);
    FiscalFlags open = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(open[10]);
    EXPECT_TRUE(open[11]);

    steer(R"({"status":{"1":{"impresora":[false,false,false,true,false,true,false,false],
                              "fiscal":[false,false,false,false,false,false,true,false,false,false,false,false,false]}}})");
    PrinterFlags m = p->ConsultarEstadoImpresora();
    EXPECT_TRUE(m[3] && m[5]);
    FiscalFlags f = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(f[6]);
    EXPECT_FALSE(f[9]);
    EXPECT_FALSE(f[10]);
    // Printer 2 keeps its own flags.
    EXPECT_TRUE(connected(2)->ConsultarEstadoFiscal()[9]);
}

TEST_F(SimPrinterTest, TheNthCallOfAnOperationFailsAsTheFaultFileSays) {
    steer(R"({"faults":[{"printer":1,"op":"ImprimirItem","nth":2,"number":-2147467259,
                         "description":"DOCUMENTO EXCEDE JORNADA FISCAL"},
                        {"printer":1,"op":"AbrirDocumento","nth":1,"number":12345,"description":"Tama\u00f1o inv\u00e1lido"}]})");
    auto p = connected();
    auto p2 = connected(2);
    try {
        p->AbrirDocumento(83);
        FAIL() << "the first AbrirDocumento should fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 12345);
        EXPECT_EQ(e.description(), "Tama\xF1o inv\xE1lido");  // Windows-1252 inside
    }
    p->AbrirDocumento(83);
    sell(*p, 1, 10);
    EXPECT_EQ(refusal([&] { sell(*p, 1, 10); }), "DOCUMENTO EXCEDE JORNADA FISCAL");
    EXPECT_EQ(refusal([&] { sell(*p, 1, 10); }), "");
    // Counted per printer: printer 2's second item is not the first printer's.
    p2->AbrirDocumento(83);
    sell(*p2, 1, 10);
    EXPECT_EQ(refusal([&] { sell(*p2, 1, 10); }), "");

    auto lines = journal_lines();
    EXPECT_EQ(lines[2],
              "{\"printer\":1,\"op\":\"AbrirDocumento\",\"args\":[83],\"error\":{\"number\":12345,"
              "\"description\":\"Tama\xC3\xB1o inv\xC3\xA1lido\"}}");
    EXPECT_TRUE(errors_.str().empty()) << errors_.str();
}

TEST_F(SimPrinterTest, CallsAreCountedOverTheLifeOfTheProcessAcrossControls) {
    steer(R"({"faults":[{"printer":3,"op":"Conectar","nth":2,"description":"SIN RESPUESTA"}]})");
    connected(3);
    // A second control of the same printer makes the second call.
    auto again = factory_(3);
    EXPECT_EQ(refusal([&] { again->Conectar("127.0.0.1", 80, 5000, 5000); }), "SIN RESPUESTA");
    EXPECT_EQ(refusal([&] { again->ConsultarEstadoImpresora(); }), "IMPRESORA NO CONECTADA");
}

TEST_F(SimPrinterTest, ADisconnectFaultDropsTheConnection) {
    steer(R"({"faults":[{"op":"ConsultarEstadoImpresora","nth":1,"description":"ERROR DE COMUNICACION","disconnect":true}]})");
    auto p = connected(4);
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoImpresora(); }), "ERROR DE COMUNICACION");
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoFiscal(); }), "IMPRESORA NO CONECTADA");
}

TEST_F(SimPrinterTest, TheFaultFileIsReadAgainWhenItChanges) {
    auto p = connected();
    p->AbrirDocumento(910);  // 1st
    p->CerrarDocumento(0, "");
    steer(R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":2,"description":"UNO"}]})");
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "UNO");
    steer(R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":3,"description":"DOS"}]})");
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "DOS");
    std::filesystem::remove(dir() / "faults.json");
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "");
}

TEST_F(SimPrinterTest, AMalformedFaultFileIsReportedOnceAndInjectsNothing) {
    const std::string bad[] = {
        R"({"faults":[{"printer":1,"op":"ImprimirItem","nth":1,"description":"X"}],)",  // not JSON
        R"({"faults":[{"printer":1,"op":"ImprimirIten","nth":1,"description":"X"}]})",  // no such operation
        R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":"1"}]})",
        R"({"status":{"1":{"impresora":[true,false]}}})",
        R"({"clock":{"1":"mañana"}})",
        R"({"clock":{"1":"2027-02-29 10:00:00"}})",  // no such day
    };
    auto p = connected();
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        errors_.str("");
        steer(text);
        EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "");
        p->CerrarDocumento(0, "");
        EXPECT_NE(errors_.str().find((dir() / "faults.json").string()), std::string::npos) << errors_.str();
        EXPECT_NE(errors_.str().find("malformed"), std::string::npos);
        std::string first = errors_.str();
        p->ConsultarEstadoFiscal();
        EXPECT_EQ(errors_.str(), first);  // said once, not at every call
    }
}

TEST_F(SimPrinterTest, TheClockOfTheFaultFileRunsOnFromWhenItWasRead) {
    auto p = connected();
    PrinterDateTime local = p->ConsultarFechaHora();
    EXPECT_EQ(local.date, DateTime::from_civil(2026, 12, 7));
    EXPECT_EQ(local.time.seconds_of_day(), 14 * 3600 + 40 * 60 + 53);
    steer(R"({"clock":{"1":"2026-12-08 09:00:00"}})");
    p->ConsultarEstadoImpresora();  // the file is read at this call
    clock_.advance_ms(90'000);
    PrinterDateTime set = p->ConsultarFechaHora();
    EXPECT_EQ(set.date, DateTime::from_civil(2026, 12, 8));
    EXPECT_EQ(set.time.seconds_of_day(), 9 * 3600 + 90);
    EXPECT_EQ(connected(2)->ConsultarFechaHora().date, DateTime::from_civil(2026, 12, 7));
    auto lines = journal_lines();
    EXPECT_EQ(lines[1], R"({"printer":1,"op":"ConsultarFechaHora","args":[],"result":["2026-12-07","14:40:53"]})");
}

TEST_F(SimPrinterTest, JournalWritesEachResultInItsForm) {
    auto p = connected();
    p->AbrirDocumento(910);
    p->ImprimirGenerico(TextAttributes{false, true, true, false}, "Caf\xE9 gratis", 48);
    p->CerrarDocumento(0, "");
    p->FijarLineaZona(1, TextAttributes{true, false, false, true}, "Bolos \x80", 84, 70);
    p->CerrarJornadaFiscal(88);
    p->ConsultarEstadoImpresora();
    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[2],
              "{\"printer\":1,\"op\":\"ImprimirGenerico\",\"args\":[[false,true,true,false],"
              "\"Caf\xC3\xA9 gratis\",48],\"result\":null}");
    EXPECT_EQ(lines[3], R"({"printer":1,"op":"CerrarDocumento","args":[0,""],"result":[1,1]})");
    EXPECT_EQ(lines[4],
              "{\"printer\":1,\"op\":\"FijarLineaZona\",\"args\":[1,[true,false,false,true],"
              "\"Bolos \xE2\x82\xAC\",84,70],\"result\":null}");
    EXPECT_EQ(lines[6],
              R"({"printer":1,"op":"ConsultarEstadoImpresora","args":[],"result":[false,false,false,false,false,false,false,false]})");
    auto x = nlohmann::json::parse(lines[5]);
    EXPECT_EQ(x["op"], "CerrarJornadaFiscal");
    ASSERT_TRUE(x["result"].is_object());
    for (const char* key : {"report_type", "z_number", "z_date", "df_cancelled", "df_issued", "df_total", "df_taxed",
                            "df_vat", "df_untaxed", "df_exempt", "df_other_taxes", "dnfh_issued", "dnfh_total",
                            "nc_cancelled", "nc_issued", "nc_total", "nc_taxed", "nc_vat", "nc_untaxed", "nc_exempt",
                            "nc_other_taxes", "x_amount"}) {
        EXPECT_TRUE(x["result"].contains(key)) << key;
    }
    EXPECT_EQ(x["result"]["report_type"], 88);
}

TEST_F(SimPrinterTest, ThePaperRollShowsTheDocumentWithItsZonesAndTheReports) {
    auto p = connected(2);
    p->FijarLineaZona(1, TextAttributes{false, false, true, false}, "BOLERA CENTRAL", 84, 70);
    p->FijarLineaZona(2, TextAttributes{false, false, false, false}, "Gracias por su visita", 84, 84);
    p->FijarLineaZona(3, TextAttributes{false, false, false, false}, "Vuelva pronto", 84, 84);
    p->FijarLineaZona(3, TextAttributes{true, false, false, false}, "", 84, 84);  // erased again
    p->AbrirDocumento(83);
    p->ImprimirItem("Caf\xE9", 2, 150, 7, 21, 77, 37, 0, 48, 66, 1, "123", "", 7);
    p->ImprimirPago("Pago", 500, 84, 48, "", 8, 0, "");
    p->CerrarDocumento(0, "");
    p->CerrarJornadaFiscal(90);
    std::string paper = read_file(dir() / "paper-2.txt");
    auto at = [&](const std::string& s) { return paper.find(s); };
    ASSERT_NE(at("BOLERA CENTRAL"), std::string::npos) << paper;
    EXPECT_LT(at("BOLERA CENTRAL"), at("TIQUE"));
    EXPECT_LT(at("TIQUE"), at("Caf\xC3\xA9 [123]"));
    EXPECT_NE(at("300.00"), std::string::npos) << paper;
    EXPECT_LT(at("TOTAL"), at("SU VUELTO"));
    EXPECT_NE(at("200.00"), std::string::npos) << paper;
    EXPECT_LT(at("SU VUELTO"), at("Gracias por su visita"));
    EXPECT_EQ(at("Vuelva pronto"), std::string::npos);
    EXPECT_LT(at("Gracias por su visita"), at("INFORME DIARIO DE CIERRE Z"));
    EXPECT_FALSE(std::filesystem::exists(dir() / "paper-1.txt"));
}

// A demo killed and started again meets the printer as it was left.
TEST_F(SimPrinterTest, APrinterOpenedAgainFromItsFolderIsAsItWasLeft) {
    {
        auto p = connected();
        p->FijarLineaZona(1, {}, "BOLERA", 84, 70);
        p->AbrirDocumento(sim_doc::kConsumerTicket);
        sell(*p, 1, 100);
        p->ImprimirPago("Efectivo", 100, 84, 48, "", 8, 0, "");
        EXPECT_EQ(p->CerrarDocumento(0, "").numero, 1);
        p->AbrirDocumento(sim_doc::kConsumerTicket);
        p->CancelarDocumento();
        p->AbrirDocumento(sim_doc::kConsumerTicket);  // left open: the process is killed here
        sell(*p, 2, 50);
    }
    auto restarted = make_sim_printer_factory(dir(), clock_, errors_)(1);
    restarted->Conectar("127.0.0.1", 80, 5000, 5000);
    EXPECT_TRUE(document_open(restarted->ConsultarEstadoFiscal()));
    // Issued counts the cancelled ticket and the open one too.
    EXPECT_EQ(restarted->ConsultarDocumentosEmitidos(0), 3);
    restarted->ImprimirPago("Efectivo", 100, 84, 48, "", 8, 0, "");
    EXPECT_EQ(restarted->CerrarDocumento(0, "").numero, 3);
    ClosureRecord z = restarted->CerrarJornadaFiscal(90);
    EXPECT_EQ(z.df_issued, 2);
    EXPECT_EQ(z.df_cancelled, 1);
    EXPECT_DOUBLE_EQ(z.df_total, 200);
    EXPECT_EQ(restarted->ConsultarDocumentosEmitidos(0), 0);  // a Z starts the day again
    EXPECT_NE(read_file(dir() / "paper-1.txt").find("BOLERA"), std::string::npos);

    auto again = make_sim_printer_factory(dir(), clock_, errors_)(1);
    again->Conectar("127.0.0.1", 80, 5000, 5000);
    EXPECT_EQ(again->CerrarJornadaFiscal(90).z_number, 2);
    EXPECT_EQ(again->AbrirDocumento(sim_doc::kConsumerTicket), 4);
    EXPECT_TRUE(errors_.str().empty()) << errors_.str();
}

TEST_F(SimPrinterTest, AStateFileThatCannotBeReadStartsThePrinterAfreshAndSaysSo) {
    std::filesystem::create_directories(dir());
    write_file(dir() / "state-1.json", "{\"last_number\":");
    auto p = make_sim_printer_factory(dir(), clock_, errors_)(1);
    p->Conectar("127.0.0.1", 80, 5000, 5000);
    EXPECT_FALSE(document_open(p->ConsultarEstadoFiscal()));
    EXPECT_EQ(p->AbrirDocumento(sim_doc::kConsumerTicket), 1);
    EXPECT_NE(errors_.str().find("state-1.json is unreadable; printer 1 starts afresh"), std::string::npos)
        << errors_.str();
}

}  // namespace
}  // namespace tktsrv
