#include "printer/sim/sim_printer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/cp1252.h"
#include "platform/time_text.h"
#include "platform/vbtext.h"

namespace tktsrv {

using Json = nlohmann::ordered_json;

namespace {

// Descriptions in the printer's own style. Every refusal carries kSimRefusal.
constexpr const char* kNotConnected = "IMPRESORA NO CONECTADA";
constexpr const char* kInvalidState = "COMANDO INVALIDO PARA EL ESTADO ACTUAL";
constexpr const char* kNoFiscalDocument = "NO HAY DOCUMENTO FISCAL ABIERTO";
constexpr const char* kNoDocument = "NO HAY DOCUMENTO ABIERTO";
constexpr const char* kDocumentOpen = "DOCUMENTO YA ABIERTO";
constexpr const char* kNoCustomer = "FALTAN DATOS DEL CLIENTE";
constexpr const char* kBadDocumentType = "TIPO DE DOCUMENTO INVALIDO";
constexpr const char* kDayExceeded = "DOCUMENTO EXCEDE JORNADA FISCAL";

constexpr int kPaperWidth = 40;
constexpr std::int64_t kFiscalDaySeconds = 24 * 3600;

const std::set<std::string>& operation_names() {
    static const std::set<std::string> names = {
        "Conectar",          "Desconectar",          "ConsultarEstadoImpresora",
        "ConsultarEstadoFiscal", "AbrirDocumento",   "CargarDatosCliente",
        "ImprimirItem",      "ImprimirAjuste",       "ImprimirPago",
        "CerrarDocumento",   "CancelarDocumento",    "ImprimirGenerico",
        "CerrarJornadaFiscal", "ConsultarDocumentosEmitidos", "ConsultarFechaHora",
        "FijarLineaZona",    "FijarConfiguracion"};
    return names;
}

[[noreturn]] void refuse(const std::string& description) { throw Error(kSimRefusal, description); }

std::string date_iso(DateTime t) { return format_time_text(t, time_pattern::kDate); }
std::string time_iso(DateTime t) { return format_time_text(t, time_pattern::kTime); }
std::string datetime_iso(DateTime t) { return format_time_text(t, time_pattern::kDateTime); }

std::optional<DateTime> parse_datetime_iso(const std::string& s) {
    return parse_time_text(s, time_pattern::kDateTime);
}

std::string money(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", v);
    return b;
}

std::string qty(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.10g", v);
    return b;
}

// One paper line with a text on the left and an amount on the right.
std::string columns(const std::string& left, const std::string& right) {
    int room = kPaperWidth - static_cast<int>(right.size()) - 1;
    std::string l = left.substr(0, static_cast<std::size_t>(room > 0 ? room : 0));
    return l + std::string(static_cast<std::size_t>(kPaperWidth) - l.size() - right.size(), ' ') + right;
}

std::string centred(const std::string& text) {
    if (static_cast<int>(text.size()) >= kPaperWidth) return text;
    return std::string((static_cast<std::size_t>(kPaperWidth) - text.size()) / 2, ' ') + text;
}

std::string rule(char c = '-') { return std::string(kPaperWidth, c); }

// A line as the attributes print it; the texts are still Windows-1252 here.
std::string styled(const TextAttributes& a, const std::string& text) {
    std::string t = text;
    if (a.doble_ancho) {
        std::string wide;
        for (char c : text) {
            if (!wide.empty()) wide += ' ';
            wide += c;
        }
        t = wide;
    }
    return a.centrado ? centred(t) : t;
}

bool is_fiscal(std::int32_t type) {
    return type == sim_doc::kCustomerTicketA || type == sim_doc::kConsumerTicket ||
           type == sim_doc::kCreditNote || type == sim_doc::kCreditNoteA;
}
bool is_credit_note(std::int32_t type) {
    return type == sim_doc::kCreditNote || type == sim_doc::kCreditNoteA;
}

std::string document_title(std::int32_t type) {
    switch (type) {
        case sim_doc::kCustomerTicketA: return "TIQUE FACTURA A";
        case sim_doc::kConsumerTicket: return "TIQUE";
        case sim_doc::kCreditNote: return "TIQUE NOTA DE CREDITO";
        case sim_doc::kCreditNoteA: return "TIQUE NOTA DE CREDITO A";
        default: return "DOCUMENTO NO FISCAL";
    }
}

// Argentine CUIT: 11 digits, the last a modulus-11 check digit.
bool valid_cuit(const std::string& text) {
    std::string d;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            d += c;
        } else if (c != '-' && c != ' ') {
            return false;
        }
    }
    if (d.size() != 11) return false;
    static constexpr int w[10] = {5, 4, 3, 2, 7, 6, 5, 4, 3, 2};
    int sum = 0;
    for (int i = 0; i < 10; ++i) sum += (d[static_cast<std::size_t>(i)] - '0') * w[i];
    int check = 11 - sum % 11;
    if (check == 11) check = 0;
    if (check == 10) return false;
    return check == d[10] - '0';
}

bool valid_vat_rate(double r) {
    for (double ok : {0.0, 2.5, 5.0, 10.5, 21.0, 27.0}) {
        if (std::fabs(r - ok) < 1e-9) return true;
    }
    return false;
}

Json attrs_json(const TextAttributes& a) {
    return Json::array({a.borrado_texto, a.doble_ancho, a.centrado, a.negrita});
}

