/*
 * Serves one simulated printer over HTTP, where each POST body is a JSON object whose single key
 * is the command. handle checks the request and takes the mutex. It then asks fault_for, which
 * re-reads the "http", "delays" and "status_names" parts of faults.json whenever its time or size
 * changes, whether to fake a transport failure. Otherwise answer refuses while an error flag is
 * set, or run turns the parameters into SimPrinter calls, and the reply gets the status and
 * results. The reply is then held back for the command's print delay, and stop() wakes every such
 * wait; bind must come before serve.
 */
#include "printer/sim/sim_server.h"

#include <httplib.h>

#include <atomic>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/cp1252.h"
#include "platform/vbtext.h"
#include "printer/net/net_protocol.h"
#include "printer/sim/sim_printer.h"

namespace tktsrv {

using net::Json;

namespace {

// Slow carries out the command and holds the reply a further delay_ms. Drop and DropAfter both end
// the connection without a body, Drop before running the command and DropAfter after it. NotJson
// answers with an HTML page, and Http500 answers with status 500.
enum class HttpFaultKind { Slow, Drop, DropAfter, NotJson, Http500 };

struct HttpFault {
    std::string op;        // empty: every command
    std::int64_t nth = 0;  // 0: every request
    HttpFaultKind kind = HttpFaultKind::Http500;
    // Only a Slow fault ever waits this long, because every other kind has already returned before
    // the extra wait.
    std::int64_t delay_ms = 60000;
};

// These are the only commands handle accepts; anything else gets a 400. Fault "op" values and
// "delays" keys are checked against the same list. ConsultarUltimoError is answered directly in
// answer and has no branch in run.
const std::vector<std::string>& command_names() {
    static const std::vector<std::string> names = {"ConsultarEstado",
                                                   "AbrirDocumento",
                                                   "CargarDatosCliente",
                                                   "ImprimirItem",
                                                   "ImprimirAjuste",
                                                   "ImprimirPago",
                                                   "CerrarDocumento",
                                                   "Cancelar",
                                                   "ImprimirTextoGenerico",
                                                   "CerrarJornadaFiscal",
                                                   "ConsultarFechaHora",
                                                   "ConfigurarZona",
                                                   "ConfigurarImpresoraFiscal",
                                                   "ConsultarUltimoError"};
    return names;
}

// What the fault file says to the served printer.
struct HttpSteering {
    std::vector<HttpFault> faults;
    // An entry here overrides the default that set_print_delays gave for the same command.
    std::map<std::string, std::int64_t> delays;  // command -> ms its printing takes
    // These are appended after the known flags in the Impresora and Fiscal arrays of every reply's
    // status.
    std::vector<std::string> impresora_names, fiscal_names;  // reported beside the known flags
};

// Throws rather than skipping an entry, so refresh_faults discards the whole steering.
std::vector<std::string> names_from(const nlohmann::json& j, const char* what) {
    if (!j.is_array())
        throw std::runtime_error(std::string(what) + " must be a list of names");
    std::vector<std::string> out;
    for (const auto& n : j) {
        if (!n.is_string())
            throw std::runtime_error(std::string(what) + " must be a list of names");
        out.push_back(n.get<std::string>());
    }
    return out;
}

std::vector<HttpFault> parse_http_faults(const nlohmann::json& j);

// A JSON syntax error throws, and a top level that is not an object yields empty steering. Keys
// other than "http", "delays" and "status_names" are not looked at here.
HttpSteering parse_http_steering(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text);
    HttpSteering out;
    if (!j.is_object())
        return out;
    out.faults = parse_http_faults(j);
    if (j.contains("delays")) {
        const auto& d = j["delays"];
        if (!d.is_object())
            throw std::runtime_error("\"delays\" must be an object");
        for (auto it = d.begin(); it != d.end(); ++it) {
            const auto& names = command_names();
            if (std::find(names.begin(), names.end(), it.key()) == names.end())
                throw std::runtime_error("unknown command \"" + it.key() + "\" in \"delays\"");
            if (!it.value().is_number_integer() || it.value().get<std::int64_t>() < 0)
                throw std::runtime_error("a delay must be a whole number of milliseconds");
            out.delays[it.key()] = it.value().get<std::int64_t>();
        }
    }
    if (j.contains("status_names")) {
        const auto& n = j["status_names"];
        if (!n.is_object())
            throw std::runtime_error("\"status_names\" must be an object");
        for (auto it = n.begin(); it != n.end(); ++it) {
            if (it.key() == "Impresora")
                out.impresora_names = names_from(it.value(), "\"status_names.Impresora\"");
            else if (it.key() == "Fiscal")
                out.fiscal_names = names_from(it.value(), "\"status_names.Fiscal\"");
            else
                throw std::runtime_error("\"status_names\" takes Impresora and Fiscal");
        }
    }
    return out;
}

// Every entry is fully checked. One bad entry throws and loses all the http steering, the delays
// and the names along with it.
std::vector<HttpFault> parse_http_faults(const nlohmann::json& j) {
    std::vector<HttpFault> out;
    if (!j.contains("http"))
        return out;
    const auto& list = j["http"];
    if (!list.is_array())
        throw std::runtime_error("\"http\" must be an array");
    for (const auto& f : list) {
        if (!f.is_object())
            throw std::runtime_error("every http fault must be an object");
        HttpFault fault;
        for (auto it = f.begin(); it != f.end(); ++it) {
            if (it.key() != "op" && it.key() != "nth" && it.key() != "kind" &&
                it.key() != "delay_ms") {
                throw std::runtime_error("unknown key \"" + it.key() + "\" in an http fault");
            }
        }
        if (f.contains("op")) {
            if (!f["op"].is_string())
                throw std::runtime_error("\"op\" must be text");
            fault.op = f["op"].get<std::string>();
            const auto& names = command_names();
            if (std::find(names.begin(), names.end(), fault.op) == names.end()) {
                throw std::runtime_error("unknown command \"" + fault.op + "\"");
            }
        }
        if (f.contains("nth")) {
            // A missing "nth" keeps 0, which matches every request; an explicit 0 or a negative
            // value is refused.
            if (!f["nth"].is_number_integer() || f["nth"].get<std::int64_t>() < 1) {
                throw std::runtime_error("\"nth\" must be a whole number from 1");
            }
            fault.nth = f["nth"].get<std::int64_t>();
        }
        if (!f.contains("kind") || !f["kind"].is_string()) {
            throw std::runtime_error("an http fault needs \"kind\"");
        }
        static const std::map<std::string, HttpFaultKind> kinds = {
            {"slow", HttpFaultKind::Slow},
            {"drop", HttpFaultKind::Drop},
            {"drop_after", HttpFaultKind::DropAfter},
            {"not_json", HttpFaultKind::NotJson},
            {"http_500", HttpFaultKind::Http500}};
        auto k = kinds.find(f["kind"].get<std::string>());
        if (k == kinds.end()) {
            throw std::runtime_error("\"kind\" must be slow, drop, drop_after, not_json or http_500");
        }
        fault.kind = k->second;
        if (f.contains("delay_ms")) {
            if (!f["delay_ms"].is_number_integer() || f["delay_ms"].get<std::int64_t>() < 0) {
                throw std::runtime_error("\"delay_ms\" must be a whole number of milliseconds");
            }
            fault.delay_ms = f["delay_ms"].get<std::int64_t>();
        }
        out.push_back(fault);
    }
    return out;
}

// Amounts as the printer keeps them: in cents.
Json money(double v) {
    // Rounds to cents before formatting. Example: 12.3 gives "12.30".
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::round(v * 100) / 100);
    std::string s = buf;
    // A small negative such as -0.004 rounds to negative zero and would print as "-0.00", so it is
    // reported as "0.00".
    return s == "-0.00" ? std::string("0.00") : s;
}

