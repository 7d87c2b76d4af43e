// Windows: the vendor's fiscal printer control through IDispatch.
#include "printer/win32/hasar_control.h"

#include <optional>

#include "platform/error.h"

namespace tktsrv {
namespace {

using win32::Arg;
using win32::Variant;

// Reads N flags from a query result in one of two shapes: a safe array read by position, or an
// object read by the member names in the same order.
template <std::size_t N>
std::array<bool, N> read_flags(const Variant& result, const char* const (&names)[N],
                               const char* what) {
    std::array<bool, N> flags{};
    if (result.type() & VT_ARRAY) {
        auto elements = win32::to_elements(result, what);
        // Fewer than N elements raises 9 and extra elements are ignored; with 13 fiscal flags, an
        // array of 12 fails and an array of 14 reads its first 13.
        if (elements.size() < N)
            throw Error(9, "Subscript out of range", what);
        for (std::size_t i = 0; i < N; ++i) flags[i] = win32::to_bool(elements[i], what);
        return flags;
    }
    // Anything that is not an array must be an object; a failing member read is labelled with that
    // member's name instead of the query's.
    win32::Dispatch record = win32::to_object(result, what);
    for (std::size_t i = 0; i < N; ++i)
        flags[i] = win32::to_bool(win32::get(record.get(), names[i]), names[i]);
    return flags;
}

// Two values of a result: by name from a record, or by position from an array.
std::pair<Variant, Variant> read_pair(const Variant& result, const char* first, const char* second,
                                      const char* what) {
    if (result.type() & VT_ARRAY) {
        auto elements = win32::to_elements(result, what);
        if (elements.size() < 2)
            throw Error(9, "Subscript out of range", what);
        return {elements[0], elements[1]};
    }
    win32::Dispatch record = win32::to_object(result, what);
    return {win32::get(record.get(), first), win32::get(record.get(), second)};
}

// The text-attribute record: an object of ours with the four flags by name.
win32::Dispatch attributes_record(const TextAttributes& a) {
    // The order matches hasar_names::kTextAttributes, so values[i] goes under the i-th name.
    const bool values[4] = {a.borrado_texto, a.doble_ancho, a.centrado, a.negrita};
    std::vector<std::pair<std::string, Variant>> props;
    for (int i = 0; i < 4; ++i) {
        Variant v;
        v.get()->vt = VT_BOOL;
        v.get()->boolVal = values[i] ? VARIANT_TRUE : VARIANT_FALSE;
        props.emplace_back(hasar_names::kTextAttributes[i], std::move(v));
    }
    // A new record is built for each call, so nothing leaks from one command's attributes into the
    // next.
    return win32::make_property_bag(props);
}

// The call itself broke between us and the control (its server process gone,
// the link cut): the command may have reached the printer or not.
bool transport_failure(std::int32_t number) {
    // The number is compared as unsigned because these codes have the high bit set and are
    // negative as int32.
    switch (static_cast<std::uint32_t>(number)) {
        case 0x80010108u:  // RPC_E_DISCONNECTED
        case 0x80010105u:  // RPC_E_SERVERFAULT
        case 0x800706BAu:  // RPC_S_SERVER_UNAVAILABLE
        case 0x800706BEu:  // RPC_S_CALL_FAILED
        case 0x800706BFu:  // RPC_S_CALL_FAILED_DNE
        case 0x800401FDu:  // CO_E_OBJNOTCONNECTED
            return true;
        default:
            return false;
    }
}

}  // namespace

HasarControl::HasarControl(win32::Dispatch control) : control_(std::move(control)) {
    // A null object is refused here, so every later call can use control_ without checking it.
    if (!control_)
        throw Error(win32::kObjectRequired, "Object required", kHasarProgId);
}

std::unique_ptr<HasarControl> HasarControl::create() {
    return std::make_unique<HasarControl>(win32::create_object(kHasarProgId));
}

// Plain invoke with no recovery: queries and connection calls use it, so their failures reach the
// caller unchanged.
Variant HasarControl::call(DISPID id, const char* name, const std::vector<Arg>& args) {
    return win32::invoke(control_.get(), id, DISPATCH_METHOD, args, name);
}

// A command whose call broke in transport: the printer's fiscal status says
// whether a document is open; where even that cannot tell what happened (a
// close whose number is lost, a closure, no status) the outcome is unknown.
// The command is never sent again.
Variant HasarControl::command(DISPID id, const char* name, const std::vector<Arg>& args) {
    // Only a transport failure is handled; any other error is rethrown as it is, and nothing in
    // this function sends the command again.
    try {
        return call(id, name, args);
    } catch (const Error& e) {
        if (!transport_failure(e.number()))
            throw;
        const std::string lost = "Se perdio la llamada " + std::string(name) + " al control (" +
                                 e.description() + ")";
        std::optional<bool> open;
        // The status query goes through call(), not command(), so a second transport failure
        // cannot recurse; any Error here leaves open empty, which is treated the same as no
        // answer.
        try {
            open = document_open(read_flags(
                call(hasar_dispid::kConsultarEstadoFiscal, "ConsultarEstadoFiscal", {}),
                hasar_names::kFiscalFlags, "ConsultarEstadoFiscal"));
        } catch (const Error&) {
        }
        // With no fiscal status the outcome is unknown for every command, and the error takes
        // err::kPrinterOutcomeUnknown in place of the transport number.
        if (!open) {
            throw Error(err::kPrinterOutcomeUnknown,
                        lost + "; la impresora no responde: se desconoce si lo ejecuto y si hay un "
                               "documento abierto. Verificar en la impresora",
                        name);
        }
        const std::string state = *open ? "la impresora tiene un documento abierto"
                                        : "la impresora no tiene ningun documento abierto";
        // A close whose call broke while no document is open now has most likely closed, but its
        // number and pages were lost with the reply, so the outcome is reported as unknown; if a
        // document is still open, the close falls through to the generic error below.
        if (id == hasar_dispid::kCerrarDocumento && !*open) {
            throw Error(err::kPrinterOutcomeUnknown,
                        lost + "; " + state +
                            ": el documento se cerro, su numero y paginas se desconocen. "
                            "Verificar en la impresora",
                        name);
        }
        // For a closure the document state says nothing about whether the report was made, so it
        // is unknown whether a document is open or not.
        if (id == hasar_dispid::kCerrarJornadaFiscal) {
            throw Error(err::kPrinterOutcomeUnknown,
                        lost + "; " + state +
                            ": se desconoce si el informe se hizo. Verificar en la impresora",
                        name);
        }
        // Every other command keeps the original transport number, with the document state added
        // to its text, so a caller can decide from the state whether to go on or cancel.
        throw Error(e.number(), lost + "; " + state, name);
    }
}

void HasarControl::Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                            double command_timeout) {
    call(hasar_dispid::kConectar, "Conectar",
         {Arg::text(address), Arg::i4(port), Arg::r8(connect_timeout), Arg::r8(command_timeout)});
}

