/*
 * Maps the control's numeric arguments to the protocol's words and back, writes flags, attributes
 * and numbers in the form the JSON carries, and reads dates, times and numbers out of replies
 * strictly. Each field has its own Word table wrapped in a Vocabulary, so word_for and number_for
 * search only that field's entries. Writing a number a field does not know throws an Error before
 * anything reaches the wire. Reading an unknown word only yields an empty optional, and the caller
 * judges it. The remaining helpers each hold one decision, such as what counts as a refusal or how
 * long a command may take.
 */
#include "printer/net/net_protocol.h"

#include <charconv>
#include <cmath>

#include "platform/error.h"
#include "platform/time_text.h"

namespace tktsrv::net {

namespace {

// Each entry pairs a control number with its wire word, and both lookups search front to back and
// stop at the first match, so writing and reading go through the same entries.
constexpr Word kCodigoComprobanteWords[] = {
    {83, "Tique"},
    {81, "TiqueFacturaA"},
    {82, "TiqueFacturaB"},
    {111, "TiqueFacturaC"},
    {110, "TiqueNotaCredito"},
    {112, "TiqueNotaCreditoA"},
    {113, "TiqueNotaCreditoB"},
    {114, "TiqueNotaCreditoC"},
    {115, "TiqueNotaDebitoA"},
    {116, "TiqueNotaDebitoB"},
    {117, "TiqueNotaDebitoC"},
    {910, "Generico"},
    {91, "RemitoR"},
    {0, "NoDocumento"},
};
constexpr Word kCondicionIVAWords[] = {{1, "NoGravado"}, {2, "Exento"}, {7, "Gravado"}};
constexpr Word kOperacionMontoWords[] = {{77, "ModoSumaMonto"}, {109, "ModoRestaMonto"}};
constexpr Word kTipoImpuestoInternoWords[] = {
    {48, "IIVariableKIVA"},
    {37, "IIVariablePorcentual"},
    {43, "IIFijoKIVA"},
    {36, "IIFijoMonto"},
};
constexpr Word kModoDisplayWords[] = {{48, "DisplayNo"}, {49, "DisplaySi"}, {50, "DisplayRep"}};
constexpr Word kModoBaseTotalWords[] = {{66, "ModoPrecioBase"}, {84, "ModoPrecioTotal"}};
constexpr Word kUnidadMedidaWords[] = {{1, "Kilo"}, {2, "Metro"}, {5, "Litro"}, {7, "Unidad"}};
constexpr Word kOperacionAjusteWords[] = {
    {68, "AjusteNeg"}, {82, "AjustePos"}, {66, "BonificacionGeneral"}};
constexpr Word kOperacionPagoWords[] = {{84, "Pagar"}, {82, "Anular"}};
constexpr Word kCodigoFormaPagoWords[] = {
    {8, "Efectivo"},         {20, "TarjetaDeCredito"},
    {21, "TarjetaDeDebito"}, {23, "TransferenciaBancaria"},
    {99, "OtrosMediosPago"},
};
constexpr Word kResponsabilidadIVAWords[] = {
    {73, "ResponsableInscripto"}, {69, "ResponsableExento"}, {65, "NoResponsable"},
    {67, "ConsumidorFinal"},      {84, "NoCategorizado"},    {77, "Monotributo"},
    {83, "MonotributoSocial"},    {86, "Eventual"},          {87, "EventualSocial"},
};
constexpr Word kTipoDocumentoWords[] = {
    {67, "TipoCUIT"}, {76, "TipoCUIL"},      {48, "TipoLE"}, {49, "TipoLC"},
    {50, "TipoDNI"},  {51, "TipoPasaporte"}, {52, "TipoCI"}, {32, "TipoNinguno"},
};
constexpr Word kEstacionWords[] = {
    {84, "EstacionTicket"}, {83, "EstacionSlip"}, {68, "EstacionPorDefecto"}};
constexpr Word kIdentificadorZonaWords[] = {
    {70, "ZonaFantasia"}, {72, "Zona1Encabezado"}, {104, "Zona2Encabezado"},
    {84, "Zona1Cola"},    {116, "Zona2Cola"},      {79, "ZonaDomicilioEmisor"},
};
constexpr Word kVariableWords[] = {{57, "ImpresionCodigoQR"}};
constexpr Word kReporteWords[] = {{90, "ReporteZ"}, {88, "ReporteX"}};

}  // namespace

namespace vocab {
const Vocabulary kCodigoComprobante{"CodigoComprobante", kCodigoComprobanteWords};
const Vocabulary kCondicionIVA{"CondicionIVA", kCondicionIVAWords};
const Vocabulary kOperacionMonto{"OperacionMonto", kOperacionMontoWords};
const Vocabulary kTipoImpuestoInterno{"TipoImpuestoInterno", kTipoImpuestoInternoWords};
const Vocabulary kModoDisplay{"ModoDisplay", kModoDisplayWords};
const Vocabulary kModoBaseTotal{"ModoBaseTotal", kModoBaseTotalWords};
const Vocabulary kUnidadMedida{"UnidadMedida", kUnidadMedidaWords};
// The two Operacion fields carry their command in the field name, so an unknown-enumerator error
// says whether the adjustment's or the payment's operation was wrong.
const Vocabulary kOperacionAjuste{"ImprimirAjuste.Operacion", kOperacionAjusteWords};
const Vocabulary kOperacionPago{"ImprimirPago.Operacion", kOperacionPagoWords};
const Vocabulary kCodigoFormaPago{"CodigoFormaPago", kCodigoFormaPagoWords};
const Vocabulary kResponsabilidadIVA{"ResponsabilidadIVA", kResponsabilidadIVAWords};
const Vocabulary kTipoDocumento{"TipoDocumento", kTipoDocumentoWords};
const Vocabulary kEstacion{"Estacion", kEstacionWords};
const Vocabulary kIdentificadorZona{"IdentificadorZona", kIdentificadorZonaWords};
const Vocabulary kVariable{"Variable", kVariableWords};
const Vocabulary kReporte{"Reporte", kReporteWords};
}  // namespace vocab

// Indexed in step with the bool array attributes_json builds, so each name's position must stay in
// the order borrado_texto, doble_ancho, centrado, negrita.
const std::array<const char*, 4> kAttributeNames = {"BorradoTexto", "DobleAncho", "Centrado",
                                                    "Negrita"};

// Example: word_for(kCondicionIVA, 7) gives "Gravado", while word_for(kCondicionIVA, 3) throws
// kUnknownEnumerator with "Enumerador 3 desconocido para CondicionIVA" and the field name as the
// error's third argument.
std::string word_for(const Vocabulary& v, std::int32_t number) {
    for (const Word& w : v.words) {
        if (w.number == number)
            return w.word;
    }
    throw Error(err::kUnknownEnumerator,
                "Enumerador " + std::to_string(number) + " desconocido para " + v.field, v.field);
}

// The reverse lookup, for words read from a reply: the comparison is exact and case-sensitive, and
// an unknown word gives nullopt rather than an error.
std::optional<std::int32_t> number_for(const Vocabulary& v, std::string_view word) {
    for (const Word& w : v.words) {
        if (word == w.word)
            return w.number;
    }
    return std::nullopt;
}

// Position i of each flag record pairs with name i of its table and only set flags are listed, so
// a status with nothing set becomes {"Impresora":[],"Fiscal":[]}; the ordered Json keeps Impresora
// before Fiscal.
Json status_json(const Status& s) {
    Json impresora = Json::array(), fiscal = Json::array();
    for (std::size_t i = 0; i < s.impresora.size(); ++i) {
        if (s.impresora[i])
            impresora.push_back(kImpresoraFlags[i]);
    }
    for (std::size_t i = 0; i < s.fiscal.size(); ++i) {
        if (s.fiscal[i])
            fiscal.push_back(kFiscalFlags[i]);
    }
    return Json{{"Impresora", impresora}, {"Fiscal", fiscal}};
}

// Example: centrado and negrita set give ["Centrado","Negrita"]; with no attribute set the result
// is an empty array, not null.
Json attributes_json(const TextAttributes& a) {
    const bool on[4] = {a.borrado_texto, a.doble_ancho, a.centrado, a.negrita};
    Json out = Json::array();
    for (std::size_t i = 0; i < 4; ++i) {
        if (on[i])
            out.push_back(kAttributeNames[i]);
    }
    return out;
}

// Non-finite values go out as "0.00". Traces: 2 comes from to_chars as "2", gains a dot and two
// zeros and becomes "2.00"; 1.5 becomes "1.50"; 0.125 keeps its three decimals.
Json wire_number(double v) {
    if (!std::isfinite(v))
        v = 0;
    // The shortest text that reads back as the same value, with at least
    // two decimals, as "2.00".
    char buf[400];
    // Fixed format with no precision gives the shortest digits that read back exactly, never an
    // exponent; 400 bytes hold that text for any finite double.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    std::string s(buf, r.ptr);
    auto dot = s.find('.');
    if (dot == std::string::npos) {
        dot = s.size();
        s += '.';
    }
    while (s.size() < dot + 3) s += '0';
    // Negative zero prints as "-0", which the padding turns into "-0.00"; it is folded into "0.00"
    // so zero has a single wire form.
    if (s == "-0.00")
        s = "0.00";
    return s;
}

// Integers also travel as JSON strings, 42 as "42", never as JSON numbers.
Json wire_integer(std::int64_t v) {
    return std::to_string(v);
}

// Any one of the listed flags is enough, and other flags set alongside them do not change the
// answer.
bool is_refusal(const Status& s) {
    // ErrorImpresora; ErrorGeneral, ErrorParametro, ErrorEstado, ErrorAritmetico, ErrorEjecucion.
    return s.impresora[1] || s.fiscal[3] || s.fiscal[4] || s.fiscal[5] || s.fiscal[6] ||
           s.fiscal[12];
}

// The result lies between 0x80040200 and 0x8004FFFF (the base plus at most 0xFDFF), above every
// code in net::err.
std::int32_t error_number_for(std::string_view ultimo_error) {
    // FNV-1a of the name into the interface range above the codes COM keeps.
    std::uint32_t h = 2166136261u;
    for (char c : ultimo_error) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return static_cast<std::int32_t>(0x80040200u + h % 0xFE00u);
}

// Examples: 5000 gives 5000 ms, 2.5 rounds up to 3 ms, and 0, a negative value or NaN give 5000
// ms. 1e9 is held at 3,600,000 ms, and the cap also keeps the cast to int64 in range.
std::chrono::milliseconds timeout_from_control(double value) {
    if (!std::isfinite(value) || value <= 0)
        return std::chrono::milliseconds(5000);
    double ms = value;
    if (ms > 3'600'000)
        ms = 3'600'000;
    return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(ms)));
}

