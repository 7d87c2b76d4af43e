// The HTTP module's entry points (see http_entry.h); built into the module only.
#include "printer/http_entry.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "platform/posix/posix_clock.h"
#include "printer/net/net_printer.h"
#include "printer/sim/sim_server.h"

using namespace tktsrv;

// Exported under the name kNetPrinterFactory so the loader can find it by name. Fills the caller's
// std::function with the factory that make_net_printer_factory returns when no options are passed.
extern "C" __attribute__((visibility("default"))) void tktsrv_http_net_printer_factory(
    http_entry::NetPrinterFactory* out) {
    *out = make_net_printer_factory();
}

extern "C" __attribute__((visibility("default"))) int tktsrv_http_serve_printer_sim(
    const http_entry::PrinterSimArgs& args) {
    PosixClock clock;
    // Made absolute so the start-up line names the full folder.
    std::filesystem::path dir = std::filesystem::absolute(args.dir);
    SimServer server(dir, args.printer, clock, std::cerr);
    server.set_print_delays(std::chrono::milliseconds(args.close_ms),
                            std::chrono::milliseconds(args.closure_ms));
    int port = 0;
    try {
        // If bind throws, the message goes to stderr and the exit code is 1. On success, the port
        // printed below is the one bind returns, not args.port.
        port = server.bind(args.address, args.port);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "TKTSRV printer-sim: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "TKTSRV printer-sim: printer %d of %s at http://%s:%d/fiscal.json\n",
                 args.printer, dir.string().c_str(), args.address.c_str(), port);
    // Blocks until the clock reports an interruption, then the exit code is 0.
    server.serve([&clock] { return clock.interrupted(); });
    return 0;
}
