// The simulated fiscal printer: a printer control with no paper, for venues
// that want to try their command files, for the tests and for the demo.
//
// It keeps what a HASAR second-generation printer keeps between calls: the
// connection, the open document and its type, a number series per document
// type, the totals of the fiscal day (for the X and Z reports), the documents
// issued since the last Z, its own clock, its status flags, its text zones and
// configuration items. It refuses, with the control's error number and an
// upper-case description, what the real printer refuses.
//
// Files in the simulation folder (all UTF-8, appended one record at a time so
// that other programs can follow them while they grow):
//   journal.jsonl   one JSON object per call:
//                   {"printer":1,"op":"AbrirDocumento","args":[83],"result":1}
//                   or "error":{"number":-2147467259,"description":"..."} in
//                   place of "result"; "result":null for calls with none.
//   faults.json     read when present, again whenever it changes:
//                   {"faults":[{"printer":1,"op":"ImprimirItem","nth":2,
//                               "number":-2147467259,"description":"..."}],
//                    "status":{"1":{"impresora":[8 booleans],"fiscal":[13 booleans]}},
//                    "clock":{"1":"2026-12-08 09:00:00"}}
//                   A fault fails the nth call (from 1, per printer and
//                   operation, over the life of the process) of that operation.
//                   "printer" left out: every printer; "nth" left out: every
//                   call; "number" left out: -2147467259; "disconnect":true
//                   also drops the connection, as a printer that went off the
//                   network. "status" replaces what the two status queries
//                   return; "clock" sets the printer's clock, which then runs on;
//                   "http" is read by the printer served over HTTP (sim_server.h).
//   paper-N.txt     the paper roll of printer N: every document and report.
//   state-N.json    what printer N keeps through a power cut (its numbers, the
//                   open document, the day's totals and counters, its zones and
//                   configuration), replaced whole after every call that may
//                   change it and read when the folder is opened: a program
//                   killed and started again meets the printer as it was left.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>

#include "core/printer_control.h"
#include "platform/clock.h"

namespace tktsrv {

// Document types the printer knows (the control's codes).
namespace sim_doc {
inline constexpr std::int32_t kCustomerTicketA = 81;
inline constexpr std::int32_t kConsumerTicket = 83;
inline constexpr std::int32_t kCreditNote = 110;
inline constexpr std::int32_t kCreditNoteA = 112;
inline constexpr std::int32_t kNonFiscal = 910;
}  // namespace sim_doc

class SimPrinterSite;

// The printer's own counters, reset by a Z.
struct SimCounters {
    std::int32_t last_document = 0;  // the number AbrirDocumento gave last (kept through a Z)
    std::int32_t issued = 0;         // documents begun since the Z, cancelled ones too
    std::int32_t cancelled = 0;      // documents cancelled since the Z
};

// One control talking to printer `number` (1 to 4) of a simulation folder.
// Controls of the same site and number share the printer behind them.
class SimPrinter : public PrinterControl {
public:
    SimPrinter(int number, std::shared_ptr<SimPrinterSite> site);
    ~SimPrinter() override;

    void Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                  double command_timeout) override;
    void Desconectar() override;
    PrinterFlags ConsultarEstadoImpresora() override;
    FiscalFlags ConsultarEstadoFiscal() override;
    std::int32_t AbrirDocumento(std::int32_t type) override;
    void CargarDatosCliente(const std::string& razon_social, const std::string& numero_documento,
                            std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                            const std::string& domicilio, const std::string& datos1,
                            const std::string& datos2, const std::string& datos3) override;
    void ImprimirItem(const std::string& descripcion, double cantidad, double precio_unitario,
                      std::int32_t condicion_iva, double alicuota_iva, std::int32_t operacion_monto,
                      std::int32_t tipo_impuesto_interno, double magnitud_impuesto_interno,
                      std::int32_t modo_display, std::int32_t modo_base_total,
                      std::int32_t unidad_referencia, const std::string& codigo_producto,
                      const std::string& codigo_interno, std::int32_t unidad_medida) override;
    void ImprimirAjuste(const std::string& descripcion, double monto, std::int32_t modo_display,
                        std::int32_t modo_base_total, const std::string& codigo_producto,
                        std::int32_t operacion) override;
    double ImprimirPago(const std::string& descripcion, double monto, std::int32_t operacion,
                        std::int32_t modo_display, const std::string& descripcion_adicional,
                        std::int32_t codigo_forma_pago, std::int32_t cuotas,
                        const std::string& cupones) override;
    CloseDocumentResult CerrarDocumento(std::int32_t copias, const std::string& email) override;
    void CancelarDocumento() override;
    void ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                          std::int32_t modo_display) override;
    ClosureRecord CerrarJornadaFiscal(std::int32_t report_type) override;
    std::int32_t ConsultarDocumentosEmitidos(std::int32_t kind) override;
    PrinterDateTime ConsultarFechaHora() override;
    void FijarLineaZona(std::int32_t linea, const TextAttributes& atributos, const std::string& texto,
                        std::int32_t estacion, std::int32_t zona) override;
    void FijarConfiguracion(std::int32_t item, const std::string& valor) override;

    // The status and the counters as they are now, without a call to the
    // printer (nothing journaled, nothing counted, no fault applied).
    PrinterFlags printer_flags();
    FiscalFlags fiscal_flags();
    SimCounters counters();

private:
    int number_;
    std::shared_ptr<SimPrinterSite> site_;
    bool connected_ = false;
};

// The shared part of a simulation folder: the four printers, the journal,
// the fault file and the call counts.
std::shared_ptr<SimPrinterSite> make_sim_printer_site(const std::filesystem::path& dir, Clock& clock,
                                                      std::ostream& errors);

// What Platform::make_printer needs: printers 1 to 4 of the folder `dir`
// (created when missing). `clock` gives the printers' local time; problems
// with the fault file are reported on `errors`.
std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock, std::ostream& errors);
std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock);

// Every refusal of the simulated printer carries this number, as the control's do.
inline constexpr std::int32_t kSimRefusal = -2147467259;

}  // namespace tktsrv
