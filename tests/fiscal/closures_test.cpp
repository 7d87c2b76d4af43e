/*
 * Tests the daily fiscal closures run from a command file: a Z closure traces every field of the
 * printer's closure record and then refreshes issued counts, zones and one configuration item,
 * while an X closure traces only its amount. Each test builds a fresh TestSite, scripts the fake
 * printer's closure record or failures, runs a one-command file and checks the recorded printer
 * calls and trace lines. Report-type text conversion is checked on its own at the end.
 */
#include "fiscal/closures.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::crlf;
using testing::TestSite;

// Writes the lines with CRLF endings as z.ifh in the site's command folder, opens it through the
// site's files port by its share path, and runs it as one command file.
void run_file(TestSite& site, const std::vector<std::string>& lines) {
    testing::write_file(site.ifh_dir() / "z.ifh", crlf(lines));
    auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\z.ifh");
    RUN_COMMAND_FILE(*site.app, file);
}

// Each value targets a formatting rule in the trace: with a comma separator, 15230.5 shows as
// "15230,5", 0.1 + 0.2 as "0,3", 1e15 as "1E+15" and 0.00001 as "0,00001". Fields left unset show
// as "[0]".
ClosureRecord sample_z() {
    ClosureRecord r;
    r.report_type = 90;
    r.z_number = 41;
    r.z_date = DateTime::from_civil(2026, 12, 7);
    r.df_cancelled = 1;
    r.df_issued = 12;
    r.df_total = 15230.5;
    r.df_taxed = 12587.19;
    r.df_vat = 2643.31;
    r.dnfh_issued = 3;
    r.dnfh_total = 0.1 + 0.2;  // floating noise must not show in the trace
    r.nc_issued = 2;
    r.nc_total = 1e15;
    r.nc_exempt = 0.00001;
    return r;
}

TEST(Closures, ZTracesTheWholeReportAndQueriesTheIssuedCount) {
    TestSite site;
    site.enable_trace();
    // The trace must use the regional separator, so every amount below is expected with a comma.
    site.platform.regional.decimal_separator = ',';
    site.printer(2).closure = sample_z();
    run_file(site, {"CerrarJornadaFiscalZ", "2", "this line is never read"});
    // Then the zone refresh: 13 zone lines and one configuration item.
    auto calls = site.printer(2).calls;
    // 16 calls are the closure, the issued-documents query, 13 zone lines and the final
    // configuration item (2 + 13 + 1).
    ASSERT_EQ(calls.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
              (std::vector<std::string>{"CerrarJornadaFiscal(90)", "ConsultarDocumentosEmitidos(0)"}));
    EXPECT_EQ(calls.back(), "FijarConfiguracion(57, \"0\")");
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{
                                      "CIERRE 'Z' - PRE",
                                      "GLOBAL_NET_PRINTER: 2",
                                      "IMPRIMIENDO INFORME DIARIO DE CIERRE 'Z':",
                                      "rep: 90",
                                      "Reporte = [ReporteZ]",
                                      "Cierre Nro. = [41]",
                                      "Fecha cierre = [07/12/2026]",
                                      "DF cancelados = [1]",
                                      "DF emitidos = [12]",
                                      "DF total ventas = [15230,5]",
                                      "DF total gravado = [12587,19]",
                                      "DF total IVA = [2643,31]",
                                      "DF total no gravado = [0]",
                                      "DF total exento = [0]",
                                      "DF total tributos = [0]",
                                      "DNFH emitidos = [3]",
                                      "DNFH total acumulado = [0,3]",
                                      "NC canceladas = [0]",
                                      "NC emitidas = [2]",
                                      "NC total cr\xE9" "dito = [1E+15]",
                                      "NC total gravado = [0]",
                                      "NC total IVA = [0]",
                                      "NC total no gravado = [0]",
                                      "NC total exento = [0,00001]",
                                      "NC total tributos = [0]",
                                      "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !...",
                                  }));
}

TEST(Closures, XTracesOnlyItsAmount) {
    TestSite site;
    site.enable_trace();
    site.printer(1).closure.x_amount = 1234.25;
    // With an empty printer line, the trace shows printer 1 being used.
    run_file(site, {"CerrarJornadaFiscalX", ""});
    EXPECT_EQ(site.printer(1).calls, (std::vector<std::string>{"CerrarJornadaFiscal(88)"}));
    // The amount here prints with a point, since this test sets no regional separator.
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{"CIERRE 'X' - PRE", "GLOBAL_NET_PRINTER: 1",
                                                             "CIERRE 'X'", "MONTO: 1234.25"}));
}

TEST(Closures, AFailedZEndsTheFileWithoutTheFollowUp) {
    TestSite site;
    site.enable_trace();
    // The scripted failure makes the closure call raise this error number and text instead of
    // returning a record.
    site.printer(1).failures.emplace("CerrarJornadaFiscal", Error(-2147467259, "IMPRESORA OCUPADA"));
    run_file(site, {"CerrarJornadaFiscalZ", ""});
    // Only the closure call is recorded, so the error stops the file before the issued-count query
    // and the zone refresh.
    EXPECT_EQ(site.printer(1).calls, (std::vector<std::string>{"CerrarJornadaFiscal(90)"}));
    EXPECT_EQ(site.trace_texts().back(), "Error = -2147467259 : IMPRESORA OCUPADA");
    EXPECT_TRUE(site.window.shown.empty()) << "handling B shows nothing";
}

TEST(Closures, UnknownReportTypeStopsTheTraceOnlyWhileTracing) {
    // The same file runs twice: with tracing the report type has to be turned into text and fails,
    // and without tracing it never is.
    for (bool tracing : {true, false}) {
        TestSite site;
        if (tracing) site.enable_trace();
        site.printer(1).closure.report_type = 7;
        run_file(site, {"CerrarJornadaFiscalZ", "1"});
        if (tracing) {
            EXPECT_EQ(site.printer(1).calls, std::vector<std::string>{"CerrarJornadaFiscal(90)"});
            auto traces = site.trace_texts();
            // The error comes right after the raw type is traced, so no field of the record is
            // traced.
            EXPECT_EQ(traces[traces.size() - 2], "rep: 7");
            EXPECT_EQ(traces.back(), "Error = -2147221503 : Enumerador 7 desconocido");
        } else {
            auto calls = site.printer(1).calls;
            ASSERT_EQ(calls.size(), 16u);  // the zone refresh follows
            EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 2),
                      (std::vector<std::string>{"CerrarJornadaFiscal(90)", "ConsultarDocumentosEmitidos(0)"}));
        }
    }
}

TEST(Closures, ReportTypeText) {
    EXPECT_EQ(REPORT_TYPE_TEXT(90), "ReporteZ");
    EXPECT_EQ(REPORT_TYPE_TEXT(88), "ReporteX");
    // Any value other than 90 or 88 has to raise; reaching FAIL means the call returned normally.
    try {
        REPORT_TYPE_TEXT(7);
        FAIL() << "no error raised";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), -2147221503);
        EXPECT_EQ(e.description(), "Enumerador 7 desconocido");
        // The error's source names the enumeration that was being converted.
        EXPECT_EQ(e.source(), "TipoReporte");
    }
}

}  // namespace
}  // namespace tktsrv