Json text_json(const std::string& s) { return cp1252::to_utf8(s, cp1252::Undefined::kReplace); }
// The printer's saved state is stored text: every byte comes back.
Json stored_json(const std::string& s) { return cp1252::to_utf8(s, cp1252::Undefined::kRoundTrip); }

// What a call returns, as the journal writes it.
Json result_json(std::int32_t v) { return v; }
Json result_json(double v) { return v; }
Json result_json(const CloseDocumentResult& r) { return Json::array({r.numero, r.paginas}); }
template <std::size_t N>
Json result_json(const std::array<bool, N>& flags) {
    Json out = Json::array();
    for (bool f : flags) out.push_back(f);
    return out;
}
Json result_json(const PrinterDateTime& t) { return Json::array({date_iso(t.date), time_iso(t.time)}); }
Json result_json(const ClosureRecord& r) {
    return Json{{"report_type", r.report_type},   {"z_number", r.z_number},
                {"z_date", datetime_iso(r.z_date)}, {"df_cancelled", r.df_cancelled},
                {"df_issued", r.df_issued},       {"df_total", r.df_total},
                {"df_taxed", r.df_taxed},         {"df_vat", r.df_vat},
                {"df_untaxed", r.df_untaxed},     {"df_exempt", r.df_exempt},
                {"df_other_taxes", r.df_other_taxes}, {"dnfh_issued", r.dnfh_issued},
                {"dnfh_total", r.dnfh_total},     {"nc_cancelled", r.nc_cancelled},
                {"nc_issued", r.nc_issued},       {"nc_total", r.nc_total},
                {"nc_taxed", r.nc_taxed},         {"nc_vat", r.nc_vat},
                {"nc_untaxed", r.nc_untaxed},     {"nc_exempt", r.nc_exempt},
                {"nc_other_taxes", r.nc_other_taxes}, {"x_amount", r.x_amount}};
}

struct Fault {
    int printer = 0;  // 0: every printer
    std::string op;
    std::int64_t nth = 0;  // 0: every call
    std::int32_t number = kSimRefusal;
    std::string description;  // Windows-1252
    bool disconnect = false;
};

struct StatusOverride {
    std::optional<PrinterFlags> impresora;
    std::optional<FiscalFlags> fiscal;
};

struct Steering {
    std::vector<Fault> faults;
    std::map<int, StatusOverride> status;
    std::map<int, std::string> clock;  // printer -> "yyyy-mm-dd hh:mm:ss"
};

int printer_key(const std::string& key) {
    if (key.size() != 1 || key[0] < '1' || key[0] > '4') {
        throw std::runtime_error("printer \"" + key + "\" is not 1 to 4");
    }
    return key[0] - '0';
}

template <std::size_t N>
std::array<bool, N> flags_from(const nlohmann::json& j, const char* what) {
    if (!j.is_array() || j.size() != N) {
        throw std::runtime_error(std::string(what) + " must be an array of " + std::to_string(N) + " booleans");
    }
    std::array<bool, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!j[i].is_boolean()) {
            throw std::runtime_error(std::string(what) + " must be an array of " + std::to_string(N) +
                                     " booleans");
        }
        out[i] = j[i].get<bool>();
    }
    return out;
}

Steering parse_steering(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text);  // throws on bad JSON
    if (!j.is_object()) throw std::runtime_error("the top level must be an object");
    Steering s;
    for (auto it = j.begin(); it != j.end(); ++it) {
        // "http" belongs to the served printer (sim_server).
        if (it.key() != "faults" && it.key() != "status" && it.key() != "clock" && it.key() != "http" &&
            it.key() != "delays" && it.key() != "status_names") {
            throw std::runtime_error("unknown key \"" + it.key() + "\"");
        }
    }
    if (j.contains("faults")) {
        const auto& fs = j["faults"];
        if (!fs.is_array()) throw std::runtime_error("\"faults\" must be an array");
        for (const auto& f : fs) {
            if (!f.is_object()) throw std::runtime_error("every fault must be an object");
            Fault fault;
            if (!f.contains("op") || !f["op"].is_string()) throw std::runtime_error("a fault needs \"op\"");
            fault.op = f["op"].get<std::string>();
            if (!operation_names().count(fault.op)) {
                throw std::runtime_error("unknown operation \"" + fault.op + "\"");
            }
            if (f.contains("printer")) {
                if (!f["printer"].is_number_integer() || f["printer"].get<int>() < 1 || f["printer"].get<int>() > 4) {
                    throw std::runtime_error("\"printer\" must be 1 to 4");
                }
                fault.printer = f["printer"].get<int>();
            }
            if (f.contains("nth")) {
                if (!f["nth"].is_number_integer() || f["nth"].get<std::int64_t>() < 1) {
                    throw std::runtime_error("\"nth\" must be a whole number from 1");
                }
                fault.nth = f["nth"].get<std::int64_t>();
            }
            if (f.contains("number")) {
                if (!f["number"].is_number_integer()) throw std::runtime_error("\"number\" must be a whole number");
                auto n = f["number"].get<std::int64_t>();
                if (n < INT32_MIN || n > INT32_MAX) throw std::runtime_error("\"number\" out of 32-bit range");
                fault.number = static_cast<std::int32_t>(n);
            }
            if (f.contains("description")) {
                if (!f["description"].is_string()) throw std::runtime_error("\"description\" must be text");
                fault.description = cp1252::from_utf8(f["description"].get<std::string>(), cp1252::Undefined::kReplace);
            }
            if (f.contains("disconnect")) {
                if (!f["disconnect"].is_boolean()) throw std::runtime_error("\"disconnect\" must be true or false");
                fault.disconnect = f["disconnect"].get<bool>();
            }
            s.faults.push_back(std::move(fault));
        }
    }
    if (j.contains("status")) {
        const auto& st = j["status"];
        if (!st.is_object()) throw std::runtime_error("\"status\" must be an object");
        for (auto it = st.begin(); it != st.end(); ++it) {
            int p = printer_key(it.key());
            if (!it.value().is_object()) throw std::runtime_error("status of a printer must be an object");
            StatusOverride o;
            if (it.value().contains("impresora")) o.impresora = flags_from<8>(it.value()["impresora"], "\"impresora\"");
            if (it.value().contains("fiscal")) o.fiscal = flags_from<13>(it.value()["fiscal"], "\"fiscal\"");
            s.status[p] = o;
        }
    }
    if (j.contains("clock")) {
        const auto& c = j["clock"];
        if (!c.is_object()) throw std::runtime_error("\"clock\" must be an object");
        for (auto it = c.begin(); it != c.end(); ++it) {
            int p = printer_key(it.key());
            if (!it.value().is_string() || !parse_datetime_iso(it.value().get<std::string>())) {
                throw std::runtime_error("clock of printer " + it.key() + " must read yyyy-mm-dd hh:mm:ss");
            }
            s.clock[p] = it.value().get<std::string>();
        }
    }
    return s;
}