// The field name is upper-cased into the description, so "Cantidad" gives "PARAMETRO INVALIDO
// CANTIDAD".
[[noreturn]] void refuse_parameter(const char* field) {
    std::string upper = field;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    throw Error(kSimRefusal, "PARAMETRO INVALIDO " + upper);
}

// A command's parameters; what does not fit is refused as a printer would.
class Params {
public:
    // Keeps a reference to the JSON, so a Params must not outlive the request it reads.
    explicit Params(const Json& p) : p_(p) {}

    std::string text(const char* f) const {
        const Json& v = get(f);
        if (!v.is_string())
            refuse_parameter(f);
        // Text arrives as UTF-8 and is handed to the printer in CP1252; characters CP1252 lacks
        // are replaced, not refused.
        return cp1252::from_utf8(v.get<std::string>(), cp1252::Undefined::kReplace);
    }
    // Numbers come as text; JSON numbers are taken too, as some clients send them.
    double number(const char* f) const {
        const Json& v = get(f);
        if (v.is_number())
            return v.get<double>();
        if (!v.is_string())
            refuse_parameter(f);
        auto n = net::parse_number(v.get<std::string>());
        if (!n)
            refuse_parameter(f);
        return *n;
    }
    std::int32_t integer(const char* f) const {
        const Json& v = get(f);
        // A JSON integer is taken directly. A JSON number with a fraction is neither an integer
        // nor text, so it is refused.
        if (v.is_number_integer())
            return v.get<std::int32_t>();
        if (!v.is_string())
            refuse_parameter(f);
        auto n = net::parse_integer(v.get<std::string>());
        if (!n)
            refuse_parameter(f);
        return *n;
    }
    // Only a text name found in the vocabulary is accepted, and a bare number is refused. The name
    // is turned into the control's numeric code.
    std::int32_t word(const net::Vocabulary& vocabulary, const char* f) const {
        const Json& v = get(f);
        if (!v.is_string())
            refuse_parameter(f);
        auto n = net::number_for(vocabulary, v.get<std::string>());
        if (!n)
            refuse_parameter(f);
        return *n;
    }
    // Each name must be one of net::kAttributeNames, and its position sets the matching one of the
    // four flags. Repeated names do no harm, an empty list turns every flag off, and an unknown or
    // non-text entry is refused.
    TextAttributes attributes(const char* f) const {
        const Json& v = get(f);
        if (!v.is_array())
            refuse_parameter(f);
        bool on[4] = {};
        for (const Json& name : v) {
            std::size_t i = 0;
            while (i < 4 &&
                   !(name.is_string() && name.get<std::string>() == net::kAttributeNames[i])) {
                ++i;
            }
            if (i == 4)
                refuse_parameter(f);
            on[i] = true;
        }
        return TextAttributes{on[0], on[1], on[2], on[3]};
    }

private:
    // A missing field is refused with the same description as a malformed one.
    const Json& get(const char* f) const {
        auto it = p_.find(f);
        if (it == p_.end())
            refuse_parameter(f);
        return *it;
    }
    const Json& p_;
};

