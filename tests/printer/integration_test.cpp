// The printer link end to end over the simulated printer: connection run,
// a ticket command file, a Z command file and the zone refresh after it.
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/test_site.h"
#include "fiscal/interpreter.h"
#include "printer/connect.h"

namespace tktsrv {
namespace {

using testing::crlf;
using testing::read_file;
using testing::TestSite;
using testing::write_file;

// Parses journal.jsonl one line at a time, in order; each line must be a full JSON object or parse
// throws.
std::vector<nlohmann::json> journal(const std::filesystem::path& dir) {
    std::vector<nlohmann::json> out;
    std::istringstream in(read_file(dir / "journal.jsonl"));
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
    return out;
}

void run_file(TestSite& site, const std::string& name, const std::vector<std::string>& lines) {
    write_file(site.ifh_dir() / name, crlf(lines));
    auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\" + name);
    RUN_COMMAND_FILE(*site.app, file);
}

TEST(PrinterLink, ConnectPrintAndCloseTheDayOnTheSimulatedPrinter) {
    TestSite site;
    site.shape_labels();
    site.enable_trace();
    auto dir = site.use_sim_printers();
    App& app = *site.app;
    // Entries 14 and 18 are the texts the zone refresh after the Z is expected to send.
    app.LBCONFIG = TextList(81);
    app.LBCONFIG[14] = "BOLERA CENTRAL";
    app.LBCONFIG[18] = "Gracias por su visita";

    app.HFGFiscalPrinters = Table(2, 26);
    const char* rows[2][3] = {{"IFH1", "127.0.0.1", "HASAR P441 IFH1"}, {"IFH2", "10.213.9.9", "HASAR P441 IFH2"}};
    for (std::size_t r = 0; r < 2; ++r) {
        app.HFGFiscalPrinters.set_cell(r, 1, rows[r][0]);
        app.HFGFiscalPrinters.set_cell(r, 4, rows[r][1]);
        app.HFGFiscalPrinters.set_cell(r, 6, "1.0.0.0");
        app.HFGFiscalPrinters.set_cell(r, 7, "80");
        app.HFGFiscalPrinters.set_cell(r, 25, rows[r][2]);
    }
    // Only the first address answers the ping, so printer 2 never connects.
    site.network.ping_answers["127.0.0.1"] = {true, 0, 1, {}};

    HASAR_CONNECT_IFH(app, "ALL");
    EXPECT_EQ(app.g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_EQ(app.HFGLabels.cell(73, 3), "OK");  // the sim is healthy after connecting

    // Two items at 150 make 300; paying 500 leaves 200 change, checked in the journal later.
    run_file(site, "ticket.ifh",
             {"respabrir", "1", "ImprimirItem", "Soda", "2", "150", "-", "21", "-", "-", "-", "-", "-", "-", "123", "-",
              "-", "ImprimirPago", "-", "500", "-", "-", "-", "-", "-", "-"});
    // Printer 2 never connected: the sim refuses and the file ends after a trace.
    run_file(site, "other.ifh", {"respabrir", "2"});
    // The Z on printer 1 is followed by a document count and the zone refresh.
    run_file(site, "z.ifh", {"CerrarJornadaFiscalZ", "1"});

    auto j = journal(dir);
    std::vector<std::string> ops;
    // Each journal entry reduced to "op/printer", in the order the simulator received them.
    for (const auto& r : j) ops.push_back(r["op"].get<std::string>() + "/" + std::to_string(r["printer"].get<int>()));
    std::vector<std::string> expected = {
        "Conectar/1", "ConsultarEstadoImpresora/1", "ConsultarEstadoFiscal/1",
        "AbrirDocumento/1", "ImprimirItem/1", "ImprimirPago/1", "CerrarDocumento/1",
        "AbrirDocumento/2",
        "CerrarJornadaFiscal/1", "ConsultarDocumentosEmitidos/1"};
    // The refresh sends thirteen zone lines and then one configuration call.
    for (int i = 0; i < 13; ++i) expected.push_back("FijarLineaZona/1");
    expected.push_back("FijarConfiguracion/1");
    EXPECT_EQ(ops, expected);

    // Default timeouts reach the simulator as doubles.
    EXPECT_EQ(j[0]["args"], nlohmann::json::parse(R"(["127.0.0.1",80,5000.0,5000.0])"));
    EXPECT_EQ(j[5]["result"], 200.0);  // the change of 500 for 300
    EXPECT_EQ(j[6]["result"], nlohmann::json::parse("[1,1]"));
    EXPECT_EQ(j[7]["error"]["description"], "IMPRESORA NO CONECTADA");
    // The first Z reports one document issued for a total of 300.
    EXPECT_EQ(j[8]["result"]["z_number"], 1);
    EXPECT_EQ(j[8]["result"]["df_issued"], 1);
    EXPECT_EQ(j[8]["result"]["df_total"], 300.0);
    EXPECT_EQ(j[9]["result"], 0);  // the day is new after the Z
    // The first zone line carries LBCONFIG entry 14 and the sixth (j[15]) carries entry 18.
    EXPECT_EQ(j[10]["args"], nlohmann::json::parse(R"([1,[false,true,true,true],"BOLERA CENTRAL",84,70])"));
    EXPECT_EQ(j[15]["args"], nlohmann::json::parse(R"([2,[false,false,true,true],"Gracias por su visita",84,84])"));
    EXPECT_EQ(j.back()["args"], nlohmann::json::parse(R"([57,"0"])"));
    // Every call has a result except printer 2's refused AbrirDocumento.
    for (const auto& r : j) {
        if (r["op"] != "AbrirDocumento" || r["printer"] != 2) {
            EXPECT_TRUE(r.contains("result")) << r.dump();
        }
    }

    auto trace = site.trace_texts();
    EXPECT_NE(std::find(trace.begin(), trace.end(), "Error = -2147467259 : IMPRESORA NO CONECTADA"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "HASAR P441 IFH2 NOT Connected"), trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !..."), trace.end());

    // The next ticket carries the zone texts the Z refresh set.
    run_file(site, "ticket2.ifh",
             {"respabrir", "1", "ImprimirItem", "Cafe", "1", "100", "-", "21", "-", "-", "-", "-", "-", "-", "7", "-",
              "-", "ImprimirPago", "-", "100", "-", "-", "-", "-", "-", "-"});
    // rfind("TIQUE") locates the second ticket; its header must appear before that point and its
    // footer after it.
    std::string paper = read_file(dir / "paper-1.txt");
    auto second = paper.rfind("TIQUE");
    ASSERT_NE(second, std::string::npos);
    EXPECT_NE(paper.rfind("B O L E R A   C E N T R A L", second), std::string::npos) << paper;
    EXPECT_NE(paper.find("Gracias por su visita", second), std::string::npos) << paper;
}

}  // namespace
}  // namespace tktsrv