struct Amounts {
    double total = 0, taxed = 0, vat = 0, untaxed = 0, exempt = 0, other = 0;
    void add(const Amounts& o) {
        total += o.total;
        taxed += o.taxed;
        vat += o.vat;
        untaxed += o.untaxed;
        exempt += o.exempt;
        other += o.other;
    }
};

struct Customer {
    std::string name, document, address;
};

struct OpenDocument {
    std::int32_t type = 0;
    std::int32_t number = 0;
    Amounts amounts;
    double paid = 0;
};

struct DayTotals {
    std::int32_t df_cancelled = 0, df_issued = 0, dnfh_issued = 0, nc_cancelled = 0, nc_issued = 0;
    Amounts df, nc;
    double dnfh_total = 0;
    std::int32_t opened = 0;                  // documents begun since the last Z, cancelled ones too
    std::int32_t cancelled = 0;               // documents cancelled since the last Z
    std::optional<DateTime> first_document;  // on the printer's clock
};

struct ZoneLine {
    TextAttributes attrs;
    std::string text;
};

// The printer behind the controls of one number.
struct Device {
    std::map<std::int32_t, std::int32_t> last_number;
    std::int32_t last_document = 0;  // the number AbrirDocumento gave last
    std::optional<OpenDocument> document;
    std::optional<Customer> customer;
    DayTotals day;
    std::int32_t z_number = 0;
    std::map<std::int32_t, std::map<std::int32_t, ZoneLine>> zones;  // zone -> line -> text
    std::map<std::int32_t, std::string> configuration;
    std::string clock_setting;  // the fault file's clock text last applied
    std::int64_t clock_offset = 0;
};

Json amounts_json(const Amounts& a) {
    return Json::array({a.total, a.taxed, a.vat, a.untaxed, a.exempt, a.other});
}
Amounts amounts_from(const Json& j) {
    Amounts a;
    a.total = j.at(0).get<double>();
    a.taxed = j.at(1).get<double>();
    a.vat = j.at(2).get<double>();
    a.untaxed = j.at(3).get<double>();
    a.exempt = j.at(4).get<double>();
    a.other = j.at(5).get<double>();
    return a;
}

// What a printer keeps through a power cut: its numbers, the open document,
// the day's totals, its zones and configuration (texts kept in UTF-8).
Json device_json(const Device& d) {
    Json j = Json::object();
    Json numbers = Json::object();
    for (const auto& [type, n] : d.last_number) numbers[std::to_string(type)] = n;
    j["last_number"] = numbers;
    j["last_document"] = d.last_document;
    if (d.document) {
        j["document"] = Json{{"type", d.document->type},
                             {"number", d.document->number},
                             {"amounts", amounts_json(d.document->amounts)},
                             {"paid", d.document->paid}};
    }
    if (d.customer) {
        j["customer"] = Json::array({stored_json(d.customer->name), stored_json(d.customer->document),
                                     stored_json(d.customer->address)});
    }
    const DayTotals& t = d.day;
    j["day"] = Json{{"df_cancelled", t.df_cancelled}, {"df_issued", t.df_issued},
                    {"dnfh_issued", t.dnfh_issued},   {"nc_cancelled", t.nc_cancelled},
                    {"nc_issued", t.nc_issued},       {"df", amounts_json(t.df)},
                    {"nc", amounts_json(t.nc)},       {"dnfh_total", t.dnfh_total},
                    {"opened", t.opened},             {"cancelled", t.cancelled}};
    if (t.first_document) j["day"]["first_document"] = t.first_document->seconds();
    j["z_number"] = d.z_number;
    Json zones = Json::object();
    for (const auto& [zone, lines] : d.zones) {
        Json zl = Json::object();
        for (const auto& [line, l] : lines) zl[std::to_string(line)] = Json::array({attrs_json(l.attrs), stored_json(l.text)});
        zones[std::to_string(zone)] = zl;
    }
    j["zones"] = zones;
    Json config = Json::object();
    for (const auto& [item, value] : d.configuration) config[std::to_string(item)] = stored_json(value);
    j["configuration"] = config;
    return j;
}