// The UltimoError name of a refusal: its description in capitals and underscores.
std::string error_name(const Error& e) {
    std::string name;
    for (char c : e.description()) {
        auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) && u < 0x80) {
            name += static_cast<char>(std::toupper(u));
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    // A description with no ASCII letters or digits falls back to ERROR_ followed by the number.
    return name.empty() ? "ERROR_" + std::to_string(e.number()) : name;
}

}  // namespace

// The handler's state. http and observer are used outside the mutex; everything from the printer
// down is touched only while holding it.
struct SimServer::Impl {
    std::filesystem::path dir;
    int number;
    std::ostream& errors;
    std::unique_ptr<SimPrinter> printer;
    httplib::Server http;
    std::function<void(const std::string&)> observer;

    std::atomic<bool> stopping{false};
    std::mutex mutex;  // the printer and everything below
    std::condition_variable stopped_cv;

    // Goes up by one for each command that reaches answer, refused ones included. A 400 or an
    // early fault reply does not move it.
    std::int64_t sequence = 0;
    // Kept until it is asked for or a later command succeeds.
    std::optional<std::pair<std::string, std::string>> last_error;  // name, description
    // Requests per command since the server was built. These counts are not reset when the fault
    // file changes.
    std::map<std::string, std::int64_t> counts;
    HttpSteering steering;
    std::map<std::string, std::int64_t> default_delays;
    // The modification time and size of the faults.json that was last parsed. An edit that keeps
    // both the same is not noticed.
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> faults_seen;

