/*
 * Simulates four printers behind the PrinterControl interface, keeping each printer's state, paper
 * roll and a shared journal as files in one directory. SimPrinterSite owns the four Devices, the
 * fault file and the call counters, and every SimPrinter made by one factory shares it. A
 * SimPrinter itself holds only its number and its connection flag. Every operation goes through
 * perform. perform counts the call, throws a matching injected fault, refuses the call while
 * disconnected, runs the body, saves state for operations that change the printer, and journals
 * the result or the error. The bodies check the open document's state, update the Device and
 * append lines to the paper roll.
 */
#include "printer/sim/sim_printer.h"

#include <array>
#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/cp1252.h"
#include "platform/error.h"
#include "printer/sim/sim_device.h"
#include "printer/sim/sim_journal.h"
#include "printer/sim/sim_paper.h"
#include "printer/sim/sim_rules.h"
#include "printer/sim/sim_state.h"
#include "printer/sim/sim_steering.h"

namespace tktsrv {

using namespace sim;

class SimPrinterSite {
public:
    SimPrinterSite(std::filesystem::path dir, Clock& clock, std::ostream& errors)
        : dir_(std::move(dir)),
          clock_(clock),
          errors_(errors),
          steering_(dir_ / "faults.json", errors) {
        std::error_code ec;
        // The error_code overload keeps a failed creation from throwing; the failure then shows up
        // as a write failure on the first save or append.
        std::filesystem::create_directories(dir_, ec);
        // All four devices are loaded from their state files once, when the site is built, so each
        // site starts from what the files last held.
        for (int n = 1; n <= 4; ++n) load_device(state_path(n), n, device(n), errors_);
    }

    // Written after every call that may change the printer.
    void save_state(int n) {
        // save_device yields the path when writing failed, and report_write_failure prints only
        // the first such failure.
        if (auto failed = save_device(state_path(n), device(n)))
            report_write_failure(*failed);
    }

    Clock& clock() { return clock_; }
    // Printer numbers 1–4 map to array indices 0–3. There is no range check here; the factory only
    // builds printers 1–4.
    Device& device(int n) { return devices_[static_cast<std::size_t>(n - 1)]; }

    // The fault file as it stands now.
    const Steering& steering() {
        // When refresh returns true, clock settings are reapplied before the caller sees the new
        // fault file, so clock offsets always match the settings returned.
        if (steering_.refresh())
            apply_clocks();
        return steering_.current();
    }

    // Counts per (printer, operation) pair, so the first call of an operation on a printer gets 1.
    // A fault's nth is matched against this count.
    std::int64_t count_call(int printer, const std::string& op) { return ++calls_[{printer, op}]; }

    // dump() without indentation writes the record on one line, giving one JSON object per line.
    void journal(const Json& record) { append(dir_ / "journal.jsonl", record.dump() + "\n"); }

    // Lines in Windows-1252, written to the roll in UTF-8.
    void paper(int printer, const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += cp1252::to_utf8(l, cp1252::Undefined::kReplace) + "\n";
        // Each printer has its own roll file, and lines are appended so that runs accumulate.
        append(dir_ / ("paper-" + std::to_string(printer) + ".txt"), out);
    }

    // The printer's clock: the local clock, or the fault file's setting
    // running on from the moment the file was read.
    DateTime printer_now(int n) {
        // Called for its side effect: a changed fault file updates clock_offset before the offset
        // is read below.
        steering();
        return clock_.local_now().plus_seconds(device(n).clock_offset);
    }

private:
    std::filesystem::path state_path(int n) const {
        return dir_ / ("state-" + std::to_string(n) + ".json");
    }

    void report_write_failure(const std::filesystem::path& path) {
        // Later failures are not reported, so a lasting write problem prints one message instead
        // of one per call.
        if (write_failed_)
            return;
        write_failed_ = true;
        errors_ << "TKTSRV simulated printer: cannot write " << path.string() << std::endl;
    }

    void append(const std::filesystem::path& path, const std::string& bytes) {
        // The file is opened per append in binary mode, so "\n" is written as is; app mode never
        // overwrites earlier lines.
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << bytes;
        // The stream state after writing covers both a failed open and a failed write.
        if (!out)
            report_write_failure(path);
    }