// Queries are checked first, so a status query is always Timing::Status; any command not named
// here falls to Timing::Command.
Timing timing_of(std::string_view command) {
    if (is_query(command))
        return Timing::Status;
    if (command == "CerrarDocumento" || command == "Cancelar")
        return Timing::DocumentClose;
    if (command == "CerrarJornadaFiscal")
        return Timing::Closure;
    return Timing::Command;
}

bool is_query(std::string_view command) {
    return command == "ConsultarEstado" || command == "ConsultarUltimoError" ||
           command == "ConsultarFechaHora";
}

std::string date_yymmdd(DateTime t) {
    return format_time_text(t, time_pattern::kPrinterDate);
}

std::string time_hhmmss(DateTime t) {
    return format_time_text(t, time_pattern::kPrinterTime);
}

std::optional<DateTime> parse_yymmdd(std::string_view s) {
    return parse_time_text(s, time_pattern::kPrinterDate);
}

// Only the time of day is kept, so "013005" gives 1*3600 + 30*60 + 5 = 5405 seconds.
std::optional<int> parse_hhmmss(std::string_view s) {
    auto t = parse_time_text(s, time_pattern::kPrinterTime);
    if (!t)
        return std::nullopt;
    return t->seconds_of_day();
}

// A leading '+' is refused explicitly. The fixed format stops at an exponent, so "1e3" leaves text
// unread and is refused, and a non-finite result is refused too. "-2.50" passes as -2.5.
std::optional<double> parse_number(std::string_view s) {
    double v = 0;
    if (s.empty() || s.front() == '+')
        return std::nullopt;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) {
        return std::nullopt;
    }
    return v;
}

// Decimal only, with the whole string consumed: "12a", " 12" and "+7" are refused, a value beyond
// int32 fails as out of range and gives nullopt, and "-7" passes.
std::optional<std::int32_t> parse_integer(std::string_view s) {
    std::int32_t v = 0;
    if (s.empty())
        return std::nullopt;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

}  // namespace tktsrv::net