    Impl(const std::filesystem::path& d, int n, Clock& clock, std::ostream& e)
        : dir(d), number(n), errors(e) {
        // Checked before any folder state is made; the printer gets a site of its own built from
        // this folder.
        if (n < 1 || n > 4)
            throw std::invalid_argument("the simulated printer number must be 1 to 4");
        printer = std::make_unique<SimPrinter>(n, make_sim_printer_site(d, clock, e));
    }

    // The fault file's delay wins, then the set_print_delays default, and otherwise 0.
    std::chrono::milliseconds delay_of(const std::string& command) const {
        auto it = steering.delays.find(command);
        if (it != steering.delays.end())
            return std::chrono::milliseconds(it->second);
        it = default_delays.find(command);
        return std::chrono::milliseconds(it == default_delays.end() ? 0 : it->second);
    }

    // The "http" list of the fault file as it stands now.
    void refresh_faults() {
        auto path = dir / "faults.json";
        std::error_code ec;
        std::filesystem::directory_entry entry(path, ec);
        auto when = ec ? std::filesystem::file_time_type{} : entry.last_write_time(ec);
        // With no readable file, the steering is dropped and the memory of it forgotten, so a file
        // created later is read afresh.
        if (ec) {
            steering = HttpSteering{};
            faults_seen.reset();
            return;
        }
        auto size = entry.file_size(ec);
        if (faults_seen && faults_seen->first == when && faults_seen->second == size)
            return;
        faults_seen = std::make_pair(when, size);
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // faults_seen is already updated, so a malformed file is reported once, not on every
        // request, until its time or size changes.
        try {
            steering = parse_http_steering(text.str());
        } catch (const std::exception& e) {
            steering = HttpSteering{};
            errors << "TKTSRV printer-sim: the http faults of " << path.string()
                   << " are malformed and were ignored (" << e.what() << ")" << std::endl;
        }
    }

    // The count goes up before matching, so nth 2 with op ImprimirItem fails only the second
    // ImprimirItem request. When several faults match, the first in file order wins.
    std::optional<HttpFault> fault_for(const std::string& command) {
        refresh_faults();
        std::int64_t count = ++counts[command];
        for (const auto& f : steering.faults) {
            if ((f.op.empty() || f.op == command) && (f.nth == 0 || f.nth == count))
                return f;
        }
        return std::nullopt;
    }

    // The error an error flag set in the fault file stands for, if one is on.
    std::optional<std::pair<std::string, std::string>> flag_error() {
        // Reads the flags without journaling; nothing is returned unless net::is_refusal counts
        // this status as a refusal.
        net::Status s{printer->printer_flags(), printer->fiscal_flags()};
        if (!net::is_refusal(s))
            return std::nullopt;
        // The first flag on that the driver reads as an error, in the records' order.
        const char* name = s.impresora[1] ? net::kImpresoraFlags[1] : nullptr;
        // Each fiscal flag is tried alone, so the name is that of the first flag which on its own
        // counts as a refusal.
        for (std::size_t i = 0; !name && i < s.fiscal.size(); ++i) {
            net::Status only;
            only.fiscal[i] = true;
            if (s.fiscal[i] && net::is_refusal(only))
                name = net::kFiscalFlags[i];
        }
        std::string upper;
        // An underscore goes before each capital except the first, so a name such as "AbCd" gives
        // "AB_CD".
        for (const char* c = name; *c; ++c) {
            if (c != name && std::isupper(static_cast<unsigned char>(*c)))
                upper += '_';
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
        }
        return std::make_pair(upper, "IMPRESORA CON " + upper);
    }