    // A printer whose setting changed is set now; an unchanged one runs on.
    void apply_clocks() {
        DateTime local = clock_.local_now();
        for (int n = 1; n <= 4; ++n) {
            Device& d = device(n);
            auto it = steering_.current().clock.find(n);
            // A printer with no entry in the file gets an empty setting, which means the local
            // clock with offset 0.
            std::string setting =
                it == steering_.current().clock.end() ? std::string() : it->second;
            // An unchanged setting keeps its old offset, so the printer's clock runs on instead of
            // jumping back every time the file is reread.
            if (setting == d.clock_setting)
                continue;
            d.clock_setting = setting;
            // The offset is the set time minus local time at the moment of application. A setting
            // 3600 seconds ahead gives offset 3600, and every later printer_now adds 3600 to the
            // local time.
            d.clock_offset =
                setting.empty() ? 0 : clock_setting_time(setting)->seconds() - local.seconds();
        }
    }

    std::filesystem::path dir_;
    Clock& clock_;
    std::ostream& errors_;
    std::array<Device, 4> devices_;
    SteeringFile steering_;
    std::map<std::pair<int, std::string>, std::int64_t> calls_;
    bool write_failed_ = false;
};

namespace {

// Runs one operation of printer `n`: counts it, applies an injected fault,
// refuses it while not connected, and journals what came of it.
template <class Body>
auto perform(SimPrinterSite& site, int n, bool& connected, const char* op, Json args, Body&& body) {
    // The record is built before anything can throw, so faults and refusals are also journaled
    // with their arguments.
    Json record = call_record(n, op, std::move(args));
    try {
        // The count rises before faults are checked, so nth = 1 matches the first call, and
        // refused calls are counted too.
        std::int64_t count = site.count_call(n, op);
        for (const Fault& f : site.steering().faults) {
            // A fault's printer 0 or nth 0 means any. The operation name must match exactly, and
            // only the first matching fault in the file is thrown.
            if (f.op != op || (f.printer != 0 && f.printer != n) || (f.nth != 0 && f.nth != count))
                continue;
            // A disconnecting fault also drops the connection, so later calls are refused until
            // Conectar succeeds.
            if (f.disconnect)
                connected = false;
            throw Error(f.number, f.description);
        }
        // Only Conectar may run while the printer is disconnected; it still passes through fault
        // injection above.
        if (!connected && std::string_view(op) != "Conectar")
            refuse(kNotConnected);
        // Queries, Conectar and Desconectar never save state. Every other operation saves the
        // device only after its body returns without throwing.
        const bool changes = !std::string_view(op).starts_with("Consultar") &&
                             std::string_view(op) != "Conectar" &&
                             std::string_view(op) != "Desconectar";
        // if constexpr picks the branch by the body's return type. A value result is journaled
        // through the result_json overload for that type and then returned.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (changes)
                site.save_state(n);
            record["result"] = nullptr;
            site.journal(record);
        } else {
            auto result = body();
            if (changes)
                site.save_state(n);
            record["result"] = result_json(result);
            site.journal(record);
            return result;
        }
    } catch (const Error& e) {
        record["error"] = error_json(e);
        site.journal(record);
        // The same Error is rethrown after journaling, so the caller sees what the journal
        // recorded.
        throw;
    }
}

}  // namespace

SimPrinter::SimPrinter(int number, std::shared_ptr<SimPrinterSite> site)
    : number_(number), site_(std::move(site)) {}
SimPrinter::~SimPrinter() = default;

void SimPrinter::Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                          double command_timeout) {
    perform(*site_, number_, connected_, "Conectar",
            Json::array({text_json(address), port, connect_timeout, command_timeout}), [&] {
                // Only the arguments are checked; no connection is made. A port must lie in
                // 1–65535.
                if (address.empty())
                    refuse("DIRECCION IP INVALIDA");
                if (port <= 0 || port > 65535)
                    refuse("PUERTO INVALIDO");
                connected_ = true;
            });
}

void SimPrinter::Desconectar() {
    perform(*site_, number_, connected_, "Desconectar", Json::array(), [&] { connected_ = false; });
}

PrinterFlags SimPrinter::printer_flags() {
    // A status set for this printer in the fault file takes precedence over the default.
    auto it = site_->steering().status.find(number_);
    if (it != site_->steering().status.end() && it->second.impresora)
        return *it->second.impresora;
    return PrinterFlags{};
}

