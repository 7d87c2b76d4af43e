/*
 * Drives a fiscal printer over HTTP with JSON. Each printer method turns its arguments into a
 * parameter object and passes it to call(). call() uses exchange() to POST {command: params} to
 * net::kPath, and exchange() accepts only a reply made of that single key holding an object. Every
 * command reply is then read for its status flags, and a command the printer refused is turned
 * into an Error through ConsultarUltimoError. A Link holds the address, time-outs and HTTP client.
 * Conectar creates the Link and checks it with a status query; Desconectar drops it. A transport
 * failure that may have reached the printer goes to report_lost_reply, which describes the
 * printer's state in the error. Unknown status names are queued once each as notices, which
 * take_notices hands out.
 */
#include "printer/net/net_printer.h"

#include <httplib.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/error.h"
#include "platform/cp1252.h"
#include "platform/vbtext.h"

namespace tktsrv {

using net::Json;

namespace {

// Texts travel as UTF-8; inside they are Windows-1252.
Json text(const std::string& cp1252) {
    // Outgoing texts are converted with the kRefuse policy, while reply texts are read with
    // kReplace.
    return cp1252::to_utf8(cp1252, cp1252::Undefined::kRefuse);
}

// Always throws kBadReply and attaches the command. An empty field leaves out the "campo" part.
// For example, command ImprimirPago, field Saldo and what "falta" give "Respuesta invalida de la
// impresora a ImprimirPago: campo Saldo: falta".
[[noreturn]] void bad_reply(const std::string& command, const std::string& field,
                            const std::string& what) {
    throw Error(net::err::kBadReply,
                "Respuesta invalida de la impresora a " + command +
                    (field.empty() ? std::string() : ": campo " + field) + ": " + what,
                command);
}

// Gives the Spanish name of a JSON value's kind for error texts. Every kind not listed, including
// all the numeric kinds, falls to "un numero".
const char* json_kind(const Json& j) {
    switch (j.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return "un valor logico";
        case Json::value_t::object:
            return "un objeto";
        case Json::value_t::array:
            return "una lista";
        case Json::value_t::string:
            return "un texto";
        default:
            return "un numero";
    }
}

// Told of a status name the driver does not know: the list and the name.
using UnknownName = std::function<void(const std::string& list, const std::string& name)>;

// One field of a reply, read strictly: every value comes back as text.
class Reader {
public:
    // Owns its copy of the reply object. The command labels every error. An empty unknown callback
    // makes an unknown status name an error.
    Reader(std::string command, Json object, UnknownName unknown = {})
        : command_(std::move(command)), obj_(std::move(object)), unknown_(std::move(unknown)) {}

    // Throws if the field is missing or not a JSON string, so numbers, dates and times must also
    // arrive as strings. The returned reference points into obj_ and lives only as long as this
    // Reader.
    const std::string& raw_text(const char* field) const {
        auto it = obj_.find(field);
        if (it == obj_.end())
            bad_reply(command_, field, "falta");
        if (!it->is_string()) {
            bad_reply(command_, field,
                      std::string("se esperaba un texto y llego ") + json_kind(*it));
        }
        return it->get_ref<const std::string&>();
    }
    // Reply texts arrive in UTF-8. Characters with no Windows-1252 code are handled with the
    // kReplace policy.
    std::string text(const char* field) const { return cp1252::from_utf8(raw_text(field), cp1252::Undefined::kReplace); }
    // number, integer, date and time_of_day share one pattern. They parse the string, and a parser
    // that returns no value produces bad_reply quoting the clipped string.
    double number(const char* field) const {
        const std::string& s = raw_text(field);
        auto v = net::parse_number(s);
        if (!v)
            bad_reply(command_, field, "\"" + clip(s) + "\" no es un numero");
        return *v;
    }
    std::int32_t integer(const char* field) const {
        const std::string& s = raw_text(field);
        auto v = net::parse_integer(s);
        if (!v)
            bad_reply(command_, field, "\"" + clip(s) + "\" no es un numero entero");
        return *v;
    }
    DateTime date(const char* field) const {
        const std::string& s = raw_text(field);
        auto v = net::parse_yymmdd(s);
        if (!v)
            bad_reply(command_, field, "\"" + clip(s) + "\" no es una fecha aaMMdd");
        return *v;
    }
    int time_of_day(const char* field) const {
        const std::string& s = raw_text(field);
        auto v = net::parse_hhmmss(s);
        if (!v)
            bad_reply(command_, field, "\"" + clip(s) + "\" no es una hora HHmmss");
        return *v;
    }

