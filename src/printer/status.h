// The printer's status check after a connection, and the stop of a connection.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"

namespace tktsrv {

// What the status check found on printer GLOBAL_NET_PRINTER.
struct StatusFinding {
    enum Kind { Healthy, Problem, NoAnswer } kind = NoAnswer;
    std::string text;  // the operator's text of a problem
};

// Reads the flags and names the first problem, without showing anything.
// Never raises (EndProgram aside): a printer that cannot be asked is NoAnswer.
StatusFinding read_printer_status(App& app);

// HASAR_STATUS_IFH telling what it found.
StatusFinding run_status_check(App& app);

// Shows the first problem for 5 seconds, or marks HFGLabels' healthy cell "OK".
// Ends quietly on any error.
void HASAR_STATUS_IFH(App& app);

// After 10 seconds, disconnects printer GLOBAL_NET_PRINTER and forgets it
// as connected. Errors go to the caller.
void HASARNG_STOP(App& app);

}  // namespace tktsrv
