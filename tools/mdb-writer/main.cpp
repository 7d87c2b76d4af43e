// tktsrv-mdb-writer: builds a Jet 4 .mdb file from a JSON description.
#include <CLI/CLI.hpp>
#include <iostream>

#include "mdbwriter.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Builds a Jet 4 (.mdb) database from a JSON description of its tables, rows, "
        "field properties and password. See tools/mdb-writer/README.md."};
    std::string description, output;
    // CLI11 rejects a description path that names no existing file before any JSON is read.
    app.add_option("DESCRIPTION.json", description, "JSON description of the database")
        ->required()
        ->check(CLI::ExistingFile);
    app.add_option("OUT.mdb", output, "the .mdb file to create (replaced when present)")
        ->required();
    // On a parse error or a help request, CLI11_PARSE returns from main with the parser's exit
    // code.
    CLI11_PARSE(app, argc, argv);
    try {
        tktsrv::mdbwriter::write_from_file(description, output);
    } catch (const std::exception& e) {
        // Every exception, whether a bad description or an I/O failure, ends the run with status 1
        // and one message line.
        std::cerr << "tktsrv-mdb-writer: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
