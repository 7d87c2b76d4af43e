/*
 * Decides whether a Z closure is due on printer GLOBAL_NET_PRINTER by comparing the day held in
 * its anchor file with the printer's own date, and runs the status check when none is due.
 * run_verify_z takes the moment from network time and reads the anchor file named after the
 * machine and the printer number. On a day with no documents yet it rewrites that file instead. It
 * then asks the printer for its date and time. The anchor phase and the printer phase each get
 * four attempts. RUN_VERIFY_Z_COMMAND connects one printer, runs the check and turns the outcome
 * into text and an exit code.
 */
#include "fiscal/verify_z.h"

#include <ostream>

#include "core/labels.h"
#include "core/operator_message.h"
#include "core/trace.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/connect.h"
#include "printer/status.h"

namespace tktsrv {
namespace {

// A failing attempt is retried while retries + 1 stays within this, so attempts 0 to 3 run before
// NoAnswer.
constexpr int kMaxRetries = 3;  // four attempts in all

// Reads len characters from from as a decimal number; a part cut short by the end of the stamp
// uses what is there, so "2024031" gives day 1 and 0 for the hours.
int stamp_part(const std::string& stamp, std::size_t from, std::size_t len) {
    if (from >= stamp.size())
        return 0;
    // substr clamps len to the characters left, so a short stamp never reads past its end.
    std::string part = stamp.substr(from, len);
    int v = 0;
    for (char c : part) {
        if (c < '0' || c > '9')
            throw Error(err::kTypeMismatch, "Type mismatch");
        v = v * 10 + (c - '0');
    }
    return v;
}

// The stamp of the anchor record: its first field, quotes taken off.
std::string read_anchor(App& app, const std::string& path) {
    // An empty file gives an empty stamp, which run_verify_z replaces with the current moment.
    auto reader = app.files().open_lines(path);
    std::string line;
    if (!reader->next(line))
        return {};
    std::string_view v = vb::trim(line);
    // A quoted first field runs to the next quote, or to the end of the line when none follows; an
    // unquoted one runs to the first comma and is trimmed.
    if (!v.empty() && v.front() == '"') {
        v.remove_prefix(1);
        return std::string(v.substr(0, v.find('"')));
    }
    return std::string(vb::trim(v.substr(0, v.find(','))));
}

VerifyZOutcome status_outcome(App& app) {
    // The kPrinterHealthy label is emptied before the status check runs.
    labels::set(app, labels::kPrinterHealthy, "");
    StatusFinding found = run_status_check(app);
    if (found.kind == StatusFinding::Healthy)
        return {VerifyZOutcome::NoZDue, {}};
    return {VerifyZOutcome::PrinterProblem, found.text};
}

}  // namespace

DateTime PARSE_STAMP(const std::string& stamp) {
    return DateTime::from_civil(stamp_part(stamp, 0, 4), stamp_part(stamp, 4, 2),
                                stamp_part(stamp, 6, 2), stamp_part(stamp, 8, 2),
                                stamp_part(stamp, 10, 2), stamp_part(stamp, 12, 2));
}

VerifyZOutcome run_verify_z(App& app) {
    // The network time is read before the stamps are set, so candidate is the current moment in
    // the stamp form that PARSE_STAMP reads.
    app.g.GLOBAL_NOW = GET_NETWORK_TIME(app, app.g.GLOBAL_SERVER_NAME);
    SET_TIME_STAMPS(app, app.g.GLOBAL_NOW);
    const std::string candidate = app.g.GLOBAL_STAMP;

    DateTime anchor;
    // Any raise in this block costs an attempt: building the path, the document query, writing or
    // reading the anchor, or a non-digit anchor rejected by PARSE_STAMP.
    for (int retries = 0;; ++retries) {
        try {
            std::string path = join(labels::files_folder(app),
                                    app.g.GLOBAL_MACHINE_NAME + " " +
                                        std::to_string(app.g.GLOBAL_NET_PRINTER) + ".anc");
            std::int32_t issued =
                app.HASARNG(app.g.GLOBAL_NET_PRINTER).ConsultarDocumentosEmitidos(0);
            if (issued == 0) {
                // The fiscal day has not begun: the anchor follows the clock.
                app.files().write(path, Record().text(candidate).line());
                return status_outcome(app);
            }
            std::string stamp = candidate;
            try {
                // A read failure only clears the stamp and costs no attempt.
                if (app.files().present(path))
                    stamp = read_anchor(app, path);
            } catch (const std::exception&) {
                stamp.clear();
            }
            // An empty or unreadable anchor is no anchor: the current moment
            // stands in, not a date in year 0 that would say a Z is due.
            if (vb::trim(stamp).empty())
                stamp = candidate;
            anchor = PARSE_STAMP(stamp);
            break;
        } catch (const std::exception&) {
            if (retries + 1 > kMaxRetries)
                return {VerifyZOutcome::NoAnswer, {}};
        }
    }

    // The anchor is fixed by now; only the printer query and the date arithmetic are retried here.
    for (int retries = 0;; ++retries) {
        try {
            PrinterDateTime on_printer = app.HASARNG(app.g.GLOBAL_NET_PRINTER).ConsultarFechaHora();
            DateTime printer_date = on_printer.date.date_part();
            // A date without '/' ends the check at once as NoDate, with no retry.
            if (vb::short_date_text(printer_date, app.regional()).find('/') == std::string::npos) {
                return {VerifyZOutcome::NoDate, {}};
            }
            DateTime printer_moment = printer_date.plus_seconds(on_printer.time.seconds_of_day());
            // offset is how far the network clock is ahead of the printer: network 10:00 and
            // printer 09:55 give 300 seconds.
            std::int64_t offset = app.g.GLOBAL_NOW.seconds() - printer_moment.seconds();
            // The anchor's midnight is moved by that offset before its day is taken, so that it is
            // counted in the same frame as the printer's date.
            DateTime anchor_day = anchor.date_part().plus_seconds(offset);
            std::int64_t days = anchor_day.day_number() - printer_date.day_number();
            // An anchor day earlier than the printer's date, such as yesterday giving -1, means
            // the day was never closed.
            if (days < 0) {
                SHOW_OPERATOR_MESSAGE(app, "Hay Que Hacer el Cierre 'Z'");
                return {VerifyZOutcome::ZDue, {}};
            }
            return status_outcome(app);
        } catch (const std::exception&) {
            if (retries + 1 > kMaxRetries)
                return {VerifyZOutcome::NoAnswer, {}};
        }
    }
}

void HASAR_VERIFY_Z(App& app) {
    // The outcome is dropped; only the side effects of the check remain.
    run_verify_z(app);
}

int RUN_VERIFY_Z_COMMAND(App& app, int printer, std::ostream& out) {
    if (printer < 1 || printer > 4) {
        out << "verify-z: the printer number must be 1 to 4\n";
        return 2;
    }
    // Set before connecting, because run_verify_z reads the printer from this global.
    app.g.GLOBAL_NET_PRINTER = printer;
    HASAR_CONNECT_IFH(app, std::to_string(printer));
    // The test looks for the number's text anywhere in GLOBAL_CONNECTED_PRINTERS.
    if (app.g.GLOBAL_CONNECTED_PRINTERS.find(std::to_string(printer)) == std::string::npos) {
        out << "verify-z: printer " << printer
            << " is not connected (no row of FiscalPrinters for it, no answer to the ping, or "
               "Conectar failed; "
               "the trace file says which)\n";
        return 2;
    }
    VerifyZOutcome r = run_verify_z(app);
    switch (r.kind) {
        case VerifyZOutcome::NoZDue:
            out << "Printer " << printer << ": no Z closure due; status OK\n";
            return 0;
        case VerifyZOutcome::ZDue:
            out << "Printer " << printer << ": Hay Que Hacer el Cierre 'Z'\n";
            return 1;
        case VerifyZOutcome::PrinterProblem:
            out << "Printer " << printer << ": no Z closure due, but the printer reports: "
                << (r.text.empty() ? std::string("no answer to the status queries")
                                   : cp1252::to_utf8(r.text, cp1252::Undefined::kReplace))
                << "\n";
            return 3;
        case VerifyZOutcome::NoAnswer:
            out << "Printer " << printer << ": did not answer the check after four attempts\n";
            return 4;
        case VerifyZOutcome::NoDate:
            out << "Printer " << printer << ": its date cannot be read in the short date form\n";
            return 5;
    }
    // Reached only for a kind outside the listed values.
    return 4;
}

}  // namespace tktsrv
