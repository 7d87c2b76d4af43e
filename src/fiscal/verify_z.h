// The check that tells the operator a Z closure is due.
#pragma once

#include <iosfwd>
#include <string>

#include "core/app.h"
#include "platform/datetime.h"

namespace tktsrv {

// yyyymmddhhmmss to a moment; an empty part counts as 0 (fields carry over
// like DateSerial), anything but digits raises error 13.
DateTime PARSE_STAMP(const std::string& stamp);

struct VerifyZOutcome {
    enum Kind {
        NoZDue,          // the check ran to the status check and the printer is healthy
        ZDue,            // the message was shown
        PrinterProblem,  // the status check found a problem (text) or could not ask
        NoAnswer,        // a step failed four times
        NoDate,          // the printer's date has no "/" in the short date form
    } kind = NoAnswer;
    std::string text;  // the status problem, Windows-1252
};

// HASAR_VERIFY_Z telling how it ended.
VerifyZOutcome run_verify_z(App& app);

// Checks printer GLOBAL_NET_PRINTER against its anchor file.
void HASAR_VERIFY_Z(App& app);

// `TKTSRV verify-z PRINTER`: connects that printer of the loaded tables, runs
// the check and prints its outcome (UTF-8) on `out`. Exit codes: 0 no Z due,
// 1 Z due, 2 not connected or a bad printer number, 3 the printer reports a
// problem, 4 the printer did not answer, 5 the printer's date is unreadable.
int RUN_VERIFY_Z_COMMAND(App& app, int printer, std::ostream& out);

}  // namespace tktsrv