std::int32_t key_number(const std::string& key) { return static_cast<std::int32_t>(std::stol(key)); }

// Raises on a file that is not one device_json wrote.
void device_from(const Json& j, Device& d) {
    Device out;
    for (auto it = j.at("last_number").begin(); it != j.at("last_number").end(); ++it) {
        out.last_number[key_number(it.key())] = it.value().get<std::int32_t>();
    }
    out.last_document = j.at("last_document").get<std::int32_t>();
    if (j.contains("document")) {
        const Json& doc = j["document"];
        out.document = OpenDocument{doc.at("type").get<std::int32_t>(), doc.at("number").get<std::int32_t>(),
                                    amounts_from(doc.at("amounts")), doc.at("paid").get<double>()};
    }
    if (j.contains("customer")) {
        const Json& c = j["customer"];
        out.customer = Customer{cp1252::from_utf8(c.at(0).get<std::string>(), cp1252::Undefined::kRoundTrip),
                                cp1252::from_utf8(c.at(1).get<std::string>(), cp1252::Undefined::kRoundTrip),
                                cp1252::from_utf8(c.at(2).get<std::string>(), cp1252::Undefined::kRoundTrip)};
    }
    const Json& t = j.at("day");
    out.day.df_cancelled = t.at("df_cancelled").get<std::int32_t>();
    out.day.df_issued = t.at("df_issued").get<std::int32_t>();
    out.day.dnfh_issued = t.at("dnfh_issued").get<std::int32_t>();
    out.day.nc_cancelled = t.at("nc_cancelled").get<std::int32_t>();
    out.day.nc_issued = t.at("nc_issued").get<std::int32_t>();
    out.day.df = amounts_from(t.at("df"));
    out.day.nc = amounts_from(t.at("nc"));
    out.day.dnfh_total = t.at("dnfh_total").get<double>();
    out.day.opened = t.at("opened").get<std::int32_t>();
    out.day.cancelled = t.at("cancelled").get<std::int32_t>();
    if (t.contains("first_document")) out.day.first_document = DateTime::from_seconds(t["first_document"].get<std::int64_t>());
    out.z_number = j.at("z_number").get<std::int32_t>();
    for (auto z = j.at("zones").begin(); z != j.at("zones").end(); ++z) {
        for (auto l = z.value().begin(); l != z.value().end(); ++l) {
            const Json& a = l.value().at(0);
            TextAttributes attrs{a.at(0).get<bool>(), a.at(1).get<bool>(), a.at(2).get<bool>(), a.at(3).get<bool>()};
            out.zones[key_number(z.key())][key_number(l.key())] =
                ZoneLine{attrs, cp1252::from_utf8(l.value().at(1).get<std::string>(), cp1252::Undefined::kRoundTrip)};
        }
    }
    for (auto it = j.at("configuration").begin(); it != j.at("configuration").end(); ++it) {
        out.configuration[key_number(it.key())] = cp1252::from_utf8(it.value().get<std::string>(), cp1252::Undefined::kRoundTrip);
    }
    d.last_number = std::move(out.last_number);
    d.last_document = out.last_document;
    d.document = out.document;
    d.customer = out.customer;
    d.day = out.day;
    d.z_number = out.z_number;
    d.zones = std::move(out.zones);
    d.configuration = std::move(out.configuration);
}

}  // namespace

class SimPrinterSite {
public:
    SimPrinterSite(std::filesystem::path dir, Clock& clock, std::ostream& errors)
        : dir_(std::move(dir)), clock_(clock), errors_(errors) {
        std::error_code ec;
        std::filesystem::create_directories(dir_, ec);
        for (int n = 1; n <= 4; ++n) load_state(n);
    }

    // Written after every call that may change the printer, replaced whole,
    // so that a killed process leaves the old state or the new one.
    void save_state(int n) {
        std::filesystem::path path = state_path(n), temp = path;
        temp += ".tmp";
        {
            std::ofstream out(temp, std::ios::binary | std::ios::trunc);
            out << device_json(device(n)).dump() << "\n";
            out.flush();
            if (!out) {
                report_write_failure(temp);
                return;
            }
        }
        std::error_code ec;
        std::filesystem::rename(temp, path, ec);
        if (ec) {
            // Where a rename does not replace a file (Windows).
            std::filesystem::remove(path, ec);
            std::filesystem::rename(temp, path, ec);
            if (ec) report_write_failure(path);
        }
    }

    Clock& clock() { return clock_; }
    Device& device(int n) { return devices_[static_cast<std::size_t>(n - 1)]; }