FiscalFlags SimPrinter::fiscal_flags() {
    auto it = site_->steering().status.find(number_);
    if (it != site_->steering().status.end() && it->second.fiscal)
        return *it->second.fiscal;
    // Without a fiscal-status entry in the fault file, the fiscal flags are derived from the
    // device: index 10 is set while a fiscal document is open, and index 11 while any document is
    // open.
    const Device& d = site_->device(number_);
    FiscalFlags f{};
    f[9] = true;  // fiscal memory initialised
    f[10] = d.document && is_fiscal(d.document->type);
    f[11] = d.document.has_value();
    return f;
}

SimCounters SimPrinter::counters() {
    // Read directly, not through perform, so reading these counters is never counted, faulted or
    // journaled.
    const Device& d = site_->device(number_);
    return SimCounters{d.last_document, d.day.opened, d.day.cancelled};
}

PrinterFlags SimPrinter::ConsultarEstadoImpresora() {
    return perform(*site_, number_, connected_, "ConsultarEstadoImpresora", Json::array(),
                   [&] { return printer_flags(); });
}

FiscalFlags SimPrinter::ConsultarEstadoFiscal() {
    return perform(*site_, number_, connected_, "ConsultarEstadoFiscal", Json::array(),
                   [&] { return fiscal_flags(); });
}

std::int32_t SimPrinter::AbrirDocumento(std::int32_t type) {
    return perform(*site_, number_, connected_, "AbrirDocumento", Json::array({type}), [&] {
        Device& d = site_->device(number_);
        // Only fiscal types and the one non-fiscal type can be opened.
        if (!is_fiscal(type) && type != sim_doc::kNonFiscal)
            refuse(kBadDocumentType);
        if (d.document)
            refuse(kDocumentOpen);
        const bool with_customer = needs_customer(type);
        // Types that need a customer require CargarDatosCliente beforehand.
        if (with_customer && !d.customer)
            refuse(kNoCustomer);
        DateTime now = site_->printer_now(number_);
        // Once the day has a first document, opening is refused when kFiscalDaySeconds or more
        // have passed on the printer's clock since then. A Z closure resets this.
        if (d.day.first_document &&
            now.seconds() - d.day.first_document->seconds() >= kFiscalDaySeconds) {
            refuse(kDayExceeded);
        }
        if (!d.day.first_document)
            d.day.first_document = now;
        // Incremented for every document opened, including those later cancelled.
        ++d.day.opened;
        // Each type has its own sequence. The map starts at 0, so the first document of a type is
        // number 1.
        std::int32_t number = ++d.last_number[type];
        d.last_document = number;
        d.document = OpenDocument{type, number, {}, 0};
        Lines lines =
            document_head(d, number_, type, number, now, with_customer ? &*d.customer : nullptr);
        // The customer is used up by every document opened, even one whose type does not print it,
        // so the next document needs a new load.
        d.customer.reset();
        site_->paper(number_, lines);
        return number;
    });
}

void SimPrinter::CargarDatosCliente(const std::string& razon_social,
                                    const std::string& numero_documento,
                                    std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                                    const std::string& domicilio, const std::string& datos1,
                                    const std::string& datos2, const std::string& datos3) {
    perform(*site_, number_, connected_, "CargarDatosCliente",
            Json::array({text_json(razon_social), text_json(numero_documento), responsabilidad_iva,
                         tipo_documento, text_json(domicilio), text_json(datos1), text_json(datos2),
                         text_json(datos3)}),
            [&] {
                Device& d = site_->device(number_);
                // Customer data can only be loaded between documents. It replaces any earlier
                // customer, and the remaining arguments are only journaled.
                if (d.document)
                    refuse(kInvalidState);
                if (razon_social.empty())
                    refuse("PARAMETRO INVALIDO RAZONSOCIAL");
                constexpr std::int32_t kCuit = 67;  // 'C'
                // The number is validated only for CUIT; other document types are accepted as
                // given.
                if (tipo_documento == kCuit && !valid_cuit(numero_documento)) {
                    refuse("PARAMETRO INVALIDO NUMERODOCUMENTO: " + numero_documento);
                }
                d.customer = Customer{razon_social, numero_documento, domicilio};
            });
}

