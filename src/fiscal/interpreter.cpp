/*
 * Interprets a command file line by line and turns it into fiscal printer calls. A constant table
 * of rows, positions(), defines the language. A keyword line resets a position counter to the
 * keyword's base, and each other line advances it by one. The counter then picks the row whose
 * step either stores the line into the shared field values or runs a printer action.
 * Interpreter::run drives this for RUN_COMMAND_FILE, reporting each line to an optional listener
 * and each printer call to an optional progress record. reaches_document_end and describe_position
 * read the same table without calling any step.
 */
#include "fiscal/interpreter.h"

#include <algorithm>
#include <array>
#include <span>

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

class Interpreter;

// One row of the command file's language: a keyword line, which sets the
// position counter to its base, or a position counted from one, whose line is
// stored in a field or runs an action. Running a file, finding where its
// document ends and explaining it all read these rows.
struct Position {
    // A keyword's base or a position's counter. The table is sorted by it, which row_at's binary
    // search relies on.
    std::int64_t counter;
    std::string_view keyword;  // a keyword's row: its text; empty for a position
    void (*step)(Interpreter&, const std::string& line);  // a position's; none for a keyword
    bool ends_document;     // the document's last action (CloseDoc for a keyword)
    std::string_view what;  // for explain, after the keyword's name
};

// Keyword rows have no step and position rows have no keyword text. `last` marks the action after
// which the run stops.
constexpr Position keyword(std::int64_t base, std::string_view text, bool ends = false) {
    return {base, text, nullptr, ends, {}};
}
constexpr Position field(std::int64_t counter, void (*step)(Interpreter&, const std::string&),
                         std::string_view what) {
    return {counter, {}, step, false, what};
}
constexpr Position last(std::int64_t counter, void (*step)(Interpreter&, const std::string&),
                        std::string_view what) {
    return {counter, {}, step, true, what};
}

std::span<const Position> positions();

// A counter between rows, such as 14 after ImprimirItem, finds nothing. A counter equal to a
// keyword's base finds that keyword's row.
const Position* row_at(std::int64_t counter) {
    auto rows = positions();
    auto it = std::ranges::lower_bound(rows, counter, {}, &Position::counter);
    return it != rows.end() && it->counter == counter ? &*it : nullptr;
}

// The row of a position, none for a keyword's base or a position that is ignored.
const Position* position(std::int64_t counter) {
    const Position* p = row_at(counter);
    return p && p->keyword.empty() ? p : nullptr;
}

// The row of a keyword line, none for any other line.
const Position* keyword_row(std::string_view line) {
    // A line matches only by exact comparison of the whole line, case included.
    for (const auto& p : positions()) {
        if (!p.keyword.empty() && p.keyword == line)
            return &p;
    }
    return nullptr;
}

// The keyword a position counts from: the one with the greatest base up to it.
std::string_view keyword_of(std::int64_t counter) {
    // Table order lets the scan stop at the first row past the counter. CloseDoc's base 0 is
    // skipped, so counter 12 gives "ImprimirItem" and counter 0 gives an empty name.
    std::string_view best;
    for (const auto& p : positions()) {
        if (p.counter > counter)
            break;
        if (!p.keyword.empty() && p.counter > 0)
            best = p.keyword;
    }
    return best;
}

// The document types passed to AbrirDocumento.
constexpr std::int32_t kConsumerTicket = 83;
constexpr std::int32_t kCustomerTicket = 81;
constexpr std::int32_t kDebitNoteA = 112;
constexpr std::int32_t kDebitNote = 110;
constexpr std::int32_t kNonFiscal = 910;

class Interpreter {
public:
    // f_ refers to app.cycle.fields. The cycle clears it once at the start of each tick's command
    // files, so a file sees the values an earlier file of the same tick left in any field it does
    // not store itself.
    Interpreter(App& app, std::unique_ptr<LineReader>& file, InterpreterListener* listener,
                DocumentProgress* progress)
        : app_(app), file_(file), listener_(listener), progress_(progress), f_(app.cycle.fields) {}

