#include "fiscal/interpreter.h"

#include <array>

#include "core/operator_message.h"
#include "core/trace.h"
#include "fiscal/closures.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

// Texts are Windows-1252, like every file of the suite.
constexpr std::string_view kOpenedTicket = "(abrir) Tique Cons. Final Nro.  = [";
constexpr std::string_view kClosedTicket = "(cerrar) Tique Cons. Final Nro. = [";
constexpr std::string_view kClosedDebitNote =
    "(cerrar) Tique Nota de D\xE9"
    "bito 'A' Nro. = [";
constexpr std::string_view kPagesAccented = "P\xE1ginas = [";

struct Keyword {
    std::string_view text;
    int base;
};
constexpr std::array<Keyword, 15> kKeywords = {{
    {"respabrir", 1},
    {"ImprimirItem", 10},
    {"ImprimirAjuste1", 30},
    {"ImprimirAjuste2", 40},
    {"ImprimirAjuste3", 50},
    {"CargarDatosCliente", 60},
    {"Cancelar", 70},
    {"ImprimirPago", 80},
    {"CerrarJornadaFiscalZ", 90},
    {"CerrarJornadaFiscalX", 95},
    {"Revert", 100},
    {"reviewer", 140},
    {"Generico", 150},
    {"Generic2", 155},
    {"CloseDoc", 0},
}};

constexpr std::int32_t kConsumerTicket = 83;
constexpr std::int32_t kCustomerTicket = 81;
constexpr std::int32_t kDebitNoteA = 112;
constexpr std::int32_t kDebitNote = 110;
constexpr std::int32_t kNonFiscal = 910;

class Interpreter {
public:
    Interpreter(App& app, std::unique_ptr<LineReader>& file, InterpreterListener* listener,
                DocumentProgress* progress)
        : app_(app), file_(file), listener_(listener), progress_(progress), f_(app.cycle.fields) {}

    RunOutcome run() {
        run_lines();
        // A file that ends inside its document (cut short, half written)
        // leaves a sale without a ticket: it is reported like an error.
        if (progress_ && owns_document_ && !outcome_.failed) {
            outcome_.failed = true;
            outcome_.description = "DOCUMENTO SIN CERRAR AL FIN DEL ARCHIVO";
            trace(outcome_.description);
        }
        return outcome_;
    }

private:
    void run_lines() {
        try {
            std::string line;
            while (file_ && file_->next(line)) {
                ++line_number_;
                outcome_.last_line = line;
                outcome_.line_number = line_number_;
                int base = keyword_base(line);
                if (base >= 0) {
                    if (base > 0)
                        counter_ = base;
                    if (listener_)
                        listener_->on_line(line_number_, line, counter_, true);
                    if (base == 0) {
                        close_doc();
                        return;
                    }
                    continue;
                }
                ++counter_;
                if (listener_)
                    listener_->on_line(line_number_, line, counter_, false);
                if (field(line))
                    return;
            }
        } catch (const EndProgram&) {
            throw;
        } catch (const std::exception& e) {
            handle(e);
        }
    }

    // Stores the field of the line or runs the action it triggers; true when
    // the document is done.
    bool field(const std::string& line) {
        switch (counter_) {
            case 2:
                open_consumer_ticket(line);
                return false;
            case 11:
                f_.item_description = line;
                return false;
            case 12:
                f_.item_quantity = line;
                return false;
            case 13:
                f_.item_price = line;
                return false;
            case 15:
                f_.item_tax = line;
                return false;
            case 22:
                f_.item_code = line;
                return false;
            case 24:
                sale_line();
                return false;
            case 31:
            case 41:
            case 51:
                f_.adjust_description[kind(counter_)] = line;
                return false;
            case 32:
            case 42:
            case 52:
                f_.adjust_amount[kind(counter_)] = line;
                return false;
            case 36:
            case 46:
            case 56:
                adjustment(kind(counter_));
                return false;
            case 61:
            case 101:
            case 141:
            case 151:
                select_printer(line);
                return false;
            case 63:
                f_.customer_name = line;
                return false;
            case 64:
                f_.customer_document = line;
                return false;
            case 67:
                customer_and_open(line);
                return false;
            case 71:
                cancel(line);
                return true;
            case 82:
                f_.payment_amount = line;
                return false;
            case 88:
                pay_and_close();
                return true;
            case 91:
                closure(line, 90);
                return true;
            case 96:
                closure(line, 88);
                return true;
            case 103:
                f_.revert_name = line;
                return false;
            case 104:
                f_.revert_document = line;
                return false;
            case 107:
                f_.revert_address = line;
                return false;
            case 110:
                f_.revert_letter = line;
                return false;
            case 112:
                f_.revert_tax = line;
                return false;
            case 123:
                f_.revert_amount = line;
                return false;
            case 129:
                reversal();
                return true;
            case 153:
                open_non_fiscal();
                return false;
            case 156:
                free_text(line);
                return false;
            default:
                return false;
        }
    }