    // The printer's status as it is now, as every reply carries it.
    Json reply_status(bool refused) {
        net::Status s{printer->printer_flags(), printer->fiscal_flags()};
        // A refused command shows the refusal flag on top of whatever flags the printer reports.
        if (refused)
            s.fiscal[net::kRefusalFiscalFlag] = true;
        Json j = net::status_json(s);
        for (const auto& n : steering.impresora_names) j["Impresora"].push_back(n);
        for (const auto& n : steering.fiscal_names) j["Fiscal"].push_back(n);
        return j;
    }

    // Carries out one command on the simulated printer; `reply` gets its results.
    void run(const std::string& command, const Params& p, Json& reply) {
        PrinterControl& sim = *printer;
        if (command == "ConsultarEstado") {
            // The operations the status query stands for, so that the journal shows it.
            sim.ConsultarEstadoImpresora();
            sim.ConsultarEstadoFiscal();
            std::int32_t issued = sim.ConsultarDocumentosEmitidos(0);
            reply["CodigoComprobante"] = "NoDocumento";
            reply["NumeroUltimoComprobante"] = net::wire_integer(printer->counters().last_document);
            reply["CantidadEmitidos"] = net::wire_integer(issued);
            reply["CantidadCancelados"] = net::wire_integer(printer->counters().cancelled);
        } else if (command == "AbrirDocumento") {
            std::int32_t n =
                sim.AbrirDocumento(p.word(net::vocab::kCodigoComprobante, "CodigoComprobante"));
            reply["NumeroComprobante"] = net::wire_integer(n);
        } else if (command == "CargarDatosCliente") {
            sim.CargarDatosCliente(p.text("RazonSocial"), p.text("NumeroDocumento"),
                                   p.word(net::vocab::kResponsabilidadIVA, "ResponsabilidadIVA"),
                                   p.word(net::vocab::kTipoDocumento, "TipoDocumento"),
                                   p.text("Domicilio"), p.text("DatosAdicionales1"),
                                   p.text("DatosAdicionales2"), p.text("DatosAdicionales3"));
        } else if (command == "ImprimirItem") {
            sim.ImprimirItem(
                p.text("Descripcion"), p.number("Cantidad"), p.number("PrecioUnitario"),
                p.word(net::vocab::kCondicionIVA, "CondicionIVA"), p.number("AlicuotaIVA"),
                p.word(net::vocab::kOperacionMonto, "OperacionMonto"),
                p.word(net::vocab::kTipoImpuestoInterno, "TipoImpuestoInterno"),
                p.number("MagnitudImpuestoInterno"),
                p.word(net::vocab::kModoDisplay, "ModoDisplay"),
                p.word(net::vocab::kModoBaseTotal, "ModoBaseTotal"), p.integer("UnidadReferencia"),
                p.text("CodigoProducto"), p.text("CodigoInterno"),
                p.word(net::vocab::kUnidadMedida, "UnidadMedida"));
        } else if (command == "ImprimirAjuste") {
            sim.ImprimirAjuste(p.text("Descripcion"), p.number("Monto"),
                               p.word(net::vocab::kModoDisplay, "ModoDisplay"),
                               p.word(net::vocab::kModoBaseTotal, "ModoBaseTotal"),
                               p.text("CodigoProducto"),
                               p.word(net::vocab::kOperacionAjuste, "Operacion"));
        } else if (command == "ImprimirPago") {
            double change = sim.ImprimirPago(
                p.text("Descripcion"), p.number("Monto"),
                p.word(net::vocab::kOperacionPago, "Operacion"),
                p.word(net::vocab::kModoDisplay, "ModoDisplay"), p.text("DescripcionAdicional"),
                p.word(net::vocab::kCodigoFormaPago, "CodigoFormaPago"), p.integer("Cuotas"),
                p.text("Cupones"));
            reply["Saldo"] = money(change);
        } else if (command == "CerrarDocumento") {
            CloseDocumentResult r =
                sim.CerrarDocumento(p.integer("Copias"), p.text("DireccionEMail"));
            reply["NumeroComprobante"] = net::wire_integer(r.numero);
            reply["CantidadDePaginas"] = net::wire_integer(r.paginas);
        } else if (command == "Cancelar") {
            sim.CancelarDocumento();
        } else if (command == "ImprimirTextoGenerico") {
            sim.ImprimirGenerico(p.attributes("Atributos"), p.text("Texto"),
                                 p.word(net::vocab::kModoDisplay, "ModoDisplay"));
        } else if (command == "CerrarJornadaFiscal") {
            std::int32_t type = p.word(net::vocab::kReporte, "Reporte");
            ClosureRecord r = sim.CerrarJornadaFiscal(type);
            // This report type replies with DF_Total alone, taken from x_amount; any other type
            // gets the full block of day totals.
            if (type == 88) {
                reply["DF_Total"] = money(r.x_amount);
                return;
            }
            auto n = [](double v) { return money(v); };
            auto i = [](std::int64_t v) { return net::wire_integer(v); };
            reply["Reporte"] = "ReporteZ";
            reply["Numero"] = i(r.z_number);
            reply["Fecha"] = net::date_yymmdd(r.z_date);
            reply["DF_Total"] = n(r.df_total);
            reply["DF_TotalGravado"] = n(r.df_taxed);
            reply["DF_TotalNoGravado"] = n(r.df_untaxed);
            reply["DF_TotalExento"] = n(r.df_exempt);
            reply["DF_TotalIVA"] = n(r.df_vat);
            reply["DF_TotalTributos"] = n(r.df_other_taxes);
            reply["DF_CantidadEmitidos"] = i(r.df_issued);
            reply["DF_CantidadCancelados"] = i(r.df_cancelled);
            reply["NC_Total"] = n(r.nc_total);
            reply["NC_TotalGravado"] = n(r.nc_taxed);
            reply["NC_TotalNoGravado"] = n(r.nc_untaxed);
            reply["NC_TotalExento"] = n(r.nc_exempt);
            reply["NC_TotalIVA"] = n(r.nc_vat);
            reply["NC_TotalTributos"] = n(r.nc_other_taxes);
            reply["NC_CantidadEmitidos"] = i(r.nc_issued);
            reply["NC_CantidadCancelados"] = i(r.nc_cancelled);
            reply["DNFH_Total"] = n(r.dnfh_total);
            reply["DNFH_CantidadEmitidos"] = i(r.dnfh_issued);
        } else if (command == "ConsultarFechaHora") {
            PrinterDateTime t = sim.ConsultarFechaHora();
            reply["Fecha"] = net::date_yymmdd(t.date);
            reply["Hora"] = net::time_hhmmss(t.time);
        } else if (command == "ConfigurarZona") {
            sim.FijarLineaZona(p.integer("NumeroLinea"), p.attributes("Atributos"),
                               p.text("Descripcion"), p.word(net::vocab::kEstacion, "Estacion"),
                               p.word(net::vocab::kIdentificadorZona, "IdentificadorZona"));
        } else if (command == "ConfigurarImpresoraFiscal") {
            sim.FijarConfiguracion(p.word(net::vocab::kVariable, "Variable"), p.text("Valor"));
        }
    }

