// Builds Jet 4 (.mdb) files from a JSON description (see README.md): tables,
// typed columns, rows, field and table properties, a database password.
// The output opens in libmdb and mdbtools; it is a fixture maker, not Access.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace tktsrv::mdbwriter {

// A description the writer cannot turn into a file; the message says where.
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file in memory.
std::vector<std::uint8_t> build(const nlohmann::json& description);

// Builds and writes out_path through a temporary file in the same folder.
void write(const nlohmann::json& description, const std::string& out_path);

// Reads the description from a JSON file first.
void write_from_file(const std::string& description_path, const std::string& out_path);

}  // namespace tktsrv::mdbwriter