    static int kind(std::int64_t counter) { return static_cast<int>(counter / 10) - 3; }

    PrinterControl& printer() {
        if (progress_)
            progress_->before_call(app_.g.GLOBAL_NET_PRINTER);
        return app_.HASARNG(app_.g.GLOBAL_NET_PRINTER);
    }

    // A document open on the printer before this file opened one of its own
    // belongs to a file that ended without closing it (an error, a crash): it
    // was never issued, and left open it would refuse every later ticket and
    // the night's Z. Told by the status flags, whatever the printer's wording.
    void cancel_stale_document() {
        if (!progress_ || owns_document_)
            return;
        if (!document_open(printer().ConsultarEstadoFiscal()))
            return;
        printer().CancelarDocumento();
        trace("DOCUMENTO ABIERTO CANCELADO");
    }

    std::int32_t open_document(std::int32_t type) {
        std::int32_t number = printer().AbrirDocumento(type);
        owns_document_ = true;
        app_.status().document_opened(app_.g.GLOBAL_NET_PRINTER, type, number);
        if (progress_)
            progress_->opened(number);
        return number;
    }

    CloseDocumentResult close_document() {
        CloseDocumentResult closed = printer().CerrarDocumento(0, "");
        owns_document_ = false;
        app_.status().document_closed(app_.g.GLOBAL_NET_PRINTER, closed.numero);
        if (progress_)
            progress_->closed(closed);
        return closed;
    }
    double number(const std::string& text) { return vb::to_double(text, app_.regional()); }
    void trace(std::string_view text) { TRACE_LINE(app_, text); }
    void trace_opened(std::int32_t number) {
        trace(std::string(kOpenedTicket) + std::to_string(number) + "]");
    }

    void select_printer(const std::string& line) {
        app_.g.GLOBAL_NET_PRINTER = line.empty() ? 1 : vb::to_integer(line, app_.regional());
    }

    void open_consumer_ticket(const std::string& line) {
        select_printer(line);
        handling_ = ErrorHandling::A;
        cancel_stale_document();
        f_.document_number = open_document(kConsumerTicket);
        trace_opened(f_.document_number);
    }

    void sale_line() {
        handling_ = ErrorHandling::A;
        printer().ImprimirItem(f_.item_description, number(f_.item_quantity), number(f_.item_price),
                               7, number(f_.item_tax), 77, 37, 0.00000001, 48, 66, 1, f_.item_code,
                               "", 7);
        trace_opened(f_.document_number);
        trace("ELDescripcion: " + f_.item_description);
        trace("ELCant: " + f_.item_quantity);
        trace("ELPRECIO: " + f_.item_price);
        trace("ELTAXITEM: " + f_.item_tax);
        trace("ELCOD: " + f_.item_code);
    }

    void adjustment(int k) {
        static constexpr std::string_view labels[3] = {
            "ELDescuento: ", "ELCUPONPROMOPrinter: ", "AJUSTEPrinter: "};
        handling_ = ErrorHandling::A;
        printer().ImprimirAjuste(f_.adjust_description[k], number(f_.adjust_amount[k]), 48, 66, "",
                                 66);
        trace(std::string(labels[k]) + f_.adjust_amount[k]);
    }

    void customer_and_open(const std::string& line) {
        f_.customer_address = line;
        handling_ = ErrorHandling::A;
        cancel_stale_document();
        printer().CargarDatosCliente(f_.customer_name, f_.customer_document, 73, 67,
                                     f_.customer_address, "", "", "");
        f_.document_number = open_document(kCustomerTicket);
        handling_ = ErrorHandling::None;
        trace_opened(f_.document_number);
    }