    // The fault file as it stands now; re-read when its time or size changed.
    const Steering& steering() {
        std::filesystem::path path = dir_ / "faults.json";
        std::error_code ec;
        // One stat a call: the entry caches time and size together.
        std::filesystem::directory_entry entry(path, ec);
        auto when = ec ? std::filesystem::file_time_type{} : entry.last_write_time(ec);
        if (ec) {
            if (seen_) {
                steering_ = Steering{};
                apply_clocks();
            }
            seen_.reset();
            return steering_;
        }
        auto size = entry.file_size(ec);
        if (ec) size = 0;
        if (seen_ && seen_->first == when && seen_->second == size) return steering_;
        seen_ = std::make_pair(when, size);
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            steering_ = parse_steering(text.str());
        } catch (const std::exception& e) {
            steering_ = Steering{};
            errors_ << "TKTSRV simulated printer: fault file " << path.string() << " is malformed and was ignored ("
                    << e.what() << ")" << std::endl;
        }
        apply_clocks();
        return steering_;
    }

    std::int64_t count_call(int printer, const std::string& op) { return ++calls_[{printer, op}]; }

    void journal(const Json& record) { append(dir_ / "journal.jsonl", record.dump() + "\n"); }

    // Lines in Windows-1252, written to the roll in UTF-8.
    void paper(int printer, const std::vector<std::string>& lines) {
        std::string out;
        for (const auto& l : lines) out += cp1252::to_utf8(l, cp1252::Undefined::kReplace) + "\n";
        append(dir_ / ("paper-" + std::to_string(printer) + ".txt"), out);
    }

    // The printer's clock: the local clock, or the fault file's setting
    // running on from the moment the file was read.
    DateTime printer_now(int n) {
        steering();
        return clock_.local_now().plus_seconds(device(n).clock_offset);
    }

private:
    std::filesystem::path state_path(int n) const { return dir_ / ("state-" + std::to_string(n) + ".json"); }

    void load_state(int n) {
        std::filesystem::path path = state_path(n);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) return;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        try {
            device_from(Json::parse(text.str()), device(n));
        } catch (const std::exception& e) {
            errors_ << "TKTSRV simulated printer: state file " << path.string()
                    << " is unreadable; printer " << n << " starts afresh (" << e.what() << ")" << std::endl;
        }
    }

    void report_write_failure(const std::filesystem::path& path) {
        if (write_failed_) return;
        write_failed_ = true;
        errors_ << "TKTSRV simulated printer: cannot write " << path.string() << std::endl;
    }

    void append(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << bytes;
        if (!out) report_write_failure(path);
    }

    // A printer whose setting changed is set now; an unchanged one runs on.
    void apply_clocks() {
        DateTime local = clock_.local_now();
        for (int n = 1; n <= 4; ++n) {
            Device& d = device(n);
            auto it = steering_.clock.find(n);
            std::string setting = it == steering_.clock.end() ? std::string() : it->second;
            if (setting == d.clock_setting) continue;
            d.clock_setting = setting;
            d.clock_offset = setting.empty() ? 0 : parse_datetime_iso(setting)->seconds() - local.seconds();
        }
    }

    std::filesystem::path dir_;
    Clock& clock_;
    std::ostream& errors_;
    std::array<Device, 4> devices_;
    Steering steering_;
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> seen_;
    std::map<std::pair<int, std::string>, std::int64_t> calls_;
    bool write_failed_ = false;
};

namespace {

// Runs one operation of printer `n`: counts it, applies an injected fault,
// refuses it while not connected, and journals what came of it.
template <class Body>
auto perform(SimPrinterSite& site, int n, bool& connected, const char* op, Json args, Body&& body) {
    Json record = Json::object();
    record["printer"] = n;
    record["op"] = op;
    record["args"] = std::move(args);
    try {
        std::int64_t count = site.count_call(n, op);
        for (const Fault& f : site.steering().faults) {
            if (f.op != op || (f.printer != 0 && f.printer != n) || (f.nth != 0 && f.nth != count)) continue;
            if (f.disconnect) connected = false;
            throw Error(f.number, f.description);
        }
        if (!connected && std::string_view(op) != "Conectar") refuse(kNotConnected);
        const bool changes = !std::string_view(op).starts_with("Consultar") &&
                             std::string_view(op) != "Conectar" && std::string_view(op) != "Desconectar";
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (changes) site.save_state(n);
            record["result"] = nullptr;
            site.journal(record);
        } else {
            auto result = body();
            if (changes) site.save_state(n);
            record["result"] = result_json(result);
            site.journal(record);
            return result;
        }
    } catch (const Error& e) {
        record["error"] = Json{{"number", e.number()}, {"description", cp1252::to_utf8(e.description(), cp1252::Undefined::kReplace)}};
        site.journal(record);
        throw;
    }
}

Amounts split(double gross, double rate) {
    Amounts a;
    a.total = gross;
    if (rate == 0) {
        a.exempt = gross;
    } else {
        a.taxed = gross / (1 + rate / 100);
        a.vat = gross - a.taxed;
    }
    return a;
}

// The zone lines of a document's head or foot, in zone then line order.
std::vector<std::string> zone_lines(const Device& d, std::initializer_list<std::int32_t> zones) {
    std::vector<std::string> out;
    for (auto z : zones) {
        auto it = d.zones.find(z);
        if (it == d.zones.end()) continue;
        for (const auto& [line, zl] : it->second) out.push_back(styled(zl.attrs, zl.text));
    }
    return out;
}

// Header zones: fantasy name (F), the issuer's lines (O), headers (H, h);
// footer zones: trailers (T, t).
constexpr std::int32_t kZoneF = 70, kZoneO = 79, kZoneH = 72, kZoneh = 104, kZoneT = 84, kZonet = 116;

}  // namespace

SimPrinter::SimPrinter(int number, std::shared_ptr<SimPrinterSite> site) : number_(number), site_(std::move(site)) {}
SimPrinter::~SimPrinter() = default;