    template <std::size_t N>
    std::array<bool, N> flags(const Json& estado, const char* list,
                              const std::array<const char*, N>& names) const {
        // The label is the full path, such as "Estado.Fiscal". It names the list in errors and in
        // unknown-name reports.
        std::string field = std::string("Estado.") + list;
        auto it = estado.find(list);
        if (it == estado.end())
            bad_reply(command_, field, "falta");
        if (!it->is_array()) {
            bad_reply(command_, field,
                      std::string("se esperaba una lista y llego ") + json_kind(*it));
        }
        // Starts all false, so flags the reply does not list stay off. The order of names in the
        // reply and any repeated names do not change the result.
        std::array<bool, N> out{};
        for (const Json& name : *it) {
            if (!name.is_string()) {
                bad_reply(command_, field, std::string("un elemento es ") + json_kind(name));
            }
            const auto& s = name.get_ref<const std::string&>();
            std::size_t i = 0;
            while (i < N && s != names[i]) ++i;
            if (i < N) {
                out[i] = true;
            } else if (unknown_) {
                // A newer firmware's flag (a training mode, say): nothing the program reads.
                unknown_(field, clip(s));
            } else {
                bad_reply(command_, field, "nombre desconocido \"" + clip(s) + "\"");
            }
        }
        return out;
    }

    // The reply needs an "Estado" object holding both the "Impresora" and "Fiscal" lists. If
    // either is missing or wrong, the read throws.
    net::Status status() const {
        auto it = obj_.find("Estado");
        if (it == obj_.end())
            bad_reply(command_, "Estado", "falta");
        if (!it->is_object()) {
            bad_reply(command_, "Estado",
                      std::string("se esperaba un objeto y llego ") + json_kind(*it));
        }
        return net::Status{flags(*it, "Impresora", net::kImpresoraFlags),
                           flags(*it, "Fiscal", net::kFiscalFlags)};
    }

private:
    // Texts from the wire go into error descriptions; keep them short.
    static std::string clip(const std::string& s) {
        // For example, a 50-character value is shortened to its first 40 characters plus "...",
        // which is 43 characters.
        return s.size() <= 40 ? s : s.substr(0, 40) + "...";
    }

    std::string command_;
    Json obj_;
    UnknownName unknown_;
};

// Gives Spanish texts for the four common transport errors. Any other error uses httplib's own
// description.
std::string transport_failure(httplib::Error e) {
    switch (e) {
        case httplib::Error::Connection:
            return "no se pudo conectar";
        case httplib::Error::ConnectionTimeout:
            return "tiempo de conexion agotado";
        case httplib::Error::Read:
            return "sin respuesta a tiempo o conexion cortada";
        case httplib::Error::Write:
            return "no se pudo enviar el comando";
        default:
            return httplib::to_string(e);
    }
}

}  // namespace

// The default port and time-outs are replaced by Conectar before the Link is ever used.
struct NetPrinter::Link {
    std::string address;
    int port = 80;
    std::chrono::milliseconds connect_timeout{5000}, command_timeout{5000};
    std::unique_ptr<httplib::Client> client;

    // The row's command time-out, raised for the commands that print long.
    std::chrono::milliseconds timeout_for(const char* command, const NetPrinterOptions& o) const {
        // A longer option time-out wins only for commands that print a lot. For example, with a
        // command time-out of 5000 ms and a document_close_timeout of 20000 ms, a DocumentClose
        // command waits 20000 ms. A row time-out of 30000 ms would win over both.
        switch (net::timing_of(command)) {
            case net::Timing::DocumentClose:
                return std::max(command_timeout, o.document_close_timeout);
            case net::Timing::Closure:
                return std::max(command_timeout, o.closure_timeout);
            default:
                return command_timeout;
        }
    }