    void cancel(const std::string& line) {
        select_printer(line);
        handling_ = ErrorHandling::B;
        printer().CancelarDocumento();
        owns_document_ = false;
        trace("Cancelar Documento");
    }

    void pay_and_close() {
        handling_ = ErrorHandling::A;
        printer().ImprimirPago("Pago", number(f_.payment_amount), 84, 48, "", 8, 0, "");
        CloseDocumentResult closed = close_document();
        trace("Cerrar Documento");
        trace(std::string(kClosedTicket) + std::to_string(closed.numero) + "]");
        trace("Paginas = [" + std::to_string(closed.paginas) + "]");
        trace("TIQUE A CONSUMIDOR FINAL IMPRESO !...");
    }

    void closure(const std::string& line, std::int32_t report_type) {
        // The file is closed before anything else: its remaining lines are never read.
        file_.reset();
        select_printer(line);
        std::string letter = report_type == 90 ? "Z" : "X";
        trace("CIERRE '" + letter + "' - PRE");
        trace("GLOBAL_NET_PRINTER: " + std::to_string(app_.g.GLOBAL_NET_PRINTER));
        handling_ = ErrorHandling::B;
        cancel_stale_document();
        if (progress_) {
            progress_->before_call(app_.g.GLOBAL_NET_PRINTER);
            progress_->closure_sent(report_type);
        }
        CLOSE_FISCAL_DAY(app_, report_type, handling_);
    }

    void reversal() {
        handling_ = ErrorHandling::A;
        cancel_stale_document();
        PrinterControl& p = printer();
        if (f_.revert_letter == "A") {
            p.CargarDatosCliente(f_.revert_name, f_.revert_document, 73, 67, f_.revert_address, "",
                                 "", "");
            open_document(kDebitNoteA);
        } else {
            open_document(kDebitNote);
        }
        double amount = number(f_.revert_amount);
        p.ImprimirItem("Consumo", 1, amount, 7, number(f_.revert_tax), 77, 37, 0, 48, 84, 1, "999",
                       "", 7);
        trace("Consumo: Consumo - VALORPrinter: " + f_.revert_amount +
              " - ELTAX: " + f_.revert_tax);
        double change = p.ImprimirPago("Credito", amount, 84, 48, "", 8, 0, "");
        trace("Pagando... Cambio = [" + vb::double_text(change, app_.regional()) + "]");
        CloseDocumentResult closed = close_document();
        trace("CerrarDocumento");
        trace(std::string(kClosedDebitNote) + std::to_string(closed.numero) + "]");
        trace(std::string(kPagesAccented) + std::to_string(closed.paginas) + "]");
        trace("TIQUE NOTA DE DEBITO 'A' IMPRESO !...");
    }

    void open_non_fiscal() {
        handling_ = ErrorHandling::B;
        cancel_stale_document();
        open_document(kNonFiscal);
    }

    void free_text(const std::string& line) {
        printer().ImprimirGenerico(TextAttributes{}, line, 48);
    }

    void close_doc() {
        close_document();
        trace("CerrarDocumento");
    }

    void handle(const std::exception& e) {
        if (listener_)
            listener_->on_error(e);
        const std::string description = error_description(e);
        outcome_.failed = true;
        outcome_.number = error_number(e);
        outcome_.description = description;
        trace("Error = " + describe_error(e));
        if (handling_ != ErrorHandling::A)
            return;
        std::string upper = vb::upper(description);
        if (upper.find("FECHA ACTUAL EXCEDE LA FECHA DEL PRIMER DOCUMENTO") != std::string::npos ||
            upper.find("DOCUMENTO EXCEDE JORNADA FISCAL") != std::string::npos) {
            app_.status().z_due(app_.g.GLOBAL_NET_PRINTER);
            SHOW_OPERATOR_MESSAGE(app_, ":(\r\rHay Que Hacer el Cierre 'Z'");
        }
        if (upper.find("NUMERODOCUMENTO:") != std::string::npos) {
            SHOW_OPERATOR_MESSAGE(app_, ":(\r\rCUIT NO Valido");
        }
    }