void SimPrinter::Conectar(const std::string& address, std::int32_t port, double connect_timeout,
                          double command_timeout) {
    perform(*site_, number_, connected_, "Conectar",
            Json::array({text_json(address), port, connect_timeout, command_timeout}), [&] {
                if (address.empty()) refuse("DIRECCION IP INVALIDA");
                if (port <= 0 || port > 65535) refuse("PUERTO INVALIDO");
                connected_ = true;
            });
}

void SimPrinter::Desconectar() {
    perform(*site_, number_, connected_, "Desconectar", Json::array(), [&] { connected_ = false; });
}

PrinterFlags SimPrinter::printer_flags() {
    auto it = site_->steering().status.find(number_);
    if (it != site_->steering().status.end() && it->second.impresora) return *it->second.impresora;
    return PrinterFlags{};
}

FiscalFlags SimPrinter::fiscal_flags() {
    auto it = site_->steering().status.find(number_);
    if (it != site_->steering().status.end() && it->second.fiscal) return *it->second.fiscal;
    const Device& d = site_->device(number_);
    FiscalFlags f{};
    f[9] = true;  // fiscal memory initialised
    f[10] = d.document && is_fiscal(d.document->type);
    f[11] = d.document.has_value();
    return f;
}

SimCounters SimPrinter::counters() {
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
        if (!is_fiscal(type) && type != sim_doc::kNonFiscal) refuse(kBadDocumentType);
        if (d.document) refuse(kDocumentOpen);
        bool needs_customer = type == sim_doc::kCustomerTicketA || type == sim_doc::kCreditNoteA;
        if (needs_customer && !d.customer) refuse(kNoCustomer);
        DateTime now = site_->printer_now(number_);
        if (d.day.first_document && now.seconds() - d.day.first_document->seconds() >= kFiscalDaySeconds) {
            refuse(kDayExceeded);
        }
        if (!d.day.first_document) d.day.first_document = now;
        ++d.day.opened;
        std::int32_t number = ++d.last_number[type];
        d.last_document = number;
        d.document = OpenDocument{type, number, {}, 0};

        std::vector<std::string> lines = {rule('=')};
        for (auto& l : zone_lines(d, {kZoneF, kZoneO, kZoneH, kZoneh})) lines.push_back(l);
        lines.push_back(rule());
        lines.push_back(centred(document_title(type)));
        char num[32];
        std::snprintf(num, sizeof num, "Nro. %05d-%08d", number_, number);
        lines.push_back(columns(num, datetime_iso(now)));
        if (needs_customer) {
            lines.push_back(d.customer->name);
            lines.push_back("CUIT: " + d.customer->document);
            if (!d.customer->address.empty()) lines.push_back(d.customer->address);
        }
        d.customer.reset();
        lines.push_back(rule());
        site_->paper(number_, lines);
        return number;
    });
}

void SimPrinter::CargarDatosCliente(const std::string& razon_social, const std::string& numero_documento,
                                    std::int32_t responsabilidad_iva, std::int32_t tipo_documento,
                                    const std::string& domicilio, const std::string& datos1,
                                    const std::string& datos2, const std::string& datos3) {
    perform(*site_, number_, connected_, "CargarDatosCliente",
            Json::array({text_json(razon_social), text_json(numero_documento), responsabilidad_iva,
                         tipo_documento, text_json(domicilio), text_json(datos1), text_json(datos2),
                         text_json(datos3)}),
            [&] {
                Device& d = site_->device(number_);
                if (d.document) refuse(kInvalidState);
                if (razon_social.empty()) refuse("PARAMETRO INVALIDO RAZONSOCIAL");
                constexpr std::int32_t kCuit = 67;  // 'C'
                if (tipo_documento == kCuit && !valid_cuit(numero_documento)) {
                    refuse("PARAMETRO INVALIDO NUMERODOCUMENTO: " + numero_documento);
                }
                d.customer = Customer{razon_social, numero_documento, domicilio};
            });
}

void SimPrinter::ImprimirItem(const std::string& descripcion, double cantidad, double precio_unitario,
                              std::int32_t condicion_iva, double alicuota_iva, std::int32_t operacion_monto,
                              std::int32_t tipo_impuesto_interno, double magnitud_impuesto_interno,
                              std::int32_t modo_display, std::int32_t modo_base_total,
                              std::int32_t unidad_referencia, const std::string& codigo_producto,
                              const std::string& codigo_interno, std::int32_t unidad_medida) {
    perform(*site_, number_, connected_, "ImprimirItem",
            Json::array({text_json(descripcion), cantidad, precio_unitario, condicion_iva, alicuota_iva,
                         operacion_monto, tipo_impuesto_interno, magnitud_impuesto_interno, modo_display,
                         modo_base_total, unidad_referencia, text_json(codigo_producto),
                         text_json(codigo_interno), unidad_medida}),
            [&] {
                Device& d = site_->device(number_);
                if (!d.document) refuse(kNoFiscalDocument);
                if (!is_fiscal(d.document->type)) refuse(kInvalidState);
                if (d.document->paid > 0) refuse(kInvalidState);
                if (!std::isfinite(cantidad) || cantidad <= 0) refuse("PARAMETRO INVALIDO CANTIDAD");
                if (!std::isfinite(precio_unitario) || precio_unitario < 0) {
                    refuse("PARAMETRO INVALIDO PRECIOUNITARIO");
                }
                if (!valid_vat_rate(alicuota_iva)) refuse("PARAMETRO INVALIDO ALICUOTAIVA");
                // Prices are read as final prices, VAT included.
                double gross = cantidad * precio_unitario;
                d.document->amounts.add(split(gross, alicuota_iva));
                std::vector<std::string> lines;
                lines.push_back(qty(cantidad) + " x " + money(precio_unitario) + "  (" + qty(alicuota_iva) + "%)");
                lines.push_back(columns(descripcion + (codigo_producto.empty() ? "" : " [" + codigo_producto + "]"),
                                        money(gross)));
                site_->paper(number_, lines);
            });
}

