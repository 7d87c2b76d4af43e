// Bringing the network fiscal printers on line.
#pragma once

#include <string>

#include "core/app.h"

namespace tktsrv {

// Pings and connects the rows of HFGFiscalPrinters that LOSPRINTERS selects
// ("ALL" or one printer number). Errors of a row's connection are traced and
// the run goes on; others (a table without its columns) go to the caller.
void HASAR_CONNECT_IFH(App& app, const std::string& LOSPRINTERS);

// Called from every tick of the command-file cycle; returns at once unless a
// retry is due. Printers of HFGFiscalPrinters that are not connected are
// tried again, every 30 seconds, one printer per tick (so a tick waits for one
// ping and one Conectar at most): quietly (a failed retry is traced once per
// printer, never shown), traced when one connects. Also writes to the trace
// what the printer drivers met and left alone.
void RETRY_PRINTER_CONNECTIONS(App& app);
inline constexpr std::int64_t kPrinterRetryMs = 30'000;

// Traces the notices the network drivers gathered (unknown status names).
void TRACE_PRINTER_NOTICES(App& app);

// The one-shot timer: disarms itself and connects every printer when its tag
// asked for it.
void TimerRUNONCE_TICK(App& app);

// The connected-printers text without any occurrence of `number`, the other
// characters in their order.
std::string without_printer(const std::string& connected, const std::string& number);

}  // namespace tktsrv
