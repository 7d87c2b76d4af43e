/*
 * Parses and caches the simulation fault file. parse_steering checks the whole text against the
 * expected shape and throws runtime_error at the first mismatch, so a file is taken whole or not
 * at all. It reads "faults", "status" and "clock"; "http", "delays" and "status_names" are
 * accepted but not read here. SteeringFile::refresh re-reads the file only when its modification
 * time or size changes. A malformed file becomes an empty Steering plus a message on the error
 * stream, and a vanished file also resets to empty.
 */
#include "printer/sim/sim_steering.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <stdexcept>

#include "platform/cp1252.h"
#include "platform/time_text.h"

namespace tktsrv::sim {

// Built once, on the first call, as a function-local static; a fault's "op" must be one of these
// names exactly.
const std::set<std::string>& operation_names() {
    static const std::set<std::string> names = {"Conectar",
                                                "Desconectar",
                                                "ConsultarEstadoImpresora",
                                                "ConsultarEstadoFiscal",
                                                "AbrirDocumento",
                                                "CargarDatosCliente",
                                                "ImprimirItem",
                                                "ImprimirAjuste",
                                                "ImprimirPago",
                                                "CerrarDocumento",
                                                "CancelarDocumento",
                                                "ImprimirGenerico",
                                                "CerrarJornadaFiscal",
                                                "ConsultarDocumentosEmitidos",
                                                "ConsultarFechaHora",
                                                "FijarLineaZona",
                                                "FijarConfiguracion"};
    return names;
}

// Returns nullopt when the text does not match time_pattern::kDateTime; parse_steering uses it
// only to reject a setting and keeps the original string.
std::optional<DateTime> clock_setting_time(const std::string& setting) {
    return parse_time_text(setting, time_pattern::kDateTime);
}

namespace {

// Only the single characters "1" to "4" pass, so "01", " 1" and "5" all throw; the result is the
// digit's value.
int printer_key(const std::string& key) {
    if (key.size() != 1 || key[0] < '1' || key[0] > '4') {
        throw std::runtime_error("printer \"" + key + "\" is not 1 to 4");
    }
    return key[0] - '0';
}

// N is 8 for "impresora" and 13 for "fiscal". The array must have exactly N elements, and 0 or
// "true" in place of a boolean is rejected.
template <std::size_t N>
std::array<bool, N> flags_from(const nlohmann::json& j, const char* what) {
    if (!j.is_array() || j.size() != N) {
        throw std::runtime_error(std::string(what) + " must be an array of " + std::to_string(N) +
                                 " booleans");
    }
    std::array<bool, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (!j[i].is_boolean()) {
            throw std::runtime_error(std::string(what) + " must be an array of " +
                                     std::to_string(N) + " booleans");
        }
        out[i] = j[i].get<bool>();
    }
    return out;
}

}  // namespace