void SimPrinter::ImprimirAjuste(const std::string& descripcion, double monto, std::int32_t modo_display,
                                std::int32_t modo_base_total, const std::string& codigo_producto,
                                std::int32_t operacion) {
    perform(*site_, number_, connected_, "ImprimirAjuste",
            Json::array({text_json(descripcion), monto, modo_display, modo_base_total,
                         text_json(codigo_producto), operacion}),
            [&] {
                Device& d = site_->device(number_);
                if (!d.document) refuse(kNoFiscalDocument);
                if (!is_fiscal(d.document->type)) refuse(kInvalidState);
                if (d.document->paid > 0) refuse(kInvalidState);
                if (!std::isfinite(monto)) refuse("PARAMETRO INVALIDO MONTO");
                constexpr std::int32_t kDiscount = 66;  // 'B', bonificación
                double signed_amount = operacion == kDiscount ? -monto : monto;
                Amounts& a = d.document->amounts;
                if (a.total + signed_amount < -1e-9) refuse("MONTO DE AJUSTE EXCEDE EL TOTAL");
                // Shared among the document's rates in proportion.
                double factor = a.total != 0 ? (a.total + signed_amount) / a.total : 0;
                if (a.total == 0) {
                    a.untaxed += signed_amount;
                    a.total += signed_amount;
                } else {
                    a.total += signed_amount;
                    a.taxed *= factor;
                    a.vat *= factor;
                    a.untaxed *= factor;
                    a.exempt *= factor;
                }
                site_->paper(number_, {columns(descripcion, money(signed_amount))});
            });
}

double SimPrinter::ImprimirPago(const std::string& descripcion, double monto, std::int32_t operacion,
                                std::int32_t modo_display, const std::string& descripcion_adicional,
                                std::int32_t codigo_forma_pago, std::int32_t cuotas, const std::string& cupones) {
    return perform(*site_, number_, connected_, "ImprimirPago",
                   Json::array({text_json(descripcion), monto, operacion, modo_display,
                                text_json(descripcion_adicional), codigo_forma_pago, cuotas, text_json(cupones)}),
                   [&] {
                       Device& d = site_->device(number_);
                       if (!d.document) refuse(kNoFiscalDocument);
                       if (!is_fiscal(d.document->type)) refuse(kInvalidState);
                       if (!std::isfinite(monto) || monto <= 0) refuse("PARAMETRO INVALIDO MONTO");
                       OpenDocument& doc = *d.document;
                       std::vector<std::string> lines;
                       if (doc.paid == 0) {
                           lines.push_back(rule());
                           lines.push_back(columns("TOTAL", money(doc.amounts.total)));
                       }
                       double remaining = doc.amounts.total - doc.paid;
                       double change = monto > remaining ? monto - remaining : 0.0;
                       if (remaining < 0) change = monto;
                       doc.paid += monto - change;
                       lines.push_back(columns(descripcion, money(monto)));
                       if (change > 0) lines.push_back(columns("SU VUELTO", money(change)));
                       site_->paper(number_, lines);
                       return change;
                   });
}