    RunOutcome run() {
        run_lines();
        // A file that ends inside its document (cut short, half written)
        // leaves a sale without a ticket: it is reported like an error.
        if (progress_ && owns_document_ && !outcome_.failed) {
            // Only a run with a progress record is held to this; the explain dry run passes none.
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
            // file_ is tested on each turn because a closure step resets it; after that no further
            // line is read.
            while (file_ && file_->next(line)) {
                ++line_number_;
                outcome_.last_line = line;
                outcome_.line_number = line_number_;
                // Every line is first tried as a keyword. CloseDoc keeps the counter and closes
                // the document; any other keyword sets the counter to its base and runs nothing.
                if (const Position* k = keyword_row(line)) {
                    if (!k->ends_document)
                        counter_ = k->counter;
                    if (listener_)
                        listener_->on_line(line_number_, line, counter_, true);
                    if (k->ends_document) {
                        close_doc();
                        return;
                    }
                    continue;
                }
                // Any other line advances the counter by one. After ImprimirItem (base 10), the
                // next four lines take counters 11 to 14, and 14 has no row, so that line is
                // ignored.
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
        const Position* p = position(counter_);
        if (!p)
            return false;
        p->step(*this, line);
        return p->ends_document;
    }

    friend std::span<const Position> positions();

    // These adapters turn a field member or a member function into a plain function pointer of one
    // signature, which lets the row table be constexpr.
    template <std::string FieldValues::*Field>
    static void store(Interpreter& i, const std::string& line) {
        i.f_.*Field = line;
    }
    template <std::string (FieldValues::*Fields)[3], int K>
    static void store_at(Interpreter& i, const std::string& line) {
        (i.f_.*Fields)[K] = line;
    }
    template <void (Interpreter::*Action)(const std::string&)>
    static void with_line(Interpreter& i, const std::string& line) {
        (i.*Action)(line);
    }
    template <void (Interpreter::*Action)()>
    static void run(Interpreter& i, const std::string&) {
        (i.*Action)();
    }
    template <int K>
    static void adjust(Interpreter& i, const std::string&) {
        i.adjustment(K);
    }
    template <std::int32_t Report>
    static void close_day(Interpreter& i, const std::string& line) {
        i.closure(line, Report);
    }

    // Printer calls made through here tell the progress record the printer index before each call.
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
        // Without a progress record (explain), nothing is queried or cancelled. Once this file has
        // opened a document, the open one is its own and is left alone.
        if (!progress_ || owns_document_)
            return;
        if (!document_open(printer().ConsultarEstadoFiscal()))
            return;
        printer().CancelarDocumento();
        trace("DOCUMENTO ABIERTO CANCELADO");
    }

    std::int32_t open_document(std::int32_t type) {
        std::int32_t number = printer().AbrirDocumento(type);
        // Set only after AbrirDocumento returns, so a failed open leaves the file owning nothing.
        owns_document_ = true;
        app_.status().document_opened(app_.g.GLOBAL_NET_PRINTER, type, number);
        if (progress_)
            progress_->opened(number);
        return number;
    }

    CloseDocumentResult close_document() {
        CloseDocumentResult closed = printer().CerrarDocumento(0, "");
        // Cleared only after CerrarDocumento returns. If the close throws, the file still owns the
        // document, and handle() has already marked the outcome failed.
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
        // An empty line selects printer 1. The choice is stored in app_.g.GLOBAL_NET_PRINTER,
        // which every later printer() call reads.
        app_.g.GLOBAL_NET_PRINTER = line.empty() ? 1 : vb::to_integer(line, app_.regional());
    }

    void open_consumer_ticket(const std::string& line) {
        select_printer(line);
        // Each action sets handling_ before its printer calls. If one of them throws, handle()
        // knows which handling applies, and only A leads to operator messages.
        handling_ = ErrorHandling::A;
        cancel_stale_document();
        f_.document_number = open_document(kConsumerTicket);
        trace_opened(f_.document_number);
    }

    void sale_line() {
        handling_ = ErrorHandling::A;
        // Quantity, price and tax were stored as text by earlier lines and are converted with the
        // regional settings only here, at print time.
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
        // k selects one of the three adjustment slots, filled by the rows of ImprimirAjuste1 to
        // ImprimirAjuste3.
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
        // Handling goes back to none only when both calls succeeded; a failure in either keeps A.
        handling_ = ErrorHandling::None;
        trace_opened(f_.document_number);
    }

    void cancel(const std::string& line) {
        select_printer(line);
        handling_ = ErrorHandling::B;
        // Cancel is a last row, so the run stops after it. Clearing owns_document_ keeps run()
        // from reporting the cancelled document as left unclosed.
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
        // The table passes only 90 or 88 here.
        std::string letter = report_type == 90 ? "Z" : "X";
        trace("CIERRE '" + letter + "' - PRE");
        trace("GLOBAL_NET_PRINTER: " + std::to_string(app_.g.GLOBAL_NET_PRINTER));
        handling_ = ErrorHandling::B;
        cancel_stale_document();
        // CLOSE_FISCAL_DAY calls the printer without going through printer(). The record therefore
        // says which closure was sent before that call, so a crash during the closure leaves it
        // known.
        if (progress_) {
            progress_->before_call(app_.g.GLOBAL_NET_PRINTER);
            progress_->closure_sent(report_type);
        }
        // handling_ is passed by reference: a Z closure clears it before its configuration
        // refresh, and handle() reads it if that refresh throws.
        CLOSE_FISCAL_DAY(app_, report_type, handling_);
    }

    void reversal() {
        handling_ = ErrorHandling::A;
        cancel_stale_document();
        PrinterControl& p = printer();
        // Only the letter "A", exactly, sends the customer data and opens kDebitNoteA; any other
        // letter opens kDebitNote without a customer.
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
        // The change the payment returns is only traced.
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
        // The non-fiscal document stays open; Generic2 lines print into it until a CloseDoc line
        // closes it.
        open_document(kNonFiscal);
    }

    void free_text(const std::string& line) {
        // Only the first line after Generic2 lands on 156; the next takes 157, which has no row.
        // Each printed line therefore needs its own Generic2 before it.
        printer().ImprimirGenerico(TextAttributes{}, line, 48);
    }

    void close_doc() {
        close_document();
        trace("CerrarDocumento");
    }

    // The listener hears the error first. The outcome keeps its number and description for the
    // caller, and the operator messages depend on the handling the failing action had set.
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
        // Matching is by substring of the upper-cased description, so the printer's capitalisation
        // does not matter. Either wording marks the printer as due for a Z.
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
    // True between a successful AbrirDocumento and a successful close or a cancel; run() and
    // cancel_stale_document read it.
    bool owns_document_ = false;
    // Starts at 0, so lines before any keyword count from 1. The first such line lands on
    // respabrir's base, a keyword row, and is ignored; the second lands on 2 and opens a consumer
    // ticket.
    std::int64_t counter_ = 0;
    std::int64_t line_number_ = 0;
    ErrorHandling handling_ = ErrorHandling::None;
};

std::span<const Position> positions() {
    using I = Interpreter;
    using F = FieldValues;
    // Counters absent from the table (14, 16 to 21 and 23 after ImprimirItem, and so on) are lines
    // the interpreter skips. A last row ends the run after its step.
    static constexpr Position kPositions[] = {
        keyword(0, "CloseDoc", true),
        keyword(1, "respabrir"),
        field(2, I::with_line<&I::open_consumer_ticket>, "printer number, opens a consumer ticket"),
        keyword(10, "ImprimirItem"),
        field(11, I::store<&F::item_description>, "description"),
        field(12, I::store<&F::item_quantity>, "quantity"),
        field(13, I::store<&F::item_price>, "unit price"),
        field(15, I::store<&F::item_tax>, "tax rate"),
        field(22, I::store<&F::item_code>, "product code"),
        field(24, I::run<&I::sale_line>, "prints the sale line"),
        keyword(30, "ImprimirAjuste1"),
        field(31, I::store_at<&F::adjust_description, 0>, "description"),
        field(32, I::store_at<&F::adjust_amount, 0>, "amount"),
        field(36, I::adjust<0>, "prints the adjustment"),
        keyword(40, "ImprimirAjuste2"),
        field(41, I::store_at<&F::adjust_description, 1>, "description"),
        field(42, I::store_at<&F::adjust_amount, 1>, "amount"),
        field(46, I::adjust<1>, "prints the adjustment"),
        keyword(50, "ImprimirAjuste3"),
        field(51, I::store_at<&F::adjust_description, 2>, "description"),
        field(52, I::store_at<&F::adjust_amount, 2>, "amount"),
        field(56, I::adjust<2>, "prints the adjustment"),
        keyword(60, "CargarDatosCliente"),
        field(61, I::with_line<&I::select_printer>, "printer number"),
        field(63, I::store<&F::customer_name>, "customer name"),
        field(64, I::store<&F::customer_document>, "customer document number"),
        field(67, I::with_line<&I::customer_and_open>,
              "customer address, sends the customer and opens the ticket"),
        keyword(70, "Cancelar"),
        last(71, I::with_line<&I::cancel>, "printer number, cancels the open document"),
        keyword(80, "ImprimirPago"),
        field(82, I::store<&F::payment_amount>, "amount"),
        last(88, I::run<&I::pay_and_close>, "pays and closes the ticket"),
        keyword(90, "CerrarJornadaFiscalZ"),
        last(91, I::close_day<90>, "printer number, makes the Z closure"),
        keyword(95, "CerrarJornadaFiscalX"),
        last(96, I::close_day<88>, "printer number, makes the X closure"),
        keyword(100, "Revert"),
        field(101, I::with_line<&I::select_printer>, "printer number"),
        field(103, I::store<&F::revert_name>, "customer name"),
        field(104, I::store<&F::revert_document>, "customer document number"),
        field(107, I::store<&F::revert_address>, "customer address"),
        field(110, I::store<&F::revert_letter>, "document letter"),
        field(112, I::store<&F::revert_tax>, "tax rate"),
        field(123, I::store<&F::revert_amount>, "amount"),
        last(129, I::run<&I::reversal>, "prints the reversal document"),
        keyword(140, "reviewer"),
        field(141, I::with_line<&I::select_printer>, "printer number"),
        keyword(150, "Generico"),
        field(151, I::with_line<&I::select_printer>, "printer number"),
        field(153, I::run<&I::open_non_fiscal>, "opens the non-fiscal document"),
        keyword(155, "Generic2"),
        field(156, I::with_line<&I::free_text>, "prints the text"),
    };
    // Keeps row_at's lower_bound valid: a row added out of order fails to compile.
    static_assert(std::ranges::is_sorted(kPositions, std::ranges::less{}, &Position::counter));
    return kPositions;
}

}  // namespace