void SimPrinter::ImprimirItem(const std::string& descripcion, double cantidad,
                              double precio_unitario, std::int32_t condicion_iva,
                              double alicuota_iva, std::int32_t operacion_monto,
                              std::int32_t tipo_impuesto_interno, double magnitud_impuesto_interno,
                              std::int32_t modo_display, std::int32_t modo_base_total,
                              std::int32_t unidad_referencia, const std::string& codigo_producto,
                              const std::string& codigo_interno, std::int32_t unidad_medida) {
    perform(
        *site_, number_, connected_, "ImprimirItem",
        Json::array({text_json(descripcion), cantidad, precio_unitario, condicion_iva, alicuota_iva,
                     operacion_monto, tipo_impuesto_interno, magnitud_impuesto_interno,
                     modo_display, modo_base_total, unidad_referencia, text_json(codigo_producto),
                     text_json(codigo_interno), unidad_medida}),
        [&] {
            Device& d = site_->device(number_);
            if (!d.document)
                refuse(kNoFiscalDocument);
            if (!is_fiscal(d.document->type))
                refuse(kInvalidState);
            // After a payment, no more items or adjustments are accepted.
            if (d.document->paid > 0)
                refuse(kInvalidState);
            if (!std::isfinite(cantidad) || cantidad <= 0)
                refuse("PARAMETRO INVALIDO CANTIDAD");
            if (!std::isfinite(precio_unitario) || precio_unitario < 0) {
                refuse("PARAMETRO INVALIDO PRECIOUNITARIO");
            }
            if (!valid_vat_rate(alicuota_iva))
                refuse("PARAMETRO INVALIDO ALICUOTAIVA");
            // Prices are read as final prices, VAT included.
            double gross = cantidad * precio_unitario;
            // Amounts accumulate across the document's items. For example, 2 × 10.50 adds a gross
            // of 21 split at the given rate.
            d.document->amounts.add(split(gross, alicuota_iva));
            site_->paper(number_, item_lines(descripcion, codigo_producto, cantidad,
                                             precio_unitario, alicuota_iva, gross));
        });
}

void SimPrinter::ImprimirAjuste(const std::string& descripcion, double monto,
                                std::int32_t modo_display, std::int32_t modo_base_total,
                                const std::string& codigo_producto, std::int32_t operacion) {
    perform(*site_, number_, connected_, "ImprimirAjuste",
            Json::array({text_json(descripcion), monto, modo_display, modo_base_total,
                         text_json(codigo_producto), operacion}),
            [&] {
                Device& d = site_->device(number_);
                if (!d.document)
                    refuse(kNoFiscalDocument);
                if (!is_fiscal(d.document->type))
                    refuse(kInvalidState);
                if (d.document->paid > 0)
                    refuse(kInvalidState);
                if (!std::isfinite(monto))
                    refuse("PARAMETRO INVALIDO MONTO");
                constexpr std::int32_t kDiscount = 66;  // 'B', bonificación
                // 'B' makes a discount and subtracts the amount; any other operacion adds it.
                double signed_amount = operacion == kDiscount ? -monto : monto;
                Amounts& a = d.document->amounts;
                // The tolerance lets a discount bring the total to exactly zero despite rounding.
                if (a.total + signed_amount < -1e-9)
                    refuse("MONTO DE AJUSTE EXCEDE EL TOTAL");
                // Shared among the document's rates in proportion.
                double factor = a.total != 0 ? (a.total + signed_amount) / a.total : 0;
                // With no total there is nothing to share in proportion, so the amount is booked
                // as untaxed.
                if (a.total == 0) {
                    a.untaxed += signed_amount;
                    a.total += signed_amount;
                } else {
                    a.total += signed_amount;
                    // For example, total 100 with taxed 82.64 and VAT 17.36, discounted by 10,
                    // gives factor 0.9: taxed 74.376, VAT 15.624, total 90.
                    a.taxed *= factor;
                    a.vat *= factor;
                    a.untaxed *= factor;
                    a.exempt *= factor;
                }
                site_->paper(number_, adjustment_lines(descripcion, signed_amount));
            });
}