Steering parse_steering(const std::string& text) {
    nlohmann::json j = nlohmann::json::parse(text);  // throws on bad JSON
    if (!j.is_object())
        throw std::runtime_error("the top level must be an object");
    Steering s;
    // Every key is checked before anything is read, so a misspelt key such as "fault" rejects the
    // whole file instead of being skipped.
    for (auto it = j.begin(); it != j.end(); ++it) {
        // "http" belongs to the served printer (sim_server).
        if (it.key() != "faults" && it.key() != "status" && it.key() != "clock" &&
            it.key() != "http" && it.key() != "delays" && it.key() != "status_names") {
            throw std::runtime_error("unknown key \"" + it.key() + "\"");
        }
    }
    if (j.contains("faults")) {
        const auto& fs = j["faults"];
        if (!fs.is_array())
            throw std::runtime_error("\"faults\" must be an array");
        for (const auto& f : fs) {
            if (!f.is_object())
                throw std::runtime_error("every fault must be an object");
            Fault fault;
            if (!f.contains("op") || !f["op"].is_string())
                throw std::runtime_error("a fault needs \"op\"");
            fault.op = f["op"].get<std::string>();
            if (!operation_names().count(fault.op)) {
                throw std::runtime_error("unknown operation \"" + fault.op + "\"");
            }
            // "printer", "nth", "number", "description" and "disconnect" are optional; when one is
            // left out, that field keeps the value a default-constructed Fault has.
            if (f.contains("printer")) {
                if (!f["printer"].is_number_integer() || f["printer"].get<int>() < 1 ||
                    f["printer"].get<int>() > 4) {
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
                if (!f["number"].is_number_integer())
                    throw std::runtime_error("\"number\" must be a whole number");
                auto n = f["number"].get<std::int64_t>();
                // The value is checked as a 64-bit number before narrowing, so 3000000000 is
                // rejected instead of wrapping.
                if (n < INT32_MIN || n > INT32_MAX)
                    throw std::runtime_error("\"number\" out of 32-bit range");
                fault.number = static_cast<std::int32_t>(n);
            }
            if (f.contains("description")) {
                if (!f["description"].is_string())
                    throw std::runtime_error("\"description\" must be text");
                // This uses kReplace, not the kRoundTrip used for saved state.
                fault.description = cp1252::from_utf8(f["description"].get<std::string>(),
                                                      cp1252::Undefined::kReplace);
            }
            if (f.contains("disconnect")) {
                if (!f["disconnect"].is_boolean())
                    throw std::runtime_error("\"disconnect\" must be true or false");
                fault.disconnect = f["disconnect"].get<bool>();
            }
            s.faults.push_back(std::move(fault));
        }
    }
    if (j.contains("status")) {
        const auto& st = j["status"];
        if (!st.is_object())
            throw std::runtime_error("\"status\" must be an object");
        for (auto it = st.begin(); it != st.end(); ++it) {
            // A printer key outside "1" to "4" rejects the file; leaving out "impresora" or
            // "fiscal" leaves that part of the override unset.
            int p = printer_key(it.key());
            if (!it.value().is_object())
                throw std::runtime_error("status of a printer must be an object");
            StatusOverride o;
            if (it.value().contains("impresora"))
                o.impresora = flags_from<8>(it.value()["impresora"], "\"impresora\"");
            if (it.value().contains("fiscal"))
                o.fiscal = flags_from<13>(it.value()["fiscal"], "\"fiscal\"");
            s.status[p] = o;
        }
    }
    if (j.contains("clock")) {
        const auto& c = j["clock"];
        if (!c.is_object())
            throw std::runtime_error("\"clock\" must be an object");
        for (auto it = c.begin(); it != c.end(); ++it) {
            int p = printer_key(it.key());
            // The check confirms the text parses as a date and time; the text itself, not the
            // parsed value, is stored.
            if (!it.value().is_string() || !clock_setting_time(it.value().get<std::string>())) {
                throw std::runtime_error("clock of printer " + it.key() +
                                         " must read yyyy-mm-dd hh:mm:ss");
            }
            s.clock[p] = it.value().get<std::string>();
        }
    }
    return s;
}

bool SteeringFile::refresh() {
    std::error_code ec;
    // One stat a call: the entry caches time and size together.
    std::filesystem::directory_entry entry(path_, ec);
    // If the entry cannot be built, ec is already set, and the branch below treats the file as
    // gone.
    auto when = ec ? std::filesystem::file_time_type{} : entry.last_write_time(ec);
    if (ec) {
        // The result is true only if a file had been loaded before, so a file that never existed
        // reports no change on every call.
        const bool was = seen_.has_value();
        if (was)
            steering_ = Steering{};
        seen_.reset();
        return was;
    }
    auto size = entry.file_size(ec);
    // An unreadable size counts as 0 rather than as a missing file.
    if (ec)
        size = 0;
    if (seen_ && seen_->first == when && seen_->second == size)
        return false;
    // seen_ is updated before parsing, so a malformed file is reported once and not parsed again
    // until its time or size changes.
    seen_ = std::make_pair(when, size);
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    try {
        steering_ = parse_steering(text.str());
    } catch (const std::exception& e) {
        // A malformed file drops any earlier steering instead of keeping it, and the result is
        // still true because what is in force has changed.
        steering_ = Steering{};
        errors_ << "TKTSRV simulated printer: fault file " << path_.string()
                << " is malformed and was ignored (" << e.what() << ")" << std::endl;
    }
    return true;
}

}  // namespace tktsrv::sim