    // Replaces any previous client, which drops its connection. Keep-alive lets later exchanges
    // reuse one connection. Redirects are not followed. Basic authentication is sent only when a
    // password is set.
    void open(const NetPrinterOptions& o) {
        client = std::make_unique<httplib::Client>(address, port);
        client->set_connection_timeout(connect_timeout);
        // This is only a starting value, because exchange sets the read time-out again for each
        // command.
        client->set_read_timeout(command_timeout);
        client->set_write_timeout(command_timeout);
        client->set_keep_alive(true);
        client->set_tcp_nodelay(true);
        client->set_follow_location(false);
        if (!o.password.empty())
            client->set_basic_auth(o.user, o.password);
    }
    std::string where() const { return address + ":" + std::to_string(port); }
};

NetPrinter::NetPrinter(NetPrinterOptions options) : options_(std::move(options)) {}
NetPrinter::~NetPrinter() = default;

// Throws kNotConnected when there is no link, which is the state before Conectar, after
// Desconectar and after a failed Conectar.
Json NetPrinter::exchange(const char* command, const Json& params) {
    if (!link_)
        throw Error(net::err::kNotConnected, "IMPRESORA NO CONECTADA", command);
    Json request = Json::object();
    request[command] = params;

    httplib::Request req;
    req.method = "POST";
    req.path = net::kPath;
    req.body = request.dump();
    req.set_header("Content-Type", net::kContentType);
    // Asks for an uncompressed body, so the bytes counted against max_reply_bytes are the reply's
    // own bytes.
    req.set_header("Accept-Encoding", "identity");
    std::string body;
    bool too_big = false;
    const std::size_t cap = options_.max_reply_bytes;
    // Returning false stops the transfer. For example, with a cap of 1000, a body of 900 bytes and
    // a 200-byte chunk, too_big is set and send fails.
    req.content_receiver = [&](const char* data, std::size_t n, std::uint64_t, std::uint64_t) {
        if (body.size() + n > cap) {
            too_big = true;
            return false;
        }
        body.append(data, n);
        return true;
    };
    httplib::Response res;
    httplib::Error error = httplib::Error::Success;
    // The read time-out is set per command, so a long print does not reuse the short limit of the
    // previous command.
    link_->client->set_read_timeout(link_->timeout_for(command, options_));
    bool sent = link_->client->send(req, res, error);
    if (!sent || res.status != 200) {
        // A fresh connection, so that nothing left of this exchange is read later.
        link_->open(options_);
        // Checked first because an oversized reply also makes send fail, and it would otherwise be
        // reported as a transport failure.
        if (too_big) {
            bad_reply(command, "", "la respuesta pasa de " + std::to_string(cap) + " bytes");
        }
        if (!sent) {
            // Only a connection that never opened says the request did not go out.
            bool went_out = error != httplib::Error::Connection &&
                            error != httplib::Error::ConnectionTimeout;
            // report_lost_reply ends in a throw on every path. So the kNoAnswer throw below is
            // reached only for queries or for connections that never opened.
            if (went_out && !net::is_query(command))
                report_lost_reply(command, transport_failure(error));
            throw Error(net::err::kNoAnswer,
                        "Sin respuesta de la impresora " + link_->where() + " a " + command + ": " +
                            transport_failure(error),
                        command);
        }
        throw Error(net::err::kHttpStatus,
                    "La impresora " + link_->where() + " respondio HTTP " +
                        std::to_string(res.status) + " a " + command,
                    command);
    }

    // Parsed without exceptions; text that is not JSON comes back discarded.
    Json reply = Json::parse(body, nullptr, false);
    if (reply.is_discarded())
        bad_reply(command, "", "la respuesta no es JSON");
    if (!reply.is_object()) {
        bad_reply(command, "",
                  std::string("la respuesta es ") + json_kind(reply) + ", no un objeto");
    }
    // Any key other than the command is refused, so the reply must be exactly {command: {...}}.
    for (auto it = reply.begin(); it != reply.end(); ++it) {
        if (it.key() != command) {
            bad_reply(command, it.key(), "la respuesta trae una clave que no es el comando");
        }
    }
    auto it = reply.find(command);
    if (it == reply.end())
        bad_reply(command, command, "falta");
    if (!it->is_object()) {
        bad_reply(command, command, std::string("se esperaba un objeto y llego ") + json_kind(*it));
    }
    return std::move(*it);
}

// Asks ConsultarEstado through exchange, not call, so the state is read without the refusal check.
// If the query fails before a status is known, the outcome is unknown. A failure after that, such
// as a bad NumeroUltimoComprobante, is swallowed, and last_number stays empty.
void NetPrinter::report_lost_reply(const char* command, const std::string& why) {
    const std::string lost = "Se perdio la respuesta de la impresora " + link_->where() + " a " +
                             command + " (" + why + ")";
    std::optional<net::Status> status;
    std::optional<std::int32_t> last_number;
    try {
        const char* query = "ConsultarEstado";
        Json reply = exchange(query, Json{{"CodigoComprobante", "NoDocumento"}});
        status = read_status(query, reply);
        if (reply.contains("NumeroUltimoComprobante"))
            last_number = Reader(query, reply).integer("NumeroUltimoComprobante");
    } catch (const Error&) {
        if (!status) {
            throw Error(err::kPrinterOutcomeUnknown,
                        lost + "; la impresora no responde a ConsultarEstado: se desconoce si lo "
                               "ejecuto y si hay un documento abierto. Verificar en la impresora",
                        command);
        }
    }
    // The open-document state comes from the fiscal flags. It decides the message, and for
    // CerrarDocumento it also decides which error is thrown.
    const bool open = document_open(status->fiscal);
    const std::string state = open ? "la impresora tiene un documento abierto"
                                   : "la impresora no tiene ningun documento abierto";
    const std::string_view c = command;
    // A lost close with no open document means the close happened, but its number and page count
    // were lost. The last number the printer reported is added when known.
    if (c == "CerrarDocumento" && !open) {
        throw Error(err::kPrinterOutcomeUnknown,
                    lost + "; " + state + ": el documento se cerro, su numero y paginas se "
                    "desconocen" +
                        (last_number ? " (ultimo comprobante informado: " +
                                           std::to_string(*last_number) + ")"
                                     : std::string()) +
                        ". Verificar en la impresora",
                    command);
    }
    // For a lost daily closure the printer state cannot tell whether the report ran, so the
    // outcome is unknown either way.
    if (c == "CerrarJornadaFiscal") {
        throw Error(err::kPrinterOutcomeUnknown,
                    lost + "; " + state + ": se desconoce si el informe se hizo. Verificar en la "
                    "impresora",
                    command);
    }
    // Every other lost command gives kReplyLost with the printer's state added.
    throw Error(net::err::kReplyLost, lost + "; " + state, command);
}

net::Status NetPrinter::read_status(const char* command, const Json& reply) {
    // Unknown names are noted once per printer object under keys like "Estado.Fiscal.NAME",
    // because noticed_ is never emptied here. The notices pile up until take_notices is called.
    return Reader(command, reply, [this, command](const std::string& list, const std::string& name) {
        if (!noticed_.insert(list + "." + name).second)
            return;
        notices_.push_back("IMPRESORA: estado desconocido ignorado: " + list + " \"" + name +
                           "\" (en la respuesta a " + command + ")");
    }).status();
}

// Returns the queued notices and leaves the queue empty, so each notice is handed out once.
std::vector<std::string> NetPrinter::take_notices() {
    return std::exchange(notices_, {});
}

// A refused command is followed by ConsultarUltimoError. If that reports kNoCurrentError, the
// original reply is returned as if the command had been accepted.
Json NetPrinter::call(const char* command, Json params) {
    Json reply = exchange(command, params);
    net::Status status = read_status(command, reply);
    // A status query reports the flags; only a command can be refused.
    if (!net::is_query(command) && net::is_refusal(status)) {
        const char* query = "ConsultarUltimoError";
        Json last = exchange(query, Json::object());
        // The label names both queries, so a bad ConsultarUltimoError reply shows which command it
        // followed.
        Reader r(std::string(query) + " (tras " + command + ")", last);
        const std::string& name = r.raw_text("UltimoError");
        if (name != net::kNoCurrentError) {
            std::string description = r.text("Descripcion");
            // When the printer gives no description, the error name is converted and used as the
            // message.
            if (description.empty())
                description = cp1252::from_utf8(name, cp1252::Undefined::kReplace);
            throw Error(net::error_number_for(name), description, command);
        }
    }
    return reply;
}

net::Status NetPrinter::status_query() {
    const char* command = "ConsultarEstado";
    return read_status(command, call(command, Json{{"CodigoComprobante", "NoDocumento"}}));
}

// Any existing link is dropped first, so a failed Conectar leaves the printer disconnected.
void NetPrinter::Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                          double command_timeout) {
    link_.reset();
    if (address.empty())
        throw Error(net::err::kBadArgument, "Direccion de impresora vacia", "Conectar");
    if (port < 1 || port > 65535) {
        throw Error(net::err::kBadArgument, "Puerto de impresora invalido: " + std::to_string(port),
                    "Conectar");
    }
    auto link = std::make_unique<Link>();
    link->address = address;
    link->port = port;
    // Both time-outs are converted from the control's units by timeout_from_control.
    link->connect_timeout = net::timeout_from_control(connect_timeout);
    link->command_timeout = net::timeout_from_control(command_timeout);
    link->open(options_);
    // Installed before the status query because exchange needs link_. If the query throws for any
    // reason, the link is removed and the exception is passed on.
    link_ = std::move(link);
    try {
        status_query();
    } catch (...) {
        link_.reset();
        throw;
    }
}

