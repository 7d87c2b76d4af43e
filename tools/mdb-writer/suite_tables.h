// Descriptions of the suite's CommonTables database for the writer: the four
// tables TKTSRV loads, with their full field lists. The demo site, the tests
// and the benchmarks build their databases from these.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tktsrv::mdbwriter {

struct SuiteComputer {
    std::string name;
    std::map<std::string, nlohmann::json> fields;  // any other Computers field by name
};

struct SuitePrinter {
    int record = 1;
    std::string fp = "IFH1";  // its last character is the printer number
    std::string marca = "HASAR", modelo = "P441", ip = "127.0.0.1";
    nlohmann::json timeout_connection = nullptr, timeout_command = nullptr;
};

struct SuiteCompany {
    int record = 1;
    std::string name, fiscal_id;
};

struct SuiteTables {
    std::string password;
    // Configuraciones: field i holds settings[i]; missing ones are Null. The
    // table has at least 81 fields.
    std::map<int, std::string> settings;
    std::vector<SuiteComputer> computers;
    std::vector<SuitePrinter> printers;
    std::vector<SuiteCompany> companies;
};

// The 37 fields of Computers in their order.
const std::vector<std::string>& computer_fields();

nlohmann::json common_tables(const SuiteTables& tables);

}  // namespace tktsrv::mdbwriter
