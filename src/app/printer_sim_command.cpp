// TKTSRV printer-sim: a simulated printer served over HTTP, for trying the
// network driver (and the suite) without a printer on the network.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "app/cli.h"
#include "app/http_module.h"

namespace tktsrv {

namespace {

// Filled by the command-line parser, then read by the action after parsing; shared with the
// callback through a shared_ptr.
struct PrinterSimOptions {
    std::string listen;
    std::string dir;
    int printer = 1;
    // A printer takes its time to print a ticket's end and a day's report.
    int close_ms = 1500;
    int closure_ms = 8000;
};

// "ADDRESS:PORT" split at its last colon.
std::pair<std::string, int> parse_listen(const std::string& text) {
    // Split at the last colon so the address may itself hold colons, e.g. "::1:8080" gives address
    // "::1" and port 8080. `colon > 0` rejects an empty address such as ":8080".
    auto colon = text.rfind(':');
    int port = -1;
    if (colon != std::string::npos && colon > 0) {
        try {
            std::size_t used = 0;
            port = std::stoi(text.substr(colon + 1), &used);
            // std::stoi stops at the first character that is not part of a number, so text left
            // over means a bad port, e.g. "80x" uses 2 of 3 characters and becomes -1.
            if (used != text.size() - colon - 1)
                port = -1;
        } catch (const std::exception&) {
            port = -1;
        }
    }
    // Port 0 passes this check.
    if (port < 0 || port > 65535) {
        throw std::invalid_argument("--listen " + text +
                                    ": expected ADDRESS:PORT, as 127.0.0.1:8080");
    }
    return {text.substr(0, colon), port};
}

int run_printer_sim(const PrinterSimOptions& o) {
    auto [address, port] = parse_listen(o.listen);
    // Only runtime_error from the module, such as a failed load, becomes a message and exit code
    // 1; parse_listen's invalid_argument is thrown outside this try.
    try {
        return serve_printer_sim({address, port, o.dir, o.printer, o.close_ms, o.closure_ms});
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "TKTSRV printer-sim: %s\n", e.what());
        return 1;
    }
}

}  // namespace

void add_printer_sim_command(CliContext& ctx) {
    // Shared so the options outlive this function: the parser writes into its fields, and the
    // stored action reads them later.
    auto o = std::make_shared<PrinterSimOptions>();
    auto* sub = ctx.cli.add_subcommand(
        "printer-sim",
        "Serves a simulated fiscal printer over HTTP (POST /fiscal.json), with its journal,\n"
        "fault file and paper roll in DIR; runs until interrupted");
    sub->add_option("--listen", o->listen, "Address and port to answer at (e.g. 127.0.0.1:8080)")
        ->type_name("ADDRESS:PORT")
        ->required();
    sub->add_option("--printer", o->printer, "Which printer of DIR to serve, 1 to 4 (default 1)")
        ->check(CLI::Range(1, 4));
    sub->add_option("--close-ms", o->close_ms,
                    "Milliseconds a document close or cancel takes to print (default 1500)")
        ->check(CLI::Range(0, 600000));
    sub->add_option("--closure-ms", o->closure_ms,
                    "Milliseconds an X or Z report takes to print (default 8000)")
        ->check(CLI::Range(0, 600000));
    sub->add_option("DIR", o->dir, "Simulation folder (created when missing)")->required();
    // The callback does not run the simulator; it stores the action in `ctx`, which is captured by
    // reference and so must outlive the parser.
    sub->callback([&ctx, o] { ctx.action = [o] { return run_printer_sim(*o); }; });
}

}  // namespace tktsrv