void NetPrinter::Desconectar() {
    link_.reset();
}

// Each call makes a fresh ConsultarEstado round trip. Nothing is cached between
// ConsultarEstadoImpresora and ConsultarEstadoFiscal.
PrinterFlags NetPrinter::ConsultarEstadoImpresora() {
    return status_query().impresora;
}

FiscalFlags NetPrinter::ConsultarEstadoFiscal() {
    return status_query().fiscal;
}

// The numeric type is turned into the printer's word through the vocabulary table. The reply must
// carry the number of the opened document.
std::int32_t NetPrinter::AbrirDocumento(std::int32_t type) {
    Json params{{"CodigoComprobante", net::word_for(net::vocab::kCodigoComprobante, type)}};
    return Reader("AbrirDocumento", call("AbrirDocumento", std::move(params)))
        .integer("NumeroComprobante");
}

void NetPrinter::CargarDatosCliente(const std::string& razon_social,
                                    const std::string& numero_documento,
                                    std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                                    const std::string& domicilio, const std::string& datos1,
                                    const std::string& datos2, const std::string& datos3) {
    // Every text is converted from Windows-1252 to UTF-8. The numeric codes are sent as vocabulary
    // words.
    Json params{
        {"RazonSocial", text(razon_social)},
        {"NumeroDocumento", text(numero_documento)},
        {"ResponsabilidadIVA", net::word_for(net::vocab::kResponsabilidadIVA, responsabilidad_iva)},
        {"TipoDocumento", net::word_for(net::vocab::kTipoDocumento, tipo_documento)},
        {"Domicilio", text(domicilio)},
        {"DatosAdicionales1", text(datos1)},
        {"DatosAdicionales2", text(datos2)},
        {"DatosAdicionales3", text(datos3)},
    };
    call("CargarDatosCliente", std::move(params));
}