void HasarControl::Desconectar() {
    call(hasar_dispid::kDesconectar, "Desconectar", {});
}

// Status queries use call(), so a lost query is never resolved from status; it just fails.
PrinterFlags HasarControl::ConsultarEstadoImpresora() {
    return read_flags(call(hasar_dispid::kConsultarEstadoImpresora, "ConsultarEstadoImpresora", {}),
                      hasar_names::kPrinterFlags, "ConsultarEstadoImpresora");
}

FiscalFlags HasarControl::ConsultarEstadoFiscal() {
    return read_flags(call(hasar_dispid::kConsultarEstadoFiscal, "ConsultarEstadoFiscal", {}),
                      hasar_names::kFiscalFlags, "ConsultarEstadoFiscal");
}

std::int32_t HasarControl::AbrirDocumento(std::int32_t type) {
    // The document number comes back as a single value converted to a 32-bit integer.
    return win32::to_i4(command(hasar_dispid::kAbrirDocumento, "AbrirDocumento", {Arg::i4(type)}),
                        "AbrirDocumento");
}

void HasarControl::CargarDatosCliente(const std::string& razon_social,
                                      const std::string& numero_documento,
                                      std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                                      const std::string& domicilio, const std::string& datos1,
                                      const std::string& datos2, const std::string& datos3) {
    command(hasar_dispid::kCargarDatosCliente, "CargarDatosCliente",
         {Arg::text(razon_social), Arg::text(numero_documento), Arg::i4(responsabilidad_iva),
          Arg::i4(tipo_documento), Arg::text(domicilio), Arg::text(datos1), Arg::text(datos2),
          Arg::text(datos3)});
}