double SimPrinter::ImprimirPago(const std::string& descripcion, double monto,
                                std::int32_t operacion, std::int32_t modo_display,
                                const std::string& descripcion_adicional,
                                std::int32_t codigo_forma_pago, std::int32_t cuotas,
                                const std::string& cupones) {
    return perform(*site_, number_, connected_, "ImprimirPago",
                   Json::array({text_json(descripcion), monto, operacion, modo_display,
                                text_json(descripcion_adicional), codigo_forma_pago, cuotas,
                                text_json(cupones)}),
                   [&] {
                       Device& d = site_->device(number_);
                       if (!d.document)
                           refuse(kNoFiscalDocument);
                       if (!is_fiscal(d.document->type))
                           refuse(kInvalidState);
                       if (!std::isfinite(monto) || monto <= 0)
                           refuse("PARAMETRO INVALIDO MONTO");
                       OpenDocument& doc = *d.document;
                       double remaining = doc.amounts.total - doc.paid;
                       // Any excess over what remains is returned as change. For example, total
                       // 90, paid 0 and 100 tendered gives change 10 and paid 90; a further
                       // payment of 5 returns all 5 as change.
                       double change = monto > remaining ? monto - remaining : 0.0;
                       if (remaining < 0)
                           change = monto;
                       // The paper is written before paid is updated, because payment_lines prints
                       // the total only while paid is still zero.
                       site_->paper(number_, payment_lines(doc, descripcion, monto, change));
                       doc.paid += monto - change;
                       return change;
                   });
}

CloseDocumentResult SimPrinter::CerrarDocumento(std::int32_t copias, const std::string& email) {
    return perform(*site_, number_, connected_, "CerrarDocumento",
                   Json::array({copias, text_json(email)}), [&] {
                       Device& d = site_->device(number_);
                       if (!d.document)
                           refuse(kNoDocument);
                       // A copy is taken because the number must be returned after the open
                       // document is reset.
                       OpenDocument doc = *d.document;
                       // Credit notes go to the nc totals and other fiscal documents to df. A
                       // non-fiscal document is only counted, and dnfh_total never grows here.
                       if (is_fiscal(doc.type)) {
                           if (is_credit_note(doc.type)) {
                               ++d.day.nc_issued;
                               d.day.nc.add(doc.amounts);
                           } else {
                               ++d.day.df_issued;
                               d.day.df.add(doc.amounts);
                           }
                       } else {
                           ++d.day.dnfh_issued;
                       }
                       // The foot is built from the copy, whose paid still shows whether a payment
                       // already printed the total.
                       site_->paper(number_, document_foot(d, doc));
                       d.document.reset();
                       // Always one page; copias and email are only journaled.
                       return CloseDocumentResult{doc.number, 1};
                   });
}

void SimPrinter::CancelarDocumento() {
    perform(*site_, number_, connected_, "CancelarDocumento", Json::array(), [&] {
        Device& d = site_->device(number_);
        if (!d.document)
            refuse(kNoDocument);
        // Every cancellation counts, but the document's amounts never reach the day totals, and
        // opened stays as it was.
        ++d.day.cancelled;
        // Credit notes are tested first; a non-fiscal cancellation counts only in cancelled.
        if (is_credit_note(d.document->type)) {
            ++d.day.nc_cancelled;
        } else if (is_fiscal(d.document->type)) {
            ++d.day.df_cancelled;
        }
        d.document.reset();
        site_->paper(number_, cancellation_lines());
    });
}

void SimPrinter::ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                                  std::int32_t modo_display) {
    perform(*site_, number_, connected_, "ImprimirGenerico",
            Json::array({attrs_json(atributos), text_json(texto), modo_display}), [&] {
                Device& d = site_->device(number_);
                if (!d.document)
                    refuse(kNoDocument);
                // Free text is allowed only inside an open non-fiscal document.
                if (d.document->type != sim_doc::kNonFiscal)
                    refuse(kInvalidState);
                site_->paper(number_, text_lines(atributos, texto));
            });
}