void NetPrinter::ImprimirItem(const std::string& descripcion, double cantidad,
                              double precio_unitario, std::int32_t condicion_iva,
                              double alicuota_iva, std::int32_t operacion_monto,
                              std::int32_t tipo_impuesto_interno, double magnitud_impuesto_interno,
                              std::int32_t modo_display, std::int32_t modo_base_total,
                              std::int32_t unidad_referencia, const std::string& codigo_producto,
                              const std::string& codigo_interno, std::int32_t unidad_medida) {
    // Every field, the optional ones too: some firmware wants them present.
    Json params{
        {"Descripcion", text(descripcion)},
        {"Cantidad", net::wire_number(cantidad)},
        {"PrecioUnitario", net::wire_number(precio_unitario)},
        {"CondicionIVA", net::word_for(net::vocab::kCondicionIVA, condicion_iva)},
        {"AlicuotaIVA", net::wire_number(alicuota_iva)},
        {"OperacionMonto", net::word_for(net::vocab::kOperacionMonto, operacion_monto)},
        {"TipoImpuestoInterno",
         net::word_for(net::vocab::kTipoImpuestoInterno, tipo_impuesto_interno)},
        {"MagnitudImpuestoInterno", net::wire_number(magnitud_impuesto_interno)},
        {"ModoDisplay", net::word_for(net::vocab::kModoDisplay, modo_display)},
        {"ModoBaseTotal", net::word_for(net::vocab::kModoBaseTotal, modo_base_total)},
        {"UnidadReferencia", net::wire_integer(unidad_referencia)},
        {"CodigoProducto", text(codigo_producto)},
        {"CodigoInterno", text(codigo_interno)},
        {"UnidadMedida", net::word_for(net::vocab::kUnidadMedida, unidad_medida)},
    };
    call("ImprimirItem", std::move(params));
}

