/*
 * Saves and restores a simulated printer's Device as one JSON object. device_json turns each field
 * into JSON: numeric map keys become decimal strings, amounts become six-element arrays, and
 * stored texts go from Windows-1252 to UTF-8. device_from reads that same shape back. save_device
 * writes the JSON to a ".tmp" sibling and renames it over the target. load_device reads and parses
 * the file and reports any failure on the error stream. device_from fills a scratch Device first
 * and copies it into the caller's only after every field has been read.
 */
#include "printer/sim/sim_state.h"

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/cp1252.h"
#include "printer/sim/sim_journal.h"

namespace tktsrv::sim {
namespace {

// The printer's saved state is stored text: every byte comes back.
Json stored_json(const std::string& s) {
    // device_from reads these texts back with the same kRoundTrip mode; using another mode on
    // either side would lose that guarantee.
    return cp1252::to_utf8(s, cp1252::Undefined::kRoundTrip);
}

// The order is total, taxed, vat, untaxed, exempt, other; amounts_from reads the same positions,
// so reordering one without the other silently swaps values.
Json amounts_json(const Amounts& a) {
    return Json::array({a.total, a.taxed, a.vat, a.untaxed, a.exempt, a.other});
}
// at() throws on an array shorter than six, and load_device reports that as an unreadable file.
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
    // JSON object keys must be strings, so a document type such as 3 is stored under "3";
    // key_number turns it back into a number.
    for (const auto& [type, n] : d.last_number) numbers[std::to_string(type)] = n;
    j["last_number"] = numbers;
    j["last_document"] = d.last_document;
    // The key is written only while a document is open; device_from takes its absence to mean no
    // open document, and "customer" and "first_document" work the same way.
    if (d.document) {
        j["document"] = Json{{"type", d.document->type},
                             {"number", d.document->number},
                             {"amounts", amounts_json(d.document->amounts)},
                             {"paid", d.document->paid}};
    }
    if (d.customer) {
        j["customer"] =
            Json::array({stored_json(d.customer->name), stored_json(d.customer->document),
                         stored_json(d.customer->address)});
    }
    const DayTotals& t = d.day;
    j["day"] = Json{{"df_cancelled", t.df_cancelled},
                    {"df_issued", t.df_issued},
                    {"dnfh_issued", t.dnfh_issued},
                    {"nc_cancelled", t.nc_cancelled},
                    {"nc_issued", t.nc_issued},
                    {"df", amounts_json(t.df)},
                    {"nc", amounts_json(t.nc)},
                    {"dnfh_total", t.dnfh_total},
                    {"opened", t.opened},
                    {"cancelled", t.cancelled}};
    // Stored as whole seconds from DateTime::seconds() and restored with DateTime::from_seconds.
    if (t.first_document)
        j["day"]["first_document"] = t.first_document->seconds();
    j["z_number"] = d.z_number;
    Json zones = Json::object();
    for (const auto& [zone, lines] : d.zones) {
        Json zl = Json::object();
        for (const auto& [line, l] : lines)
            zl[std::to_string(line)] = Json::array({attrs_json(l.attrs), stored_json(l.text)});
        zones[std::to_string(zone)] = zl;
    }
    j["zones"] = zones;
    Json config = Json::object();
    for (const auto& [item, value] : d.configuration)
        config[std::to_string(item)] = stored_json(value);
    j["configuration"] = config;
    return j;
}

// std::stol throws on a key that does not start with a number, such as "x", and load_device
// catches that; it also takes "3x" as 3.
std::int32_t key_number(const std::string& key) {
    return static_cast<std::int32_t>(std::stol(key));
}

// Raises on a file that is not one device_json wrote.
void device_from(const Json& j, Device& d) {
    // Every field is parsed into this scratch Device, so a throw partway through leaves the
    // caller's device exactly as it was.
    Device out;
    for (auto it = j.at("last_number").begin(); it != j.at("last_number").end(); ++it) {
        out.last_number[key_number(it.key())] = it.value().get<std::int32_t>();
    }
    out.last_document = j.at("last_document").get<std::int32_t>();
    if (j.contains("document")) {
        const Json& doc = j["document"];
        out.document =
            OpenDocument{doc.at("type").get<std::int32_t>(), doc.at("number").get<std::int32_t>(),
                         amounts_from(doc.at("amounts")), doc.at("paid").get<double>()};
    }
    if (j.contains("customer")) {
        const Json& c = j["customer"];
        out.customer =
            Customer{cp1252::from_utf8(c.at(0).get<std::string>(), cp1252::Undefined::kRoundTrip),
                     cp1252::from_utf8(c.at(1).get<std::string>(), cp1252::Undefined::kRoundTrip),
                     cp1252::from_utf8(c.at(2).get<std::string>(), cp1252::Undefined::kRoundTrip)};
    }
    // Every day-total key is required; a missing one throws from at().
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
    if (t.contains("first_document"))
        out.day.first_document = DateTime::from_seconds(t["first_document"].get<std::int64_t>());
    out.z_number = j.at("z_number").get<std::int32_t>();
    // Outer keys are zone numbers and inner keys are line numbers; both go back through
    // key_number.
    for (auto z = j.at("zones").begin(); z != j.at("zones").end(); ++z) {
        for (auto l = z.value().begin(); l != z.value().end(); ++l) {
            const Json& a = l.value().at(0);
            TextAttributes attrs{a.at(0).get<bool>(), a.at(1).get<bool>(), a.at(2).get<bool>(),
                                 a.at(3).get<bool>()};
            out.zones[key_number(z.key())][key_number(l.key())] =
                ZoneLine{attrs, cp1252::from_utf8(l.value().at(1).get<std::string>(),
                                                  cp1252::Undefined::kRoundTrip)};
        }
    }
    for (auto it = j.at("configuration").begin(); it != j.at("configuration").end(); ++it) {
        out.configuration[key_number(it.key())] =
            cp1252::from_utf8(it.value().get<std::string>(), cp1252::Undefined::kRoundTrip);
    }
    // This point is reached only when the whole file has parsed, so d takes all of the file or
    // none of it.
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

// Returns the temp path when writing it failed, the target path when the rename could not be
// completed, and nullopt on success.
std::optional<std::filesystem::path> save_device(const std::filesystem::path& path,
                                                 const Device& d) {
    std::filesystem::path temp = path;
    temp += ".tmp";
    {
        // The inner scope closes the stream before the rename below.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << device_json(d).dump() << "\n";
        out.flush();
        // flush() pushes out buffered data first, so a failed write shows up in the stream state
        // before the file is closed.
        if (!out)
            return temp;
    }
    std::error_code ec;
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        // Where a rename does not replace a file (Windows).
        std::filesystem::remove(path, ec);
        // After the remove, only this second rename's error decides the result.
        std::filesystem::rename(temp, path, ec);
        if (ec)
            return path;
    }
    return std::nullopt;
}

// A missing file, or an error from exists(), returns quietly and leaves d untouched.
void load_device(const std::filesystem::path& path, int printer, Device& d, std::ostream& errors) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // JSON syntax errors and missing or mistyped fields from device_from both land in this catch;
    // d stays as the caller had it.
    try {
        device_from(Json::parse(text.str()), d);
    } catch (const std::exception& e) {
        errors << "TKTSRV simulated printer: state file " << path.string()
               << " is unreadable; printer " << printer << " starts afresh (" << e.what() << ")"
               << std::endl;
    }
}

}  // namespace tktsrv::sim