ClosureRecord SimPrinter::CerrarJornadaFiscal(std::int32_t report_type) {
    return perform(*site_, number_, connected_, "CerrarJornadaFiscal", Json::array({report_type}),
                   [&] {
                       // 90 is 'Z' and 88 is 'X'.
                       constexpr std::int32_t kZ = 90, kX = 88;
                       if (report_type != kZ && report_type != kX)
                           refuse("PARAMETRO INVALIDO TIPOREPORTE");
                       Device& d = site_->device(number_);
                       if (d.document)
                           refuse(kInvalidState);
                       DateTime now = site_->printer_now(number_);
                       ClosureRecord r;
                       r.report_type = report_type;
                       if (report_type == kX) {
                           // X reports the day's fiscal sales total without changing any state.
                           r.x_amount = d.day.df.total;
                           site_->paper(number_, x_report(d, now, r.x_amount));
                       } else {
                           const DayTotals& t = d.day;
                           // The Z number lives outside the day totals, so it keeps rising across
                           // closures.
                           r.z_number = ++d.z_number;
                           r.z_date = now;
                           r.df_cancelled = t.df_cancelled;
                           r.df_issued = t.df_issued;
                           r.df_total = t.df.total;
                           r.df_taxed = t.df.taxed;
                           r.df_vat = t.df.vat;
                           r.df_untaxed = t.df.untaxed;
                           r.df_exempt = t.df.exempt;
                           r.df_other_taxes = t.df.other;
                           r.dnfh_issued = t.dnfh_issued;
                           r.dnfh_total = t.dnfh_total;
                           r.nc_cancelled = t.nc_cancelled;
                           r.nc_issued = t.nc_issued;
                           r.nc_total = t.nc.total;
                           r.nc_taxed = t.nc.taxed;
                           r.nc_vat = t.nc.vat;
                           r.nc_untaxed = t.nc.untaxed;
                           r.nc_exempt = t.nc.exempt;
                           r.nc_other_taxes = t.nc.other;
                           // The report is printed before the reset because z_report reads the
                           // device.
                           site_->paper(number_, z_report(d, r, now));
                           // The reset also clears first_document, so the fiscal-day limit starts
                           // over with the next document.
                           d.day = DayTotals{};
                       }
                       return r;
                   });
}

std::int32_t SimPrinter::ConsultarDocumentosEmitidos(std::int32_t kind) {
    return perform(*site_, number_, connected_, "ConsultarDocumentosEmitidos", Json::array({kind}),
                   [&] { return site_->device(number_).day.opened; });
}

PrinterDateTime SimPrinter::ConsultarFechaHora() {
    return perform(*site_, number_, connected_, "ConsultarFechaHora", Json::array(), [&] {
        DateTime now = site_->printer_now(number_);
        // The printer's clock is split into a date and a time of day rebuilt from seconds since
        // midnight.
        return PrinterDateTime{now.date_part(), DateTime::from_seconds(now.seconds_of_day())};
    });
}

void SimPrinter::FijarLineaZona(std::int32_t linea, const TextAttributes& atributos,
                                const std::string& texto, std::int32_t estacion,
                                std::int32_t zona) {
    perform(*site_, number_, connected_, "FijarLineaZona",
            Json::array({linea, attrs_json(atributos), text_json(texto), estacion, zona}), [&] {
                Device& d = site_->device(number_);
                if (d.document)
                    refuse(kInvalidState);
                if (!is_zone(zona))
                    refuse("PARAMETRO INVALIDO ZONA");
                if (linea < 0 || linea > 10)
                    refuse("PARAMETRO INVALIDO NUMEROLINEA");
                // operator[] creates an empty entry for the zone even when the call only clears or
                // erases.
                auto& zone = d.zones[zona];
                // Line 0 stands for the whole zone; the first attribute erases.
                if (linea == 0) {
                    zone.clear();
                } else if (atributos.borrado_texto) {
                    zone.erase(linea);
                } else {
                    // Setting a line replaces any text already on it; estacion is only journaled.
                    zone[linea] = ZoneLine{atributos, texto};
                }
            });
}

void SimPrinter::FijarConfiguracion(std::int32_t item, const std::string& valor) {
    perform(*site_, number_, connected_, "FijarConfiguracion",
            Json::array({item, text_json(valor)}), [&] {
                Device& d = site_->device(number_);
                if (d.document)
                    refuse(kInvalidState);
                // Any item is accepted, and a later value for the same item overwrites the earlier
                // one.
                d.configuration[item] = valor;
            });
}

std::shared_ptr<SimPrinterSite> make_sim_printer_site(const std::filesystem::path& dir,
                                                      Clock& clock, std::ostream& errors) {
    return std::make_shared<SimPrinterSite>(dir, clock, errors);
}

std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock, std::ostream& errors) {
    // One site is shared by all printers this factory makes. Two objects for the same index share
    // one Device but keep separate connection flags.
    auto site = make_sim_printer_site(dir, clock, errors);
    return [site](int index) -> std::unique_ptr<PrinterControl> {
        // Indices outside 1–4 yield nullptr instead of a printer.
        if (index < 1 || index > 4)
            return nullptr;
        return std::make_unique<SimPrinter>(index, site);
    };
}

std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock) {
    // Write failures are reported on standard error.
    return make_sim_printer_factory(dir, clock, std::cerr);
}

}  // namespace tktsrv