void NetPrinter::ImprimirAjuste(const std::string& descripcion, double monto,
                                std::int32_t modo_display, std::int32_t modo_base_total,
                                const std::string& codigo_producto, std::int32_t operacion) {
    Json params{
        {"Descripcion", text(descripcion)},
        {"Monto", net::wire_number(monto)},
        {"ModoDisplay", net::word_for(net::vocab::kModoDisplay, modo_display)},
        {"ModoBaseTotal", net::word_for(net::vocab::kModoBaseTotal, modo_base_total)},
        {"CodigoProducto", text(codigo_producto)},
        {"Operacion", net::word_for(net::vocab::kOperacionAjuste, operacion)},
    };
    call("ImprimirAjuste", std::move(params));
}

// Returns the Saldo field of the reply as a number.
double NetPrinter::ImprimirPago(const std::string& descripcion, double monto,
                                std::int32_t operacion, std::int32_t modo_display,
                                const std::string& descripcion_adicional,
                                std::int32_t codigo_forma_pago, std::int32_t cuotas,
                                const std::string& cupones) {
    Json params{
        {"Descripcion", text(descripcion)},
        {"Monto", net::wire_number(monto)},
        {"Operacion", net::word_for(net::vocab::kOperacionPago, operacion)},
        {"ModoDisplay", net::word_for(net::vocab::kModoDisplay, modo_display)},
        {"DescripcionAdicional", text(descripcion_adicional)},
        {"CodigoFormaPago", net::word_for(net::vocab::kCodigoFormaPago, codigo_forma_pago)},
        {"Cuotas", net::wire_integer(cuotas)},
        {"Cupones", text(cupones)},
    };
    return Reader("ImprimirPago", call("ImprimirPago", std::move(params))).number("Saldo");
}

CloseDocumentResult NetPrinter::CerrarDocumento(std::int32_t copias, const std::string& email) {
    Json params{{"Copias", net::wire_integer(copias)}, {"DireccionEMail", text(email)}};
    Json reply = call("CerrarDocumento", std::move(params));
    Reader r("CerrarDocumento", std::move(reply));
    // Both the document number and the page count must be present in the reply.
    return CloseDocumentResult{r.integer("NumeroComprobante"), r.integer("CantidadDePaginas")};
}

void NetPrinter::CancelarDocumento() {
    // Sent as the printer's Cancelar command with no parameters.
    call("Cancelar", Json::object());
}

void NetPrinter::ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                                  std::int32_t modo_display) {
    Json params{
        {"Atributos", net::attributes_json(atributos)},
        {"Texto", text(texto)},
        {"ModoDisplay", net::word_for(net::vocab::kModoDisplay, modo_display)},
    };
    call("ImprimirTextoGenerico", std::move(params));
}

