/*
 * Runs a daily closure on the selected printer and traces its report. CLOSE_FISCAL_DAY asks the
 * printer for the closure and posts it to the status board. For X it traces the amount and stops.
 * For Z it traces every counter of the record (through REPORT_TYPE_TEXT, which throws on a type it
 * does not know), queries the issued documents and refreshes the printed configuration.
 */
#include "fiscal/closures.h"

#include "core/trace.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/zones.h"

namespace tktsrv {

std::string REPORT_TYPE_TEXT(std::int32_t report_type) {
    if (report_type == kReportZ) return "ReporteZ";
    if (report_type == kReportX) return "ReporteX";
    throw Error(static_cast<std::int32_t>(0x80040001u),
                "Enumerador " + std::to_string(report_type) + " desconocido", "TipoReporte");
}

// The printer index is read from the globals when the call starts, so the closure goes to whatever
// printer the command file last selected.
void CLOSE_FISCAL_DAY(App& app, std::int32_t report_type, ErrorHandling& handling) {
    PrinterControl& printer = app.HASARNG(app.g.GLOBAL_NET_PRINTER);
    ClosureRecord r = printer.CerrarJornadaFiscal(report_type);
    app.status().closure_done(app.g.GLOBAL_NET_PRINTER, report_type, r.z_number);
    const Regional& reg = app.regional();
    auto real = [&](double v) { return vb::double_text(v, reg); };
    // Each label already ends in "[", so a field traces as, say, "Cierre Nro. = [12]".
    auto field = [&](std::string_view label, const std::string& value) {
        TRACE_LINE(app, std::string(label) + value + "]");
    };

    // An X closure returns here: it skips the documents query, leaves `handling` as the caller set
    // it and does not refresh the configuration.
    if (report_type == kReportX) {
        TRACE_LINE(app, "CIERRE 'X'");
        TRACE_LINE(app, "MONTO: " + real(r.x_amount));
        return;
    }

    // The report is traced only while tracing is on, so a report type the
    // control does not know stops the closure only then.
    if (!app.g.GLOBAL_TRACE_FILE.empty()) {
        TRACE_LINE(app, "IMPRIMIENDO INFORME DIARIO DE CIERRE 'Z':");
        TRACE_LINE(app, "rep: " + std::to_string(r.report_type));
        field("Reporte = [", REPORT_TYPE_TEXT(r.report_type));
        field("Cierre Nro. = [", std::to_string(r.z_number));
        field("Fecha cierre = [", vb::date_text(r.z_date, reg));
        field("DF cancelados = [", std::to_string(r.df_cancelled));
        field("DF emitidos = [", std::to_string(r.df_issued));
        field("DF total ventas = [", real(r.df_total));
        field("DF total gravado = [", real(r.df_taxed));
        field("DF total IVA = [", real(r.df_vat));
        field("DF total no gravado = [", real(r.df_untaxed));
        field("DF total exento = [", real(r.df_exempt));
        field("DF total tributos = [", real(r.df_other_taxes));
        field("DNFH emitidos = [", std::to_string(r.dnfh_issued));
        field("DNFH total acumulado = [", real(r.dnfh_total));
        field("NC canceladas = [", std::to_string(r.nc_cancelled));
        field("NC emitidas = [", std::to_string(r.nc_issued));
        // The literal is split after \xE9 because a hex escape would otherwise swallow the
        // following "d" as one more hex digit.
        field("NC total cr\xE9" "dito = [", real(r.nc_total));
        field("NC total gravado = [", real(r.nc_taxed));
        field("NC total IVA = [", real(r.nc_vat));
        field("NC total no gravado = [", real(r.nc_untaxed));
        field("NC total exento = [", real(r.nc_exempt));
        field("NC total tributos = [", real(r.nc_other_taxes));
        TRACE_LINE(app, "INFORME DIARIO DE CIERRE 'Z'... IMPRESO !...");
    }
    // Reached only for Z. `handling` is cleared after the query and before
    // HASARNG_PRINT_CONFIGS_IFH, so a failure of the refresh reaches the caller's handler with no
    // handling set.
    printer.ConsultarDocumentosEmitidos(0);
    handling = ErrorHandling::None;
    HASARNG_PRINT_CONFIGS_IFH(app);
}

}  // namespace tktsrv