void HasarControl::ImprimirItem(const std::string& descripcion, double cantidad,
                                double precio_unitario, std::int32_t condicion_iva,
                                double alicuota_iva, std::int32_t operacion_monto,
                                std::int32_t tipo_impuesto_interno,
                                double magnitud_impuesto_interno, std::int32_t modo_display,
                                std::int32_t modo_base_total, std::int32_t unidad_referencia,
                                const std::string& codigo_producto,
                                const std::string& codigo_interno, std::int32_t unidad_medida) {
    command(hasar_dispid::kImprimirItem, "ImprimirItem",
         {Arg::text(descripcion), Arg::r8(cantidad), Arg::r8(precio_unitario),
          Arg::i4(condicion_iva), Arg::r8(alicuota_iva), Arg::i4(operacion_monto),
          Arg::i4(tipo_impuesto_interno), Arg::r8(magnitud_impuesto_interno), Arg::i4(modo_display),
          Arg::i4(modo_base_total), Arg::i4(unidad_referencia), Arg::text(codigo_producto),
          Arg::text(codigo_interno), Arg::i4(unidad_medida)});
}

void HasarControl::ImprimirAjuste(const std::string& descripcion, double monto,
                                  std::int32_t modo_display, std::int32_t modo_base_total,
                                  const std::string& codigo_producto, std::int32_t operacion) {
    command(hasar_dispid::kImprimirAjuste, "ImprimirAjuste",
         {Arg::text(descripcion), Arg::r8(monto), Arg::i4(modo_display), Arg::i4(modo_base_total),
          Arg::text(codigo_producto), Arg::i4(operacion)});
}

double HasarControl::ImprimirPago(const std::string& descripcion, double monto,
                                  std::int32_t operacion, std::int32_t modo_display,
                                  const std::string& descripcion_adicional,
                                  std::int32_t codigo_forma_pago, std::int32_t cuotas,
                                  const std::string& cupones) {
    return win32::to_r8(command(hasar_dispid::kImprimirPago, "ImprimirPago",
                             {Arg::text(descripcion), Arg::r8(monto), Arg::i4(operacion),
                              Arg::i4(modo_display), Arg::text(descripcion_adicional),
                              Arg::i4(codigo_forma_pago), Arg::i4(cuotas), Arg::text(cupones)}),
                        "ImprimirPago");
}

CloseDocumentResult HasarControl::CerrarDocumento(std::int32_t copias, const std::string& email) {
    // The result is a pair, read either by position (number first, pages second) or by the names
    // kCloseNumber and kClosePages.
    auto [number, pages] =
        read_pair(command(hasar_dispid::kCerrarDocumento, "CerrarDocumento",
                       {Arg::i4(copias), Arg::text(email)}),
                  hasar_names::kCloseNumber, hasar_names::kClosePages, "CerrarDocumento");
    // Conversion errors are labelled with the member name, not with CerrarDocumento.
    return {win32::to_i4(number, hasar_names::kCloseNumber),
            win32::to_i4(pages, hasar_names::kClosePages)};
}

void HasarControl::CancelarDocumento() {
    command(hasar_dispid::kCancelarDocumento, "CancelarDocumento", {});
}

void HasarControl::ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                                    std::int32_t modo_display) {
    // The record must stay alive until the command returns, since the argument only borrows its
    // pointer.
    win32::Dispatch record = attributes_record(atributos);
    command(hasar_dispid::kImprimirGenerico, "ImprimirGenerico",
         {Arg::object(record.get()), Arg::text(texto), Arg::i4(modo_display)});
}

