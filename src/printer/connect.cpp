/*
 * Connects the network fiscal printers listed in HFGFiscalPrinters and keeps
 * GLOBAL_CONNECTED_PRINTERS, a string of printer digits, in step with the connections made.
 * HASAR_CONNECT_IFH walks the rows once, pinging and calling Conectar, tracing each failure in
 * full and updating the main window as it goes; TimerRUNONCE_TICK starts it for all printers.
 * RETRY_PRINTER_CONNECTIONS later revisits unconnected rows each kPrinterRetryMs, one row per
 * call, through the round state in printer_retry. Each attempt's outcome goes to printer_result on
 * the status object.
 */
#include "printer/connect.h"

#include <optional>

#include "core/trace.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/notices.h"
#include "printer/status.h"

namespace tktsrv {
namespace {

constexpr const char* kTrying = "Intentando Conectar con la Impresora en la Red";

// LBLMSG with the big font the connection messages use, label and image visible.
void set_big_label(App& app, const std::string& text) {
    // The core's window model and the adapter are each updated to keep them in step; image_visible
    // changes only the model.
    app.window.label = text;
    app.os.window->set_label(text);
    app.window.font_size = 24;
    app.os.window->set_font_size(24);
    app.window.label_visible = true;
    app.os.window->repaint();
    app.window.image_visible = true;
}

void show_report(App& app, const std::string& text) {
    app.window.visible = true;
    app.os.window->set_label(text);  // so that a headless window says the new text
    app.os.window->set_visible(true);
    set_big_label(app, text);
}

void hide_window(App& app) {
    app.window.visible = false;
    app.os.window->set_visible(false);
}

// Why a printer that did not answer the ping is not connected.
std::string ping_reason(const PingResult& ping) {
    return ping.reason.empty() ? "PING sin respuesta" : "PING sin respuesta: " + ping.reason;
}

}  // namespace

std::string without_printer(const std::string& connected, const std::string& number) {
    // An empty number would match everywhere, so the text comes back unchanged.
    if (number.empty())
        return connected;
    std::string out;
    // Every occurrence is removed: without_printer("1324", "3") gives "124".
    for (std::size_t i = 0; i < connected.size();) {
        if (connected.compare(i, number.size(), number) == 0) {
            i += number.size();
        } else {
            out += connected[i++];
        }
    }
    return out;
}

void HASAR_CONNECT_IFH(App& app, const std::string& LOSPRINTERS) {
    auto trace = [&](const std::string& text) { TRACE_LINE(app, text); };
    trace("HASAR_CONNECT_IFH - START");
    trace("WIN VERSION: " + app.g.GLOBAL_WIN_VERSION);
    trace("LOSPRINTERS: " + LOSPRINTERS);
    trace("MACHINE: " + app.g.GLOBAL_MACHINE_NAME);

    std::string summary;
    bool failed = false;
    bool shown = false;
    const bool dev = is_dev_machine(app);
    const Regional& reg = app.regional();
    const Table& table = app.HFGFiscalPrinters;

    for (std::size_t row = 0; row < table.rows(); ++row) {
        const std::string ip = table.cell(row, 4);
        if (ip.empty())
            continue;
        const std::string fp = table.cell(row, 1);
        const std::string mask = table.cell(row, 5);
        const std::string gateway = table.cell(row, 6);
        const std::string port_cell = table.cell(row, 7);
        const std::string tconn_cell = table.cell(row, 8);
        const std::string tcmd_cell = table.cell(row, 9);
        const std::string name = table.cell(row, 25);

        // A cell that is not a number fails this row's connection, not the run;
        // until then the traces show the cell as it stands.
        std::optional<Error> bad_cell;
        // These are the defaults for empty cells: port 80 and 5000 for both time-outs.
        std::int32_t port = 80;
        double tconn = 5000, tcmd = 5000;
        std::string port_text = port_cell, tconn_text = tconn_cell, tcmd_text = tcmd_cell;
        try {
            if (!port_cell.empty())
                port = vb::to_long(port_cell, reg);
            port_text = std::to_string(port);
        } catch (const Error& e) {
            bad_cell = e;
        }
        try {
            if (!tconn_cell.empty())
                tconn = vb::to_double(tconn_cell, reg);
            tconn_text = vb::double_text(tconn, reg);
        } catch (const Error& e) {
            if (!bad_cell)
                bad_cell = e;
        }
        try {
            if (!tcmd_cell.empty())
                tcmd = vb::to_double(tcmd_cell, reg);
            tcmd_text = vb::double_text(tcmd, reg);
        } catch (const Error& e) {
            if (!bad_cell)
                bad_cell = e;
        }

        // The printer's number is the last character of the fp cell, so "FP3" gives "3". A row is
        // kept when that character equals LOSPRINTERS or LOSPRINTERS is "ALL", and an empty fp
        // cell is kept only under "ALL".
        const std::string last = fp.empty() ? std::string() : fp.substr(fp.size() - 1);
        if (LOSPRINTERS != "ALL" && last != LOSPRINTERS)
            continue;

        // shown records that a row was attempted, so the window is hidden at the end on machines
        // that are not development machines.
        shown = true;
        if (dev)
            show_report(app, std::string(kTrying) + "\r" + name);

        trace(std::string(kTrying) + " - " + name);
        trace("PING - PRE");
        trace("ELIP: " + ip);
        PingResult ping = app.os.network->ping(ip);
        trace("PING - POST");
        trace(std::string("ELlResult PING: ") + (ping.ok ? "True" : "False"));

        // A printer that does not answer the ping is reported and skipped without a Conectar.
        // failed makes the summary appear at the end.
        if (!ping.ok) {
            if (!ping.reason.empty())
                trace("PING ERROR: " + ping.reason);
            summary += name + " - SIN Conexion\r";
            failed = true;
            trace("FP: " + fp);
            trace("IP: " + ip);
            trace("ELMASK: " + mask);
            trace("ELGATEWAY: " + gateway);
            trace("ELNetworkPORT: " + port_text);
            trace("ELTimeOutCONNECTION: " + tconn_text);
            trace("ELTimeOutCOMMAND: " + tcmd_text);
            trace(name + " NOT Connected");
            app.status().printer_result(fp, ip, false, ping_reason(ping));
            continue;
        }

        // The summary lines end in a bare CR, which the Windows label shows as a line break.
        summary += name + " - OK\r";
        set_big_label(app, "Intentando Conectar con la Impresora " + name + " en la Red");

        std::optional<int> number;
        try {
            // An empty fp cell means printer 1. Otherwise the last character must convert; a
            // non-digit throws before number is set, so no Desconectar follows.
            number = fp.empty() ? 1 : vb::to_integer(last, reg);
            const std::string number_text = std::to_string(*number);
            // The membership test is a substring search on the digit string: with "13" connected,
            // 1 and 3 both count. An already connected printer only gets a status check, even when
            // its cells were bad.
            if (app.g.GLOBAL_CONNECTED_PRINTERS.find(number_text) != std::string::npos) {
                app.status().printer_result(fp, ip, true, "");
                HASAR_STATUS_IFH(app);
                continue;
            }
            // The first bad cell fails the row here, through the catch below, only after the ping
            // has succeeded.
            if (bad_cell)
                throw *bad_cell;
            trace("EL_NET_PRINTER: " + number_text);
            trace("Conectar - PRE");
            app.HASARNG(*number).Conectar(ip, port, tconn, tcmd);
            trace("Conectar - POST");
            trace(name + " Connected!!!");
            // The digit is appended only after Conectar has returned without throwing.
            app.g.GLOBAL_CONNECTED_PRINTERS += number_text;
            app.status().printer_result(fp, ip, true, "");
            TRACE_PRINTER_NOTICES(app);
            HASAR_STATUS_IFH(app);
        } catch (const std::exception& e) {
            const std::string n = std::to_string(error_number(e));
            const std::string description = error_description(e);
            trace("ERROR START");
            trace("ELNETWORKPRINTER: " + name);
            trace("Error = " + n + " - " + description);
            trace("FP: " + fp);
            trace("ERROR #: " + n);
            trace("ERROR DESCRIPTION: " + description);
            trace("IP: " + ip);
            trace("ELMASK: " + mask);
            trace("ELGATEWAY: " + gateway);
            trace("ELNetworkPORT: " + port_text);
            trace("ELTimeOutCONNECTION: " + tconn_text);
            trace("ELTimeOutCOMMAND: " + tcmd_text);
            trace("ERROR - END");
            app.status().printer_result(fp, ip, false, "Error = " + n + " - " + description);
            // After a failed attempt the printer is disconnected and its digit removed, so a later
            // run or retry tries it again.
            if (number) {
                // A printer that never connected may refuse this too; the run goes on.
                try {
                    app.HASARNG(*number).Desconectar();
                } catch (const std::exception&) {
                }
                app.g.GLOBAL_CONNECTED_PRINTERS =
                    without_printer(app.g.GLOBAL_CONNECTED_PRINTERS, std::to_string(*number));
            }
        }
    }

    // The summary stays up during wait_dispatching(5), and then the window is hidden.
    if (failed) {
        if (dev)
            show_report(app, summary);
        trace(summary);
        app.loop.wait_dispatching(5);
        hide_window(app);
    }
    if (shown && !dev)
        hide_window(app);
    trace("HASAR_CONNECT_IFH - END");
}

// Drains the pending notices of printers 1 to 4 into the trace. Printers whose object is not a
// PrinterNotices are skipped.
void TRACE_PRINTER_NOTICES(App& app) {
    for (int n = 1; n <= 4; ++n) {
        if (!app.has_printer(n))
            continue;
        auto* net = dynamic_cast<PrinterNotices*>(&app.HASARNG(n));
        if (!net)
            continue;
        for (const std::string& text : net->take_notices()) TRACE_LINE(app, text);
    }
}

namespace {

// One retry of the printer of `row`: ping, Conectar, no window.
void retry_row(App& app, std::size_t row, int number) {
    const Table& table = app.HFGFiscalPrinters;
    const Regional& reg = app.regional();
    const std::string ip = table.cell(row, 4);
    const std::string name = table.cell(row, 25);
    const std::string number_text = std::to_string(number);
    std::int32_t port = 80;
    double tconn = 5000, tcmd = 5000;
    // once traces a printer's failure only while its digit is missing from failure_traced, so a
    // printer failing round after round is traced the first time only. A success removes the digit
    // again.
    auto once = [&](const std::string& why) {
        if (app.printer_retry.failure_traced.find(number_text) != std::string::npos)
            return;
        app.printer_retry.failure_traced += number_text;
        TRACE_LINE(app, "REINTENTO DE CONEXION: " + name + " NOT Connected (" + why +
                            "); se reintenta cada 30 segundos");
    };
    // The cells are parsed with the same defaults as at start-up, but a bad cell here ends the
    // attempt before any ping.
    try {
        if (!table.cell(row, 7).empty())
            port = vb::to_long(table.cell(row, 7), reg);
        if (!table.cell(row, 8).empty())
            tconn = vb::to_double(table.cell(row, 8), reg);
        if (!table.cell(row, 9).empty())
            tcmd = vb::to_double(table.cell(row, 9), reg);
    } catch (const std::exception& e) {
        once(error_description(e));
        return;
    }
    PingResult ping = app.os.network->ping(ip);
    if (!ping.ok) {
        app.status().printer_result(number_text, ip, false, ping_reason(ping));
        once("PING sin respuesta");
        return;
    }
    try {
        // A failed Conectar is followed by Desconectar, whose own failure is ignored, before the
        // failure is traced and reported.
        app.HASARNG(number).Conectar(ip, port, tconn, tcmd);
    } catch (const std::exception& e) {
        const std::string failure =
            "Error = " + std::to_string(error_number(e)) + " - " + error_description(e);
        try {
            app.HASARNG(number).Desconectar();
        } catch (const std::exception&) {
        }
        once(failure);
        app.status().printer_result(number_text, ip, false, failure);
        return;
    }
    app.g.GLOBAL_CONNECTED_PRINTERS += number_text;
    app.status().printer_result(number_text, ip, true, "");
    app.printer_retry.failure_traced =
        without_printer(app.printer_retry.failure_traced, number_text);
    TRACE_LINE(app, "REINTENTO DE CONEXION: " + name + " Connected!!!");
    TRACE_PRINTER_NOTICES(app);
    // What the status check would show, without stopping the cycle to show it.
    const int current = app.g.GLOBAL_NET_PRINTER;
    // read_printer_status reads the printer chosen by GLOBAL_NET_PRINTER, so it points at this
    // printer for the call and is set back afterwards. Only a Problem finding is traced.
    app.g.GLOBAL_NET_PRINTER = number;
    StatusFinding found = read_printer_status(app);
    app.g.GLOBAL_NET_PRINTER = current;
    if (found.kind == StatusFinding::Problem)
        TRACE_LINE(app, "ESTADO " + name + ": " + found.text);
}

// The printer number of a row that can be retried now, if any.
std::optional<int> retry_candidate(App& app, std::size_t row) {
    const Table& table = app.HFGFiscalPrinters;
    // A row without an IP is never retried.
    if (table.cell(row, 4).empty())
        return std::nullopt;
    const std::string fp = table.cell(row, 1);
    // An empty fp cell yields printer 1 straight away.
    if (fp.empty())
        return 1;
    const char last = fp.back();
    // Example: "FP7" or "FPX" gives no retryable number, and "FP2" gives 2 unless "2" is already
    // in GLOBAL_CONNECTED_PRINTERS.
    if (last < '1' || last > '4')
        return std::nullopt;  // no control: the start-up traced it
    int number = last - '0';
    if (app.g.GLOBAL_CONNECTED_PRINTERS.find(std::to_string(number)) != std::string::npos)
        return std::nullopt;
    return number;
}

}  // namespace

void RETRY_PRINTER_CONNECTIONS(App& app) {
    TRACE_PRINTER_NOTICES(app);
    PrinterRetryState& st = app.printer_retry;
    // busy turns away any call that arrives while a retry_row is still running.
    if (!app.settings.connect_net_printer || st.busy)
        return;
    const std::int64_t now = app.clock().monotonic_ms();
    if (!st.in_round) {
        // The first call only schedules, so the first round begins kPrinterRetryMs after it.
        if (st.next_round_ms < 0)
            st.next_round_ms = now + kPrinterRetryMs;
        if (now < st.next_round_ms)
            return;
        st.in_round = true;
        st.next_row = 0;
        st.next_round_ms =
            now + kPrinterRetryMs;  // rounds start every 30 s, however long one takes
    }
    const Table& table = app.HFGFiscalPrinters;
    // Each call retries at most one row and returns, resuming at next_row next time. Example: with
    // candidates at rows 1 and 3 of 4, the first call retries row 1, the second row 3, and the
    // third ends the round.
    for (; st.next_row < table.rows(); ++st.next_row) {
        std::optional<int> number = retry_candidate(app, st.next_row);
        if (!number)
            continue;
        // next_row moves past the row before the attempt, so the row is not retried again this
        // round even if retry_row throws.
        const std::size_t row = st.next_row++;
        st.busy = true;
        try {
            retry_row(app, row, *number);
        } catch (...) {
            st.busy = false;
            throw;
        }
        st.busy = false;
        return;
    }
    st.in_round = false;
}

void TimerRUNONCE_TICK(App& app) {
    Timer& timer = app.TimerRUNONCE;
    // Disabling the timer and zeroing its interval first makes it fire once. The tag is read and
    // cleared, so a later tick without a new tag does nothing.
    timer.set_enabled(false);
    timer.set_interval(0);
    std::string tag = timer.tag();
    timer.set_tag("");
    if (tag == "NETWORKPRINTER" && app.settings.connect_net_printer)
        HASAR_CONNECT_IFH(app, "ALL");
}

}  // namespace tktsrv
