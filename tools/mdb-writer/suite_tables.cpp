/*
 * Turns a SuiteTables value into the JSON description that the writer's build takes. The result
 * has a "tables" array holding Configuraciones, Computers, FiscalPrinters and CompanyNames in that
 * order, plus an optional password. Each helper emits its fixed column list and maps the struct's
 * entries to rows keyed by column name. common_tables joins the four tables, and computer_fields
 * supplies the Computers column order from kComputerFields.
 */
#include "suite_tables.h"

#include "config/loaders.h"

namespace tktsrv::mdbwriter {

using nlohmann::json;

// Copies kComputerFields into a function-local static on the first call, so every caller gets a
// reference to the same vector for the rest of the program.
const std::vector<std::string>& computer_fields() {
    static const std::vector<std::string> fields(kComputerFields.begin(), kComputerFields.end());
    return fields;
}

namespace {

// Every text column carries an explicit size, and 100 applies unless the caller passes another.
json text_column(const std::string& name, int size = 100) {
    return {{"name", name}, {"type", "text"}, {"size", size}};
}

json settings_table(const SuiteTables& t) {
    constexpr int kFields = 81;
    json columns = json::array();
    json row = json::array();
    // There are always 81 columns whatever settings holds: i=7 gives "Conf07" and i=80 gives
    // "Conf80". Keys outside 0 to 80 are never looked up, so they are dropped.
    for (int i = 0; i < kFields; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Conf%02d", i);
        columns.push_back(text_column(name, 255));
        auto it = t.settings.find(i);
        row.push_back(it == t.settings.end() ? json(nullptr) : json(it->second));
    }
    // The table has exactly one row.
    return {{"name", "Configuraciones"}, {"columns", columns}, {"rows", json::array({row})}};
}

json computers_table(const SuiteTables& t) {
    json columns = json::array();
    for (const auto& f : computer_fields()) {
        json c = text_column(f, 50);
        // As Access leaves them once the columns were sized in the datasheet.
        if (f == "FTPFieldMonitor" || f == "MaquinaActiva")
            c["properties"] = {{"ColumnWidth", 1440}};
        columns.push_back(c);
    }
    // Two spare fields at the right, as the suite's table has.
    columns.push_back(text_column("Spare1", 50));
    columns.push_back(text_column("Spare2", 50));
    json rows = json::array();
    for (const auto& c : t.computers) {
        json row = json::object();
        row["CompuNAME"] = c.name;
        // These entries are applied after CompuNAME, so a "CompuNAME" key in fields overrides
        // c.name.
        for (const auto& [k, v] : c.fields) row[k] = v;
        rows.push_back(row);
    }
    return {{"name", "Computers"}, {"columns", columns}, {"rows", rows}};
}

json printers_table(const SuiteTables& t) {
    json columns = json::array({json{{"name", "RecordNUM"}, {"type", "long"}}});
    for (const char* f : {"FP", "Marca", "Modelo", "IP", "Mask"}) columns.push_back(text_column(f, 50));
    columns.push_back({{"name", "Gateway"}, {"type", "text"}, {"size", 50}});
    columns.push_back({{"name", "Port"}, {"type", "text"}, {"size", 10}});
    columns.push_back({{"name", "TimeOutCONNECTION"}, {"type", "double"}});
    columns.push_back({{"name", "TimeOutCOMMAND"}, {"type", "double"}});
    columns.push_back({{"name", "LastZ"}, {"type", "date"}});
    for (const char* f : {"MsgHEADER01", "MsgHEADER02", "MsgHEADER03", "MsgHEADER04", "MsgFOOTER01",
                          "MsgFOOTER02", "MsgFOOTER03", "MsgFOOTER04", "MsgFOOTER05", "FiscalPrinters01",
                          "FiscalPrinters02", "FiscalPrinters03", "FiscalPrinters04", "FiscalPrinters05"}) {
        columns.push_back(text_column(f, 100));
    }
    json rows = json::array();
    for (const auto& p : t.printers) {
        // Mask, Gateway and Port get the same constants for every printer. An empty ip becomes
        // Null rather than an empty string. LastZ and the message and FiscalPrinters columns get
        // no value.
        rows.push_back({{"RecordNUM", p.record},
                        {"FP", p.fp},
                        {"Marca", p.marca},
                        {"Modelo", p.modelo},
                        {"IP", p.ip.empty() ? json(nullptr) : json(p.ip)},
                        {"Mask", "255.255.255.0"},
                        {"Gateway", "10.0.0.1"},
                        {"Port", "9999"},
                        {"TimeOutCONNECTION", p.timeout_connection},
                        {"TimeOutCOMMAND", p.timeout_command}});
    }
    return {{"name", "FiscalPrinters"}, {"columns", columns}, {"rows", rows}};
}

json companies_table(const SuiteTables& t) {
    json columns = json::array({json{{"name", "CompanyRecordNUM"}, {"type", "long"}}});
    for (const char* f : {"CompanyName", "FiscalID", "CoNa1", "CoNa2", "CoNa3", "CoNa4", "CoNa5"}) {
        columns.push_back(text_column(f, 100));
    }
    json rows = json::array();
    for (const auto& c : t.companies) {
        rows.push_back({{"CompanyRecordNUM", c.record},
                        {"CompanyName", c.name},
                        {"FiscalID", c.fiscal_id},
                        {"CoNa1", "Linea 1 " + c.name}});
    }
    return {{"name", "CompanyNames"}, {"columns", columns}, {"rows", rows}};
}

}  // namespace

json common_tables(const SuiteTables& t) {
    json d = {{"tables", json::array({settings_table(t), computers_table(t), printers_table(t), companies_table(t)})}};
    // An empty password leaves the key out entirely.
    if (!t.password.empty()) d["password"] = t.password;
    return d;
}

}  // namespace tktsrv::mdbwriter