ClosureRecord HasarControl::CerrarJornadaFiscal(std::int32_t report_type) {
    Variant result =
        command(hasar_dispid::kCerrarJornadaFiscal, "CerrarJornadaFiscal", {Arg::i4(report_type)});
    // Unlike the other multi-value results, the closure reply is read only as an object; an array
    // here fails in to_object.
    win32::Dispatch record = win32::to_object(result, "CerrarJornadaFiscal");
    auto field = [&](const char* name) { return win32::get(record.get(), name); };
    auto i4 = [&](const char* name) { return win32::to_i4(field(name), name); };
    auto r8 = [&](const char* name) { return win32::to_r8(field(name), name); };
    ClosureRecord c;
    c.report_type = i4(hasar_names::kReportType);
    // The report type returned decides which fields are read: 88 reads only the amount named by
    // kXAmount.
    if (c.report_type == 88) {
        c.x_amount = r8(hasar_names::kXAmount);
        return c;
    }
    // Any type other than 88 or 90 returns with only report_type filled and every other field left
    // at its default.
    if (c.report_type != 90)
        return c;
    // Indices follow the kZFields order, which matches the ClosureRecord fields below; z[1] is the
    // one field read as a date.
    const auto& z = hasar_names::kZFields;
    c.z_number = i4(z[0]);
    c.z_date = win32::to_date(field(z[1]), z[1]);
    c.df_cancelled = i4(z[2]);
    c.df_issued = i4(z[3]);
    c.df_total = r8(z[4]);
    c.df_taxed = r8(z[5]);
    c.df_vat = r8(z[6]);
    c.df_untaxed = r8(z[7]);
    c.df_exempt = r8(z[8]);
    c.df_other_taxes = r8(z[9]);
    c.dnfh_issued = i4(z[10]);
    c.dnfh_total = r8(z[11]);
    c.nc_cancelled = i4(z[12]);
    c.nc_issued = i4(z[13]);
    c.nc_total = r8(z[14]);
    c.nc_taxed = r8(z[15]);
    c.nc_vat = r8(z[16]);
    c.nc_untaxed = r8(z[17]);
    c.nc_exempt = r8(z[18]);
    c.nc_other_taxes = r8(z[19]);
    return c;
}

// A query, so it goes through call() and its failures are not resolved from status.
std::int32_t HasarControl::ConsultarDocumentosEmitidos(std::int32_t kind) {
    return win32::to_i4(call(hasar_dispid::kConsultarDocumentosEmitidos,
                             "ConsultarDocumentosEmitidos", {Arg::i4(kind)}),
                        "ConsultarDocumentosEmitidos");
}

PrinterDateTime HasarControl::ConsultarFechaHora() {
    auto [date, time] = read_pair(call(hasar_dispid::kConsultarFechaHora, "ConsultarFechaHora", {}),
                                  hasar_names::kDate, hasar_names::kTime, "ConsultarFechaHora");
    DateTime d = win32::to_date(date, hasar_names::kDate);
    DateTime t = win32::to_date(time, hasar_names::kTime);
    // Only the date part of Fecha and the seconds of day of Hora are kept; if Hora also carries a
    // date, that date is dropped.
    return {d.date_part(), DateTime::from_seconds(t.seconds_of_day())};
}

void HasarControl::FijarLineaZona(std::int32_t linea, const TextAttributes& atributos,
                                  const std::string& texto, std::int32_t estacion,
                                  std::int32_t zona) {
    // The same attribute record is used as in ImprimirGenerico; FijarLineaZona goes through
    // command(), so a lost call is resolved from the fiscal status.
    win32::Dispatch record = attributes_record(atributos);
    command(hasar_dispid::kFijarLineaZona, "FijarLineaZona",
         {Arg::i4(linea), Arg::object(record.get()), Arg::text(texto), Arg::i4(estacion),
          Arg::i4(zona)});
}

// Also goes through command(), since a setting changes the printer.
void HasarControl::FijarConfiguracion(std::int32_t item, const std::string& valor) {
    command(hasar_dispid::kFijarConfiguracion, "FijarConfiguracion",
         {Arg::i4(item), Arg::text(valor)});
}

}  // namespace tktsrv
