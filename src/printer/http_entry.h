// What the HTTP module offers the program (POSIX). The HTTP library brings
// TLS, compression and their start-up work with it (some 4 MB resident), so
// it lives in a shared module of its own, loaded only by a process that
// talks to printers over HTTP: the network printers, the served simulator.
// A program on the simulated printers, and the companion, never map it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/printer_control.h"

namespace tktsrv::http_entry {

// Beside the executable; or wherever the dynamic loader finds it.
inline constexpr const char* kModuleFile = "libtktsrv_http.so";

// Printers 1 to 4 of the network driver, with its default options.
using NetPrinterFactory = std::function<std::unique_ptr<PrinterControl>(int index)>;
inline constexpr const char* kNetPrinterFactory = "tktsrv_http_net_printer_factory";
using NetPrinterFactoryEntry = void (*)(NetPrinterFactory* out);

// TKTSRV printer-sim: serves one printer of a simulation folder until
// interrupted; the exit code.
struct PrinterSimArgs {
    std::string address;
    int port = 0;
    std::string dir;
    int printer = 1;
    int close_ms = 0;
    int closure_ms = 0;
};
inline constexpr const char* kServePrinterSim = "tktsrv_http_serve_printer_sim";
using ServePrinterSimEntry = int (*)(const PrinterSimArgs& args);

}  // namespace tktsrv::http_entry
