/*
 * Turns a simulated printer's call arguments, results and errors into JSON values for the journal.
 * call_record builds the object for one call, and the caller later adds a "result" or "error"
 * member to it. Text arguments and error descriptions are converted from Windows-1252 to UTF-8,
 * and bytes with no character are replaced.
 */
#include "printer/sim/sim_journal.h"

#include "platform/cp1252.h"
#include "platform/time_text.h"

namespace tktsrv::sim {

Json text_json(const std::string& s) {
    return cp1252::to_utf8(s, cp1252::Undefined::kReplace);
}

Json attrs_json(const TextAttributes& a) {
    // The four flags are written in this order: erase, double width, centred, bold. A journal
    // reader has to read them by position.
    return Json::array({a.borrado_texto, a.doble_ancho, a.centrado, a.negrita});
}

Json call_record(int printer, const char* op, Json args) {
    Json record = Json::object();
    record["printer"] = printer;
    record["op"] = op;
    record["args"] = std::move(args);
    return record;
}

Json result_json(const CloseDocumentResult& r) {
    // The document number comes first, then the page count.
    return Json::array({r.numero, r.paginas});
}

Json result_json(const PrinterDateTime& t) {
    // Date and time become two separate texts, each formatted with its own pattern.
    return Json::array({format_time_text(t.date, time_pattern::kDate),
                        format_time_text(t.time, time_pattern::kTime)});
}

Json result_json(const ClosureRecord& r) {
    // Json is ordered_json, which keeps keys in insertion order, so a closure appears in the
    // journal with its fields in exactly this sequence.
    return Json{{"report_type", r.report_type},
                {"z_number", r.z_number},
                {"z_date", format_time_text(r.z_date, time_pattern::kDateTime)},
                {"df_cancelled", r.df_cancelled},
                {"df_issued", r.df_issued},
                {"df_total", r.df_total},
                {"df_taxed", r.df_taxed},
                {"df_vat", r.df_vat},
                {"df_untaxed", r.df_untaxed},
                {"df_exempt", r.df_exempt},
                {"df_other_taxes", r.df_other_taxes},
                {"dnfh_issued", r.dnfh_issued},
                {"dnfh_total", r.dnfh_total},
                {"nc_cancelled", r.nc_cancelled},
                {"nc_issued", r.nc_issued},
                {"nc_total", r.nc_total},
                {"nc_taxed", r.nc_taxed},
                {"nc_vat", r.nc_vat},
                {"nc_untaxed", r.nc_untaxed},
                {"nc_exempt", r.nc_exempt},
                {"nc_other_taxes", r.nc_other_taxes},
                {"x_amount", r.x_amount}};
}

Json error_json(const Error& e) {
    return Json{{"number", e.number()},
                {"description", cp1252::to_utf8(e.description(), cp1252::Undefined::kReplace)}};
}

}  // namespace tktsrv::sim