    App& app_;
    std::unique_ptr<LineReader>& file_;
    InterpreterListener* listener_;
    DocumentProgress* progress_;
    FieldValues& f_;
    RunOutcome outcome_;
    bool owns_document_ = false;
    std::int64_t counter_ = 0;
    std::int64_t line_number_ = 0;
    ErrorHandling handling_ = ErrorHandling::None;
};

}  // namespace

int keyword_base(std::string_view line) {
    for (const auto& k : kKeywords) {
        if (line == k.text)
            return k.base;
    }
    return -1;
}

bool reaches_document_end(LineReader& file) {
    std::int64_t counter = 0;
    std::string line;
    while (file.next(line)) {
        int base = keyword_base(line);
        if (base == 0)
            return file.line_ended();
        if (base > 0) {
            counter = base;
            continue;
        }
        ++counter;
        // The positions whose field runs a document's last action (see field()).
        switch (counter) {
            case 71:
            case 88:
            case 91:
            case 96:
            case 129:
                return file.line_ended();
            default:
                break;
        }
    }
    return false;
}

RunOutcome RUN_COMMAND_FILE(App& app, std::unique_ptr<LineReader>& file,
                            InterpreterListener* listener, DocumentProgress* progress) {
    return Interpreter(app, file, listener, progress).run();
}

std::string describe_position(std::int64_t counter) {
    switch (counter) {
        case 1:
            return "respabrir";
        case 2:
            return "respabrir: printer number, opens a consumer ticket";
        case 10:
            return "ImprimirItem";
        case 11:
            return "ImprimirItem: description";
        case 12:
            return "ImprimirItem: quantity";
        case 13:
            return "ImprimirItem: unit price";
        case 15:
            return "ImprimirItem: tax rate";
        case 22:
            return "ImprimirItem: product code";
        case 24:
            return "ImprimirItem: prints the sale line";
        case 30:
        case 40:
        case 50:
            return "ImprimirAjuste" + std::to_string(counter / 10 - 2);
        case 31:
        case 41:
        case 51:
            return "ImprimirAjuste" + std::to_string(counter / 10 - 2) + ": description";
        case 32:
        case 42:
        case 52:
            return "ImprimirAjuste" + std::to_string(counter / 10 - 2) + ": amount";
        case 36:
        case 46:
        case 56:
            return "ImprimirAjuste" + std::to_string(counter / 10 - 2) + ": prints the adjustment";
        case 60:
            return "CargarDatosCliente";
        case 61:
            return "CargarDatosCliente: printer number";
        case 63:
            return "CargarDatosCliente: customer name";
        case 64:
            return "CargarDatosCliente: customer document number";
        case 67:
            return "CargarDatosCliente: customer address, sends the customer and opens the ticket";
        case 70:
            return "Cancelar";
        case 71:
            return "Cancelar: printer number, cancels the open document";
        case 80:
            return "ImprimirPago";
        case 82:
            return "ImprimirPago: amount";
        case 88:
            return "ImprimirPago: pays and closes the ticket";
        case 90:
            return "CerrarJornadaFiscalZ";
        case 91:
            return "CerrarJornadaFiscalZ: printer number, makes the Z closure";
        case 95:
            return "CerrarJornadaFiscalX";
        case 96:
            return "CerrarJornadaFiscalX: printer number, makes the X closure";
        case 100:
            return "Revert";
        case 101:
            return "Revert: printer number";
        case 103:
            return "Revert: customer name";
        case 104:
            return "Revert: customer document number";
        case 107:
            return "Revert: customer address";
        case 110:
            return "Revert: document letter";
        case 112:
            return "Revert: tax rate";
        case 123:
            return "Revert: amount";
        case 129:
            return "Revert: prints the reversal document";
        case 140:
            return "reviewer";
        case 141:
            return "reviewer: printer number";
        case 150:
            return "Generico";
        case 151:
            return "Generico: printer number";
        case 153:
            return "Generico: opens the non-fiscal document";
        case 155:
            return "Generic2";
        case 156:
            return "Generic2: prints the text";
        default:
            return "ignored";
    }
}

}  // namespace tktsrv
