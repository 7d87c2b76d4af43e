// The fiscal printer control: the vendor's operations with their argument and
// result types (text, 32-bit integer, floating point, the control's records).
// Every operation may raise tktsrv::Error with the control's number and
// description; callers decide how to handle it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/datetime.h"

namespace tktsrv {

// The text-attribute record: four on/off flags in the control's order.
struct TextAttributes {
    bool borrado_texto = false;
    bool doble_ancho = false;
    bool centrado = false;
    bool negrita = false;
    friend bool operator==(const TextAttributes&, const TextAttributes&) = default;
};

struct CloseDocumentResult {
    std::int32_t numero = 0;   // number of the closed document
    std::int32_t paginas = 0;  // its page count
};

// The closure record of CerrarJornadaFiscal; an X fills only report_type and x_amount.
struct ClosureRecord {
    std::int32_t report_type = 0;  // 90 'Z' or 88 'X'
    std::int32_t z_number = 0;
    DateTime z_date;
    std::int32_t df_cancelled = 0, df_issued = 0;
    double df_total = 0, df_taxed = 0, df_vat = 0, df_untaxed = 0, df_exempt = 0, df_other_taxes = 0;
    std::int32_t dnfh_issued = 0;
    double dnfh_total = 0;
    std::int32_t nc_cancelled = 0, nc_issued = 0;
    double nc_total = 0, nc_taxed = 0, nc_vat = 0, nc_untaxed = 0, nc_exempt = 0, nc_other_taxes = 0;
    double x_amount = 0;
};

struct PrinterDateTime {
    DateTime date;  // the printer's date (time of day zero)
    DateTime time;  // its time of day (on the zero date)
};

using PrinterFlags = std::array<bool, 8>;  // mechanism flags 1 to 8
using FiscalFlags = std::array<bool, 13>;  // fiscal flags 1 to 13

// The flags' names as the printers report them, in the order of the two records.
inline constexpr std::array<const char*, 8> kPrinterFlagNames = {
    "ImpresoraOcupada",  "ErrorImpresora", "ImpresoraOffLine", "FaltaPapelJournal",
    "FaltaPapelReceipt", "TapaAbierta",    "CajonAbierto",     "OrLogico",
};
inline constexpr std::array<const char*, 13> kFiscalFlagNames = {
    "ErrorMemoriaFiscal",     "ErrorMemoriaTrabajo",
    "ErrorMemoriaAuditoria",  "ErrorGeneral",
    "ErrorParametro",         "ErrorEstado",
    "ErrorAritmetico",        "MemoriaFiscalLlena",
    "MemoriaFiscalCasiLlena", "MemoriaFiscalInicializada",
    "DocumentoFiscalAbierto", "DocumentoAbierto",
    "ErrorEjecucion",
};

// Fiscal flags 11 and 12: a fiscal or a non-fiscal document is open.
inline bool document_open(const FiscalFlags& fiscal) { return fiscal[10] || fiscal[11]; }

namespace err {
// A command whose reply was lost after the printer may have run it, when the
// printer's state cannot tell whether it did (a lost CerrarDocumento reply
// leaves the number and pages unknown). Never resent: the caller treats the
// document as uncertain.
inline constexpr std::int32_t kPrinterOutcomeUnknown = -2147220991;  // 0x80040201
}  // namespace err

class PrinterControl {
public:
    virtual ~PrinterControl() = default;

    virtual void Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                          double command_timeout) = 0;
    virtual void Desconectar() = 0;
    virtual PrinterFlags ConsultarEstadoImpresora() = 0;
    virtual FiscalFlags ConsultarEstadoFiscal() = 0;
    virtual std::int32_t AbrirDocumento(std::int32_t type) = 0;
    virtual void CargarDatosCliente(const std::string& razon_social, const std::string& numero_documento,
                                    std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                                    const std::string& domicilio, const std::string& datos1,
                                    const std::string& datos2, const std::string& datos3) = 0;
    virtual void ImprimirItem(const std::string& descripcion, double cantidad, double precio_unitario,
                              std::int32_t condicion_iva, double alicuota_iva,
                              std::int32_t operacion_monto, std::int32_t tipo_impuesto_interno,
                              double magnitud_impuesto_interno, std::int32_t modo_display,
                              std::int32_t modo_base_total, std::int32_t unidad_referencia,
                              const std::string& codigo_producto, const std::string& codigo_interno,
                              std::int32_t unidad_medida) = 0;
    virtual void ImprimirAjuste(const std::string& descripcion, double monto, std::int32_t modo_display,
                                std::int32_t modo_base_total, const std::string& codigo_producto,
                                std::int32_t operacion) = 0;
    // Returns the change.
    virtual double ImprimirPago(const std::string& descripcion, double monto, std::int32_t operacion,
                                std::int32_t modo_display, const std::string& descripcion_adicional,
                                std::int32_t codigo_forma_pago, std::int32_t cuotas,
                                const std::string& cupones) = 0;
    virtual CloseDocumentResult CerrarDocumento(std::int32_t copias, const std::string& email) = 0;
    virtual void CancelarDocumento() = 0;
    virtual void ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                                  std::int32_t modo_display) = 0;
    virtual ClosureRecord CerrarJornadaFiscal(std::int32_t report_type) = 0;
    virtual std::int32_t ConsultarDocumentosEmitidos(std::int32_t kind) = 0;
    virtual PrinterDateTime ConsultarFechaHora() = 0;
    virtual void FijarLineaZona(std::int32_t linea, const TextAttributes& atributos,
                                const std::string& texto, std::int32_t estacion,
                                std::int32_t zona) = 0;
    virtual void FijarConfiguracion(std::int32_t item, const std::string& valor) = 0;
};

}  // namespace tktsrv
