// The network printer driver: the printer control spoken as JSON over HTTP
// to a second-generation printer (POST /fiscal.json, one command a request).
//
// Conectar only remembers the address, the port and the time-outs (the
// connection time-out bounds the TCP connect, the command time-out each read
// and write of a request, longer for the commands that print a lot) and then
// needs an answer to ConsultarEstado, whatever flags it reports. Every
// operation raises tktsrv::Error:
//   - a number with no word in its field's vocabulary: before anything is sent;
//   - no connection, another HTTP status, a reply that is not JSON, too big,
//     under another key, or with a field missing or of the wrong form: a
//     description naming the command and the field;
//   - a refusal (not for the status queries, which return the flags as they
//     are): the printer's Descripcion, fetched with ConsultarUltimoError,
//     under a number that is the same for the same UltimoError name;
//   - a reply lost after the request went out (time-out, connection cut):
//     the printer may have run the command, so its status is asked before
//     anything is reported: net::err::kReplyLost saying whether a document
//     is open, or err::kPrinterOutcomeUnknown where that cannot tell what
//     happened (a close or a closure; a printer that does not answer).
//     Nothing is ever sent twice.
// After a failed request the connection is opened afresh, so a late reply is
// never read as the answer to the next command, and a printer that restarted
// is reached again by the next command.
// Status names the driver does not know are left out of the flags and told
// once each through take_notices().
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/printer_control.h"
#include "printer/net/net_protocol.h"
#include "printer/notices.h"

namespace tktsrv {

struct NetPrinterOptions {
    std::size_t max_reply_bytes = 64 * 1024;  // longer replies are refused unread
    std::string user;                         // HTTP basic authentication,
    std::string password;                     // only when a password is set
    // The least read time-outs of the commands that print long (a document
    // close, the X and Z reports); the row's command time-out when longer.
    std::chrono::milliseconds document_close_timeout{30'000};
    std::chrono::milliseconds closure_timeout{180'000};
};

class NetPrinter : public PrinterControl, public PrinterNotices {
public:
    explicit NetPrinter(NetPrinterOptions options = {});
    ~NetPrinter() override;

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
    void FijarLineaZona(std::int32_t linea, const TextAttributes& atributos,
                        const std::string& texto, std::int32_t estacion,
                        std::int32_t zona) override;
    void FijarConfiguracion(std::int32_t item, const std::string& valor) override;

    // What the driver met and left alone since the last call (an unknown
    // status name, each name once), for the trace.
    std::vector<std::string> take_notices() override;

private:
    struct Link;
    // Sends one command; returns the reply's object once it passed every check.
    net::Json call(const char* command, net::Json params);
    net::Json exchange(const char* command, const net::Json& params);
    [[noreturn]] void report_lost_reply(const char* command, const std::string& why);
    net::Status read_status(const char* command, const net::Json& reply);
    net::Status status_query();

    NetPrinterOptions options_;
    std::unique_ptr<Link> link_;  // null while not connected
    std::set<std::string> noticed_;
    std::vector<std::string> notices_;
};

// Printers 1 to 4, each its own driver.
std::function<std::unique_ptr<PrinterControl>(int index)> make_net_printer_factory(
    NetPrinterOptions options = {});

}  // namespace tktsrv
