/*
 * Reads printer GLOBAL_NET_PRINTER's flags and turns the first raised one into an operator text,
 * then either marks the healthy label cell or shows that text. read_printer_status asks the
 * mechanism flags first and asks the fiscal flags only when no mechanism flag is raised,
 * publishing the flags to the status view after each query. run_status_check and HASAR_STATUS_IFH
 * build on that finding. HASARNG_STOP disconnects the same printer, drops it from the connected
 * list and reports the stop.
 */
#include "printer/status.h"

#include <utility>

#include "core/labels.h"
#include "core/operator_message.h"
#include "printer/connect.h"

namespace tktsrv {
namespace {

// Positions (from 1) in the order they are tested, with their texts.
constexpr std::pair<int, const char*> kMechanism[] = {
    {6, "Tampa Aberta"},       {4, "Falta Papel Jornal"}, {5, "Falta Papel Comprov."},
    {1, "Impressora Ocupada"}, {3, "Impressora Offline"}, {8, "Estado ou Logico"},
    {2, "Erro Impressora"},
};

constexpr std::pair<int, const char*> kFiscalTrue[] = {
    {12, "Doc. Aberto"},
    {11, "Doc. Fiscal Aberto"},
    {7, "Erro Aritmetico"},
    {13, "Erro de Execu\xE7\xE3o"},
    {6, "Erro de Estado"},
    {4, "Erro Geral"},
    {3, "Erro Mem. Auditoria"},
    {1, "Erro Mem. Fiscal"},
    {2, "Erro Mem. Trabalho'790"},
    {5, "Erro de Parametro"},
    {9, "Mem. Fiscal Quase Cheia"},
};

}  // namespace

StatusFinding read_printer_status(App& app) {
    try {
        PrinterControl& printer = app.HASARNG(app.g.GLOBAL_NET_PRINTER);
        PrinterFlags mechanism = printer.ConsultarEstadoImpresora();
        app.status().printer_status(app.g.GLOBAL_NET_PRINTER, mechanism, nullptr);
        for (const auto& [pos, text] : kMechanism) {
            // Table positions count from 1, so {6, "Tampa Aberta"} tests mechanism[5]; the first
            // raised flag in table order wins, so a printer with its lid open and out of paper
            // reports only the lid.
            if (mechanism[static_cast<std::size_t>(pos - 1)])
                return {StatusFinding::Problem, text};
        }
        // Reached only when no mechanism flag is raised, so a mechanism problem is reported
        // without ever asking for the fiscal flags.
        FiscalFlags fiscal = printer.ConsultarEstadoFiscal();
        // Published a second time, now with the fiscal flags; the earlier call with nullptr keeps
        // the mechanism flags published even when this query throws.
        app.status().printer_status(app.g.GLOBAL_NET_PRINTER, mechanism, &fiscal);
        for (const auto& [pos, text] : kFiscalTrue) {
            if (fiscal[static_cast<std::size_t>(pos - 1)])
                return {StatusFinding::Problem, text};
        }
        // Unlike the table entries, index 9 is a problem when it is clear; it and index 7 are
        // tested only after no table flag is raised.
        if (!fiscal[9])
            return {StatusFinding::Problem, "Mem. Fiscal Inicializada"};
        if (fiscal[7])
            return {StatusFinding::Problem, "Mem. Fiscal Cheia"};
        return {StatusFinding::Healthy, {}};
    } catch (const std::exception&) {
        // Any std::exception from either query or the publishing becomes NoAnswer with no text.
        return {StatusFinding::NoAnswer, {}};
    }
}

StatusFinding run_status_check(App& app) {
    StatusFinding found = read_printer_status(app);
    if (found.kind == StatusFinding::NoAnswer)
        return found;
    try {
        if (found.kind == StatusFinding::Healthy) {
            labels::set(app, labels::kPrinterHealthy, "OK");
            return found;
        }
        // A throw while showing the message also turns the result into NoAnswer, so callers never
        // see Problem for a message that failed to show.
        SHOW_OPERATOR_MESSAGE(app, found.text);
    } catch (const std::exception&) {
        return {StatusFinding::NoAnswer, {}};
    }
    return found;
}

void HASAR_STATUS_IFH(App& app) {
    run_status_check(app);
}

void HASARNG_STOP(App& app) {
    // The wait comes before Desconectar; the printer is removed from GLOBAL_CONNECTED_PRINTERS
    // only after Desconectar returns, so a throwing disconnect leaves it listed as connected.
    app.loop.wait_dispatching(10);
    app.HASARNG(app.g.GLOBAL_NET_PRINTER).Desconectar();
    app.g.GLOBAL_CONNECTED_PRINTERS =
        without_printer(app.g.GLOBAL_CONNECTED_PRINTERS, std::to_string(app.g.GLOBAL_NET_PRINTER));
    app.status().printer_result(std::to_string(app.g.GLOBAL_NET_PRINTER), "", false,
                                "HASARNG_STOP");
}

}  // namespace tktsrv
