// Bringing the network fiscal printers on line.
#pragma once

#include <string>

#include "core/app.h"

namespace tktsrv {

// Pings and connects the rows of HFGFiscalPrinters that LOSPRINTERS selects
// ("ALL" or one printer number). Errors of a row's connection are traced and
// the run goes on; others (a table without its columns) go to the caller.
void HASAR_CONNECT_IFH(App& app, const std::string& LOSPRINTERS);

// The one-shot timer: disarms itself and connects every printer when its tag
// asked for it.
void TimerRUNONCE_TICK(App& app);

// The connected-printers text without any occurrence of `number`, the other
// characters in their order.
std::string without_printer(const std::string& connected, const std::string& number);

}  // namespace tktsrv
