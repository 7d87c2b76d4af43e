// Loads the HTTP module (printer/http_entry.h) on first use (POSIX).
#pragma once

#include "printer/http_entry.h"

namespace tktsrv {

// The network printers' factory from the module; std::runtime_error naming
// the module and the loader's reason when it cannot be loaded.
http_entry::NetPrinterFactory load_net_printer_factory();
// Runs TKTSRV printer-sim through the module.
int serve_printer_sim(const http_entry::PrinterSimArgs& args);

}  // namespace tktsrv