namespace {

// Each field name is paired with a ClosureRecord member pointer, so one loop can fill every field
// of that type.
struct IntField {
    const char* name;
    std::int32_t ClosureRecord::*member;
};
struct RealField {
    const char* name;
    double ClosureRecord::*member;
};

constexpr IntField kZIntegers[] = {
    {"Numero", &ClosureRecord::z_number},
    {"DF_CantidadCancelados", &ClosureRecord::df_cancelled},
    {"DF_CantidadEmitidos", &ClosureRecord::df_issued},
    {"DNFH_CantidadEmitidos", &ClosureRecord::dnfh_issued},
    {"NC_CantidadCancelados", &ClosureRecord::nc_cancelled},
    {"NC_CantidadEmitidos", &ClosureRecord::nc_issued},
};
constexpr RealField kZAmounts[] = {
    {"DF_Total", &ClosureRecord::df_total},
    {"DF_TotalGravado", &ClosureRecord::df_taxed},
    {"DF_TotalIVA", &ClosureRecord::df_vat},
    {"DF_TotalNoGravado", &ClosureRecord::df_untaxed},
    {"DF_TotalExento", &ClosureRecord::df_exempt},
    {"DF_TotalTributos", &ClosureRecord::df_other_taxes},
    {"DNFH_Total", &ClosureRecord::dnfh_total},
    {"NC_Total", &ClosureRecord::nc_total},
    {"NC_TotalGravado", &ClosureRecord::nc_taxed},
    {"NC_TotalIVA", &ClosureRecord::nc_vat},
    {"NC_TotalNoGravado", &ClosureRecord::nc_untaxed},
    {"NC_TotalExento", &ClosureRecord::nc_exempt},
    {"NC_TotalTributos", &ClosureRecord::nc_other_taxes},
};

}  // namespace

ClosureRecord NetPrinter::CerrarJornadaFiscal(std::int32_t report_type) {
    const char* command = "CerrarJornadaFiscal";
    Json reply = call(command, Json{{"Reporte", net::word_for(net::vocab::kReporte, report_type)}});
    Reader r(command, std::move(reply));
    ClosureRecord record;
    record.report_type = report_type;
    // For report_type 88 only DF_Total is read, into x_amount. Every other report type needs the
    // date and every listed field, and any missing field throws.
    if (report_type == 88) {
        record.x_amount = r.number("DF_Total");
        return record;
    }
    record.z_date = r.date("Fecha");
    for (const auto& f : kZIntegers) record.*f.member = r.integer(f.name);
    for (const auto& f : kZAmounts) record.*f.member = r.number(f.name);
    return record;
}

// The argument is ignored. The count is always asked for with CodigoComprobante NoDocumento.
std::int32_t NetPrinter::ConsultarDocumentosEmitidos(std::int32_t) {
    Json reply = call(net::kIssuedCountCommand, Json{{"CodigoComprobante", "NoDocumento"}});
    return Reader(net::kIssuedCountCommand, std::move(reply)).integer(net::kIssuedCountField);
}

PrinterDateTime NetPrinter::ConsultarFechaHora() {
    Reader r("ConsultarFechaHora", call("ConsultarFechaHora", Json::object()));
    // The time of day is read as a whole number and turned into a DateTime by
    // DateTime::from_seconds, next to the date.
    return PrinterDateTime{r.date("Fecha"), DateTime::from_seconds(r.time_of_day("Hora"))};
}

void NetPrinter::FijarLineaZona(std::int32_t linea, const TextAttributes& atributos,
                                const std::string& texto, std::int32_t estacion,
                                std::int32_t zona) {
    Json params{
        {"NumeroLinea", net::wire_integer(linea)},
        {"Atributos", net::attributes_json(atributos)},
        {"Descripcion", text(texto)},
        {"Estacion", net::word_for(net::vocab::kEstacion, estacion)},
        {"IdentificadorZona", net::word_for(net::vocab::kIdentificadorZona, zona)},
    };
    // The line text is sent under "Descripcion" with the printer's ConfigurarZona command.
    call("ConfigurarZona", std::move(params));
}

void NetPrinter::FijarConfiguracion(std::int32_t item, const std::string& valor) {
    Json params{{"Variable", net::word_for(net::vocab::kVariable, item)}, {"Valor", text(valor)}};
    // The setting number is mapped to its variable word. The value is sent as text.
    call("ConfigurarImpresoraFiscal", std::move(params));
}

std::function<std::unique_ptr<PrinterControl>(int index)> make_net_printer_factory(
    NetPrinterOptions options) {
    // The options are copied into the factory, and each call builds a new NetPrinter with them. An
    // index outside 1 to 4 gives nullptr, and the index is not otherwise used.
    return [options](int index) -> std::unique_ptr<PrinterControl> {
        if (index < 1 || index > 4)
            return nullptr;
        return std::make_unique<NetPrinter>(options);
    };
}

}  // namespace tktsrv