    // The reply to a command that is one of command_names().
    Json answer(const std::string& command, const Json& params) {
        // Always succeeds. It reports the stored error, or else any error flag that is on, and
        // then clears the stored one. Asked twice, the second reply shows only a flag that is
        // still set.
        if (command == "ConsultarUltimoError") {
            Json r{{"Secuencia", std::to_string(++sequence)}, {"Estado", reply_status(false)}};
            if (!last_error)
                last_error = flag_error();
            r["UltimoError"] = last_error ? last_error->first : net::kNoCurrentError;
            r["NumeroParametro"] = "0";
            // The description is stored in CP1252 and converted back to UTF-8 for the JSON reply.
            r["Descripcion"] = last_error ? cp1252::to_utf8(last_error->second, cp1252::Undefined::kReplace) : "";
            r["Contexto"] = "";
            r["NombreParametro"] = "";
            last_error.reset();
            return Json{{command, r}};
        }
        Json r{{"Secuencia", std::to_string(++sequence)}};
        Json results = Json::object();
        try {
            // A printer with an error flag on prints nothing until it is mended.
            if (!net::is_query(command)) {
                if (auto flagged = flag_error())
                    throw Error(kSimRefusal, flagged->second);
            }
            run(command, Params(params), results);
            // Queries leave the stored error alone, so a status check between a failure and
            // ConsultarUltimoError does not lose it.
            if (!net::is_query(command))
                last_error.reset();
            r["Estado"] = reply_status(false);
            for (auto it = results.begin(); it != results.end(); ++it) r[it.key()] = it.value();
        } catch (const Error& e) {
            last_error = std::make_pair(error_name(e), e.description());
            r["Estado"] = reply_status(true);
        }
        return Json{{command, r}};
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Sees the raw body before any check, outside the mutex.
        if (observer)
            observer(req.body);
        // Parses without throwing; bad JSON, or a shape other than one key holding an object, gets
        // a 400.
        Json request = Json::parse(req.body, nullptr, false);
        if (request.is_discarded() || !request.is_object() || request.size() != 1 ||
            !request.begin()->is_object()) {
            res.status = 400;
            res.set_content("one JSON object with one key, the command, expected\n", "text/plain");
            return;
        }
        const std::string command = request.begin().key();
        const auto& names = command_names();
        if (std::find(names.begin(), names.end(), command) == names.end()) {
            res.status = 400;
            res.set_content("unknown command " + command + "\n", "text/plain");
            return;
        }
        // The waits below on stopped_cv release this lock, so another request may be answered
        // while this one is being held back.
        std::unique_lock lock(mutex);
        std::optional<HttpFault> fault = fault_for(command);
        // These kinds reply without running the command; the call count has still gone up and the
        // sequence has not.
        if (fault && fault->kind != HttpFaultKind::Slow && fault->kind != HttpFaultKind::DropAfter) {
            switch (fault->kind) {
                case HttpFaultKind::Drop:
                    // The head promises a body that never comes.
                    res.set_content_provider(
                        1024, net::kContentType,
                        [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
                    return;
                case HttpFaultKind::NotJson:
                    res.set_content("<html><body>Servicio no disponible</body></html>",
                                    "text/html");
                    return;
                default:
                    res.status = 500;
                    res.set_content("Internal Server Error\n", "text/plain");
                    return;
            }
        }
        // The command takes effect before any wait, so the printer's state changes even if the
        // client gives up.
        std::string body = answer(command, *request.begin()).dump();
        // The time the printer takes to print what the command asked for.
        stopped_cv.wait_for(lock, delay_of(command), [this] { return stopping.load(); });
        // The printer has already carried out the command, so a client that retries can meet a
        // document already open or already closed.
        if (fault && fault->kind == HttpFaultKind::DropAfter) {
            // Carried out, and the connection goes before the reply.
            res.set_content_provider(
                1024, net::kContentType,
                [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
            return;
        }
        // Only Slow gets here; its delay comes after the print delay.
        if (fault) {
            stopped_cv.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                                [this] { return stopping.load(); });
        }
        res.set_content(body, net::kContentType);
    }
};

SimServer::SimServer(const std::filesystem::path& dir, int printer, Clock& clock,
                     std::ostream& errors)
    : impl_(std::make_unique<Impl>(dir, printer, clock, errors)) {
    Impl& s = *impl_;
    // Up to 100 requests may share one connection, and an idle connection closes after a second.
    // The body limit is 1 MiB.
    s.http.set_keep_alive_max_count(100);
    s.http.set_keep_alive_timeout(1);
    s.http.set_tcp_nodelay(true);
    s.http.set_payload_max_length(1 << 20);
    // Not SO_REUSEPORT: a second server on the same address and port must fail to bind.
    s.http.set_socket_options([](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    s.http.Post(net::kPath, [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    });
}

SimServer::~SimServer() {
    stop();
}

int SimServer::bind(const std::string& address, int port) {
    // Port 0 binds any free port and returns it; a failure to bind throws.
    int bound = port == 0 ? impl_->http.bind_to_any_port(address)
                          : (impl_->http.bind_to_port(address, port) ? port : -1);
    if (bound <= 0) {
        throw std::runtime_error("cannot listen at " + address + ":" + std::to_string(port));
    }
    std::lock_guard lock(impl_->mutex);
    try {
        // The printer is connected with the port actually bound.
        impl_->printer->Conectar(address, bound, 0, 0);
    } catch (const Error&) {
        // A fault file that refuses Conectar leaves the printer refusing, as configured.
    }
    return bound;
}

namespace {
// httplib's pool, which also looks at `interrupted` while no request comes.
class WatchedPool : public httplib::ThreadPool {
public:
    WatchedPool(std::function<bool()> interrupted, std::function<void()> stop)
        : httplib::ThreadPool(CPPHTTPLIB_THREAD_POOL_COUNT),
          interrupted_(std::move(interrupted)),
          stop_(std::move(stop)) {}
    // Called by httplib while no request is pending; stopping from here lets the listen loop end
    // on its own thread.
    void on_idle() override {
        if (interrupted_())
            stop_();
    }

private:
    std::function<bool()> interrupted_;
    std::function<void()> stop_;
};
}  // namespace

// Blocks until stop() or `interrupted` is seen. bind must have been called first, since this only
// starts listening.
void SimServer::serve(std::function<bool()> interrupted) {
    // stop() and `interrupted` are seen at the loop's idle ticks.
    impl_->http.set_idle_interval(std::chrono::milliseconds(20));
    // Each pool the server makes is a WatchedPool that checks both the stop flag and
    // `interrupted`.
    impl_->http.new_task_queue = [this, interrupted] {
        return new WatchedPool(
            [this, interrupted] { return impl_->stopping || (interrupted && interrupted()); },
            [this] { impl_->http.stop(); });
    };
    impl_->http.listen_after_bind();
}

void SimServer::stop() {
    impl_->stopping = true;
    {
        // Taking and releasing the lock means a handler is either already waiting, and gets the
        // notify, or checks `stopping` afterwards; the wake-up cannot fall between the two.
        std::lock_guard lock(impl_->mutex);  // so that a held-back reply sees it
    }
    impl_->stopped_cv.notify_all();
    // The loop stops itself at its next idle tick: httplib's stop() must not
    // run twice, and before the loop runs it would leave the socket open.
}

void SimServer::set_print_delays(std::chrono::milliseconds document_close,
                                 std::chrono::milliseconds closure) {
    std::lock_guard lock(impl_->mutex);
    // Replaces the earlier defaults entirely. Cancelar uses the document-close delay, and commands
    // not listed here default to 0.
    impl_->default_delays = {{"CerrarDocumento", document_close.count()},
                             {"Cancelar", document_close.count()},
                             {"CerrarJornadaFiscal", closure.count()}};
}

void SimServer::set_request_observer(std::function<void(const std::string&)> observer) {
    // Set without the mutex, and handle reads it without one.
    impl_->observer = std::move(observer);
}

}  // namespace tktsrv