CloseDocumentResult SimPrinter::CerrarDocumento(std::int32_t copias, const std::string& email) {
    return perform(*site_, number_, connected_, "CerrarDocumento", Json::array({copias, text_json(email)}), [&] {
        Device& d = site_->device(number_);
        if (!d.document) refuse(kNoDocument);
        OpenDocument doc = *d.document;
        std::vector<std::string> lines;
        if (is_fiscal(doc.type)) {
            if (doc.paid == 0) {
                lines.push_back(rule());
                lines.push_back(columns("TOTAL", money(doc.amounts.total)));
            }
            if (doc.amounts.vat != 0) lines.push_back(columns("IVA CONTENIDO", money(doc.amounts.vat)));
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
        lines.push_back(rule());
        for (auto& l : zone_lines(d, {kZoneT, kZonet})) lines.push_back(l);
        lines.push_back(centred(is_fiscal(doc.type) ? "CF" : "NO VALIDO COMO FACTURA"));
        lines.push_back(rule('='));
        lines.push_back("");
        site_->paper(number_, lines);
        d.document.reset();
        return CloseDocumentResult{doc.number, 1};
    });
}

void SimPrinter::CancelarDocumento() {
    perform(*site_, number_, connected_, "CancelarDocumento", Json::array(), [&] {
        Device& d = site_->device(number_);
        if (!d.document) refuse(kNoDocument);
        ++d.day.cancelled;
        if (is_credit_note(d.document->type)) {
            ++d.day.nc_cancelled;
        } else if (is_fiscal(d.document->type)) {
            ++d.day.df_cancelled;
        }
        d.document.reset();
        site_->paper(number_, {centred("*** CANCELADO ***"), rule('='), ""});
    });
}

void SimPrinter::ImprimirGenerico(const TextAttributes& atributos, const std::string& texto,
                                  std::int32_t modo_display) {
    perform(*site_, number_, connected_, "ImprimirGenerico",
            Json::array({attrs_json(atributos), text_json(texto), modo_display}), [&] {
                Device& d = site_->device(number_);
                if (!d.document) refuse(kNoDocument);
                if (d.document->type != sim_doc::kNonFiscal) refuse(kInvalidState);
                site_->paper(number_, {styled(atributos, texto)});
            });
}

ClosureRecord SimPrinter::CerrarJornadaFiscal(std::int32_t report_type) {
    return perform(*site_, number_, connected_, "CerrarJornadaFiscal", Json::array({report_type}), [&] {
        constexpr std::int32_t kZ = 90, kX = 88;
        if (report_type != kZ && report_type != kX) refuse("PARAMETRO INVALIDO TIPOREPORTE");
        Device& d = site_->device(number_);
        if (d.document) refuse(kInvalidState);
        DateTime now = site_->printer_now(number_);
        ClosureRecord r;
        r.report_type = report_type;
        std::vector<std::string> lines = {rule('=')};
        for (auto& l : zone_lines(d, {kZoneF, kZoneO})) lines.push_back(l);
        lines.push_back(rule());
        if (report_type == kX) {
            r.x_amount = d.day.df.total;
            lines.push_back(centred("INFORME DIARIO X"));
            lines.push_back(columns(date_iso(now), time_iso(now)));
            lines.push_back(columns("DOCUMENTOS EMITIDOS", std::to_string(d.day.opened)));
            lines.push_back(columns("TOTAL VENTAS", money(r.x_amount)));
        } else {
            const DayTotals& t = d.day;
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
            lines.push_back(centred("INFORME DIARIO DE CIERRE Z"));
            lines.push_back(columns("Nro. " + std::to_string(r.z_number), datetime_iso(now)));
            lines.push_back(columns("DF EMITIDOS", std::to_string(r.df_issued)));
            lines.push_back(columns("DF CANCELADOS", std::to_string(r.df_cancelled)));
            lines.push_back(columns("DF TOTAL VENTAS", money(r.df_total)));
            lines.push_back(columns("DF TOTAL GRAVADO", money(r.df_taxed)));
            lines.push_back(columns("DF TOTAL IVA", money(r.df_vat)));
            lines.push_back(columns("DF TOTAL EXENTO", money(r.df_exempt)));
            lines.push_back(columns("DNFH EMITIDOS", std::to_string(r.dnfh_issued)));
            lines.push_back(columns("NC EMITIDAS", std::to_string(r.nc_issued)));
            lines.push_back(columns("NC CANCELADAS", std::to_string(r.nc_cancelled)));
            lines.push_back(columns("NC TOTAL CREDITO", money(r.nc_total)));
            lines.push_back(columns("NC TOTAL IVA", money(r.nc_vat)));
            d.day = DayTotals{};
        }
        lines.push_back(rule('='));
        lines.push_back("");
        site_->paper(number_, lines);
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
        return PrinterDateTime{now.date_part(), DateTime::from_seconds(now.seconds_of_day())};
    });
}

void SimPrinter::FijarLineaZona(std::int32_t linea, const TextAttributes& atributos, const std::string& texto,
                                std::int32_t estacion, std::int32_t zona) {
    perform(*site_, number_, connected_, "FijarLineaZona",
            Json::array({linea, attrs_json(atributos), text_json(texto), estacion, zona}), [&] {
                Device& d = site_->device(number_);
                if (d.document) refuse(kInvalidState);
                static const std::set<std::int32_t> zones = {kZoneF, kZoneO, kZoneH, kZoneh, kZoneT, kZonet};
                if (!zones.count(zona)) refuse("PARAMETRO INVALIDO ZONA");
                if (linea < 0 || linea > 10) refuse("PARAMETRO INVALIDO NUMEROLINEA");
                auto& zone = d.zones[zona];
                // Line 0 stands for the whole zone; the first attribute erases.
                if (linea == 0) {
                    zone.clear();
                } else if (atributos.borrado_texto) {
                    zone.erase(linea);
                } else {
                    zone[linea] = ZoneLine{atributos, texto};
                }
            });
}

void SimPrinter::FijarConfiguracion(std::int32_t item, const std::string& valor) {
    perform(*site_, number_, connected_, "FijarConfiguracion", Json::array({item, text_json(valor)}), [&] {
        Device& d = site_->device(number_);
        if (d.document) refuse(kInvalidState);
        d.configuration[item] = valor;
    });
}

std::shared_ptr<SimPrinterSite> make_sim_printer_site(const std::filesystem::path& dir, Clock& clock,
                                                      std::ostream& errors) {
    return std::make_shared<SimPrinterSite>(dir, clock, errors);
}

std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock, std::ostream& errors) {
    auto site = make_sim_printer_site(dir, clock, errors);
    return [site](int index) -> std::unique_ptr<PrinterControl> {
        if (index < 1 || index > 4) return nullptr;
        return std::make_unique<SimPrinter>(index, site);
    };
}

std::function<std::unique_ptr<PrinterControl>(int index)> make_sim_printer_factory(
    const std::filesystem::path& dir, Clock& clock) {
    return make_sim_printer_factory(dir, clock, std::cerr);
}

}  // namespace tktsrv