// -1 for a line that is not a keyword; CloseDoc gives 0.
int keyword_base(std::string_view line) {
    const Position* k = keyword_row(line);
    return k ? static_cast<int>(k->counter) : -1;
}

// Follows the counter as run_lines does but calls no step, so probing a half-written file prints
// nothing. It stops at the first row that ends the document, keyword or last position, so nothing
// after it is read. It then answers with line_ended() for that line; a file that runs out first
// answers false.
bool reaches_document_end(LineReader& file) {
    std::int64_t counter = 0;
    std::string line;
    while (file.next(line)) {
        const Position* p = keyword_row(line);
        if (p) {
            if (!p->ends_document)
                counter = p->counter;
        } else {
            // p becomes null for an ignored position, so among position lines only a last row can
            // stop the scan.
            p = position(++counter);
        }
        if (p && p->ends_document)
            return file.line_ended();
    }
    return false;
}

// The reader is taken by reference because a closure step resets the caller's pointer.
RunOutcome RUN_COMMAND_FILE(App& app, std::unique_ptr<LineReader>& file,
                            InterpreterListener* listener, DocumentProgress* progress) {
    return Interpreter(app, file, listener, progress).run();
}

std::string describe_position(std::int64_t counter) {
    // A counter on a keyword's base shows that keyword's name, and one with no row shows
    // "ignored". A field shows its keyword and meaning: counter 12 gives "ImprimirItem: quantity".
    const Position* p = counter > 0 ? row_at(counter) : nullptr;
    if (!p)
        return "ignored";
    if (!p->keyword.empty())
        return std::string(p->keyword);
    return std::string(keyword_of(counter)) + ": " + std::string(p->what);
}

}  // namespace tktsrv
