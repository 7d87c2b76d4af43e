// Windows: the vendor's fiscal printer control, HasarArgentina.ImpresoraFiscalRG3561,
// driven late-bound: every operation is an IDispatch::Invoke by dispatch id.
#pragma once

#include <memory>
#include <string>

#include "core/printer_control.h"
#include "platform/win32/com_dispatch.h"

namespace tktsrv {

inline constexpr const char* kHasarProgId = "HasarArgentina.ImpresoraFiscalRG3561";

// Dispatch ids of the control's operations.
namespace hasar_dispid {
inline constexpr DISPID kConectar = 0x600308E5;
inline constexpr DISPID kDesconectar = 0x6003087F;
inline constexpr DISPID kConsultarEstadoImpresora = 0x60030883;
inline constexpr DISPID kConsultarEstadoFiscal = 0x60030882;
inline constexpr DISPID kAbrirDocumento = 0x600308EC;
inline constexpr DISPID kCargarDatosCliente = 0x60030905;
inline constexpr DISPID kImprimirItem = 0x600308EE;
inline constexpr DISPID kImprimirAjuste = 0x600308F1;
inline constexpr DISPID kImprimirPago = 0x600308F5;
inline constexpr DISPID kCerrarDocumento = 0x600308F6;
inline constexpr DISPID kCancelarDocumento = 0x60030912;
inline constexpr DISPID kImprimirGenerico = 0x600308FB;
inline constexpr DISPID kCerrarJornadaFiscal = 0x600308F7;
inline constexpr DISPID kConsultarDocumentosEmitidos = 0x600308EB;
inline constexpr DISPID kConsultarFechaHora = 0x6003090C;
inline constexpr DISPID kFijarLineaZona = 0x60030908;
inline constexpr DISPID kFijarConfiguracion = 0x6003092C;
}  // namespace hasar_dispid

// Member names read from the records the control returns, and given to the
// text-attribute record it is passed. The control's documentation is not at
// hand: these names are our best reading of its records and are the one
// place to correct them. Multi-value results may also come back as an array,
// read by position.
namespace hasar_names {
inline constexpr const char* kPrinterFlags[8] = {
    "ImpresoraOcupada",  "ImpresoraError", "ImpresoraOffLine", "FaltaPapelJournal",
    "FaltaPapelReceipt", "TapaAbierta",    "CajonAbierto",     "OrLogico"};
inline constexpr const char* kFiscalFlags[13] = {
    "ErrorMemoriaFiscal",     "ErrorMemoriaTrabajo",
    "ErrorMemoriaAuditoria",  "ErrorGeneral",
    "ErrorParametro",         "ErrorEstado",
    "ErrorAritmetico",        "MemoriaFiscalLlena",
    "MemoriaFiscalCasiLlena", "MemoriaFiscalInicializada",
    "DocumentoFiscalAbierto", "DocumentoAbierto",
    "ErrorEjecucion"};
inline constexpr const char* kTextAttributes[4] = {"BorradoTexto", "DobleAncho", "Centrado",
                                                   "Negrita"};
inline constexpr const char* kCloseNumber = "NumeroComprobante";
inline constexpr const char* kClosePages = "CantidadDePaginas";
inline constexpr const char* kDate = "Fecha";
inline constexpr const char* kTime = "Hora";
inline constexpr const char* kReportType = "Reporte";
inline constexpr const char* kXAmount = "X_Total";
// The Z fields in the order of ClosureRecord.
inline constexpr const char* kZFields[] = {"Z_Numero",
                                           "Z_Fecha",
                                           "DF_CantidadCancelados",
                                           "DF_CantidadEmitidos",
                                           "DF_Total",
                                           "DF_TotalGravado",
                                           "DF_TotalIVA",
                                           "DF_TotalNoGravado",
                                           "DF_TotalExento",
                                           "DF_TotalTributos",
                                           "DNFH_CantidadEmitidos",
                                           "DNFH_Total",
                                           "NC_CantidadCancelados",
                                           "NC_CantidadEmitidos",
                                           "NC_Total",
                                           "NC_TotalGravado",
                                           "NC_TotalIVA",
                                           "NC_TotalNoGravado",
                                           "NC_TotalExento",
                                           "NC_TotalTributos"};
}  // namespace hasar_names

class HasarControl final : public PrinterControl {
public:
    // Over an object already made (a test's fake, or the control itself).
    explicit HasarControl(win32::Dispatch control);
    // Makes the control by its programmatic identifier; raises 429 when it is
    // not registered on this machine.
    static std::unique_ptr<HasarControl> create();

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

private:
    win32::Variant call(DISPID id, const char* name, const std::vector<win32::Arg>& args);
    // call() for a command that may change the printer: a transport failure is
    // resolved from the printer's status (see the .cpp), never by sending again.
    win32::Variant command(DISPID id, const char* name, const std::vector<win32::Arg>& args);

    win32::Dispatch control_;
};

}  // namespace tktsrv
