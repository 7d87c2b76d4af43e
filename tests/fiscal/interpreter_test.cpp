/*
 * Tests the command-file interpreter by writing lines into IFH\t.ifh of a TestSite, opening that
 * file through the site's Files and running RUN_COMMAND_FILE. The calls recorded on fake printer 1
 * are then compared, and some tests also compare the trace texts and the messages shown in the
 * window. A block acts only once its last positional line is read, so the cases probe keyword
 * matching, short and cut blocks, line endings, the whole-document check, error handling and
 * line-length bounds. The helpers item, kPayment and item_call build input blocks and the matching
 * expected call strings, so each case stays one table row.
 */
#include "fiscal/interpreter.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::crlf;
using testing::TestSite;
using Calls = std::vector<std::string>;

// Runs the bytes as one command file; returns the calls made on printer 1.
Calls run_raw(TestSite& site, const std::string& bytes) {
    testing::write_file(site.ifh_dir() / "t.ifh", bytes);
    auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\t.ifh");
    RUN_COMMAND_FILE(*site.app, file);
    // The printer's calls build up over the site's life, so a second run on the same site returns
    // both runs' calls; tests that run several files use a fresh site for each.
    return site.printer(1).calls;
}

// crlf ends every line with CR LF, the last one too; the whole-document cases depend on this when
// they trim one or two bytes off the end.
Calls run(TestSite& site, const std::vector<std::string>& lines) { return run_raw(site, crlf(lines)); }

// A sale block: the keyword and its 14 lines.
std::vector<std::string> item(const std::string& desc, const std::string& qty, const std::string& price,
                              const std::string& tax, const std::string& code) {
    // The keyword plus 14 field lines: description, quantity and price take the first three, tax
    // the fifth and code the twelfth. Every other slot is "-", and item_call expects a default in
    // its place.
    return {"ImprimirItem", desc, qty, price, "-", tax, "-", "-", "-", "-", "-", "-", code, "-", "-"};
}

// Takes the left list by value so it can be appended to and returned, letting blocks be chained
// with + inside a case.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The keyword plus 8 field lines, with the amount 300 on the second field.
const std::vector<std::string> kPayment = {"ImprimirPago", "-", "300", "-", "-", "-", "-", "-", "-"};

std::string item_call(const std::string& desc, const std::string& qty, const std::string& price,
                      const std::string& tax, const std::string& code) {
    // Only the five given fields vary. The other arguments are what the interpreter fills in for
    // the "-" slots of item(). The reversal cases expect 0 and 84 in two of these places instead
    // of 1e-08 and 66.
    return "ImprimirItem(\"" + desc + "\", " + qty + ", " + price + ", 7, " + tax + ", 77, 37, 1e-08, 48, 66, 1, \"" +
           code + "\", \"\", 7)";
}

TEST(Interpreter, WorkedExampleTicket) {
    TestSite site;
    site.enable_trace();
    auto calls = run(site, std::vector<std::string>{"respabrir", "1"} + item("Soda", "2", "150", "21", "123") +
                               kPayment);
    EXPECT_EQ(calls, (Calls{
                         "AbrirDocumento(83)",
                         item_call("Soda", "2", "150", "21", "123"),
                         "ImprimirPago(\"Pago\", 300, 84, 48, \"\", 8, 0, \"\")",
                         "CerrarDocumento(0, \"\")",
                     }));
    // The opening line is traced twice for one AbrirDocumento call; an exact list comparison means
    // any extra or missing trace line fails.
    EXPECT_EQ(site.trace_texts(), (Calls{
                                      "(abrir) Tique Cons. Final Nro.  = [100]",
                                      "(abrir) Tique Cons. Final Nro.  = [100]",
                                      "ELDescripcion: Soda",
                                      "ELCant: 2",
                                      "ELPRECIO: 150",
                                      "ELTAXITEM: 21",
                                      "ELCOD: 123",
                                      "Cerrar Documento",
                                      "(cerrar) Tique Cons. Final Nro. = [100]",
                                      "Paginas = [1]",
                                      "TIQUE A CONSUMIDOR FINAL IMPRESO !...",
                                  }));
}

TEST(Interpreter, PositionalEdgeCases) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Calls expected;
    };
    // The "one line short" case shows the trigger rule. The second ImprimirItem has only 13 field
    // lines, so the ImprimirPago keyword falls where its 14th would be, starts the payment block
    // and leaves the Agua item unprinted. Keywords match only exactly, by case and without blanks.
    // The reversal's letter decides both document and customer: "A" sends CargarDatosCliente and
    // opens 112, while "a" opens 110 with no customer call.
    const Case cases[] = {
        {"empty printer number selects printer 1",
         {"respabrir", ""},
         {"AbrirDocumento(83)"}},
        {"a field equal to a keyword starts that block",
         {"respabrir", "1", "ImprimirItem", "Revert", "1", "2", "3"},
         {"AbrirDocumento(83)"}},
        {"a keyword with a leading blank or another case is a field line",
         std::vector<std::string>{"respabrir", "1", "ImprimirItem", " ImprimirItem", "1", "2", "-", "21", "-", "-",
                                  "-", "-", "-", "-", "imprimirpago", "-", "-"},
         {"AbrirDocumento(83)", item_call(" ImprimirItem", "1", "2", "21", "imprimirpago")}},
        {"a file ending inside a block leaves its action undone",
         std::vector<std::string>{"respabrir", "1", "ImprimirItem", "Soda", "2", "150"},
         {"AbrirDocumento(83)"}},
        {"lines after the payment are never read",
         std::vector<std::string>{"respabrir", "1"} + kPayment + std::vector<std::string>{"respabrir", "1"},
         {"AbrirDocumento(83)", "ImprimirPago(\"Pago\", 300, 84, 48, \"\", 8, 0, \"\")", "CerrarDocumento(0, \"\")"}},
        {"a block one line short never reaches its trigger",
         std::vector<std::string>{"respabrir", "1"} + item("Soda", "2", "150", "21", "123") +
             std::vector<std::string>{"ImprimirItem", "Agua", "3", "150", "21", "8", "-", "-", "-", "-", "-", "-",
                                      "777", "-"} +
             kPayment,
         {"AbrirDocumento(83)", item_call("Soda", "2", "150", "21", "123"),
          "ImprimirPago(\"Pago\", 300, 84, 48, \"\", 8, 0, \"\")", "CerrarDocumento(0, \"\")"}},
        {"adjustments of the three kinds",
         std::vector<std::string>{"respabrir", "1", "ImprimirAjuste1", "Desc", "5", "-", "-", "-", "-",
                                  "ImprimirAjuste3", "Promo", "7.5", "-", "-", "-", "-"},
         {"AbrirDocumento(83)", "ImprimirAjuste(\"Desc\", 5, 48, 66, \"\", 66)",
          "ImprimirAjuste(\"Promo\", 7.5, 48, 66, \"\", 66)"}},
        {"customer data opens a ticket for the customer and reading goes on",
         std::vector<std::string>{"CargarDatosCliente", "1", "-", "ACME SA", "30712345678", "-", "-", "Calle 1",
                                  "CloseDoc", "respabrir"},
         {"CargarDatosCliente(\"ACME SA\", \"30712345678\", 73, 67, \"Calle 1\", \"\", \"\", \"\")",
          "AbrirDocumento(81)", "CerrarDocumento(0, \"\")"}},
        {"cancel",
         {"Cancelar", "1", "respabrir", "1"},
         {"CancelarDocumento()"}},
        {"free-text document",
         {"Generico", "1", "-", "-", "Generic2", "Hola", "Generic2", "Chau", "CloseDoc"},
         {"AbrirDocumento(910)", "ImprimirGenerico([0000], \"Hola\", 48)", "ImprimirGenerico([0000], \"Chau\", 48)",
          "CerrarDocumento(0, \"\")"}},
        {"reversal with letter A sends the customer and opens 112",
         std::vector<std::string>{"Revert", "1", "-", "ACME", "20304050607", "-", "-", "Dir 9", "-", "-", "A", "-",
                                  "21"} +
             std::vector<std::string>(10, "-") + std::vector<std::string>{"500", "-", "-", "-", "-", "-", "-"},
         {"CargarDatosCliente(\"ACME\", \"20304050607\", 73, 67, \"Dir 9\", \"\", \"\", \"\")", "AbrirDocumento(112)",
          "ImprimirItem(\"Consumo\", 1, 500, 7, 21, 77, 37, 0, 48, 84, 1, \"999\", \"\", 7)",
          "ImprimirPago(\"Credito\", 500, 84, 48, \"\", 8, 0, \"\")", "CerrarDocumento(0, \"\")"}},
        {"reversal with letter a (lower case) opens 110 without customer",
         std::vector<std::string>{"Revert", "1", "-", "ACME", "20304050607", "-", "-", "Dir 9", "-", "-", "a", "-",
                                  "21"} +
             std::vector<std::string>(10, "-") + std::vector<std::string>{"500", "-", "-", "-", "-", "-", "-"},
         {"AbrirDocumento(110)", "ImprimirItem(\"Consumo\", 1, 500, 7, 21, 77, 37, 0, 48, 84, 1, \"999\", \"\", 7)",
          "ImprimirPago(\"Credito\", 500, 84, 48, \"\", 8, 0, \"\")", "CerrarDocumento(0, \"\")"}},
    };
    // A fresh site per case keeps earlier calls out of the comparison.
    for (const auto& c : cases) {
        TestSite site;
        EXPECT_EQ(run(site, c.lines), c.expected) << c.name;
    }
}

TEST(Interpreter, LineEndsAsTheRuntimeReadThem) {
    TestSite site;
    // Lone CR ends a line; a lone LF stays inside it.
    auto calls = run_raw(site, "respabrir\r1\rGenerico\r\n1\r\n-\r\n-\r\nGeneric2\r\nuno\ndos\r\nCloseDoc");
    // "respabrir\r1\r" completes on lone CRs and opens 83 before Generico starts. "uno\ndos"
    // reaches the printer as one text, embedded LF included.
    EXPECT_EQ(calls, (Calls{"AbrirDocumento(83)", "AbrirDocumento(910)", "ImprimirGenerico([0000], \"uno\ndos\", 48)",
                            "CerrarDocumento(0, \"\")"}));
}

// Whether a file already holds its whole document: the cycle takes such a
// file even while its writer could add to it, so a wrong "yes" reads a file
// half-way.
TEST(Interpreter, AFileHoldsItsWholeDocumentOnceTheLineThatEndsItIsEnded) {
    // A complete ticket ending in CR LF; the cut cases below take bytes off its end.
    const std::string ticket = crlf(std::vector<std::string>{"respabrir", "1"} +
                                    item("Pizza", "1", "300", "21", "7") + kPayment);
    struct Case {
        const char* what;
        std::string bytes;
        bool whole;
    };
    // Trimming two bytes drops the final CR LF, so the last line is unended and the file is not
    // whole. Trimming one byte leaves a lone CR, which still ends the line, so it is whole. A
    // reversal needs all 29 field lines, and the X closure lacks its printer line. A lower-case
    // keyword counts as a field, so its file is never whole.
    const Case cases[] = {
        {"a ticket and its payment", ticket, true},
        {"the payment's last line without its end", ticket.substr(0, ticket.size() - 2), false},
        {"its last line ended by a lone CR", ticket.substr(0, ticket.size() - 1), true},
        {"the payment cut before its last line", ticket.substr(0, ticket.rfind("-\r\n")), false},
        {"the items only", crlf(std::vector<std::string>{"respabrir", "1"} + item("Pizza", "1", "300", "21", "7")), false},
        {"a payment line count broken by a lone LF", crlf({"ImprimirPago", "-", "300", "-", "-", "-", "-\n-", "-"}), false},
        {"CloseDoc", crlf({"Generico", "1", "-", "-", "Generic2", "hola", "CloseDoc"}), true},
        {"CloseDoc without its end", "Generico\r\n1\r\nCloseDoc", false},
        {"a cancellation", crlf({"Cancelar", "2"}), true},
        {"a Z closure", crlf({"CerrarJornadaFiscalZ", "1"}), true},
        {"an X closure still waiting for its printer", crlf({"CerrarJornadaFiscalX"}), false},
        {"a reversal's 29 lines", crlf(std::vector<std::string>{"Revert"} + std::vector<std::string>(29, "1")), true},
        {"a reversal's first 28", crlf(std::vector<std::string>{"Revert"} + std::vector<std::string>(28, "1")), false},
        {"a keyword in lower case is a field", crlf({"cancelar", "2"}), false},
        {"empty", "", false},
    };
    // One site serves all cases: each write replaces t.ifh and the file is reopened, so no case
    // sees another's bytes.
    TestSite site;
    for (const auto& c : cases) {
        testing::write_file(site.ifh_dir() / "t.ifh", c.bytes);
        auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\t.ifh");
        EXPECT_EQ(reaches_document_end(*file), c.whole) << c.what;
    }
}

// Without enable_trace the run must still make all four calls, and the trace file must not be
// created.
TEST(Interpreter, PrintsWithoutTracingWhenTheTraceFileIsAbsent) {
    TestSite site;
    auto calls = run(site, std::vector<std::string>{"respabrir", "1"} + item("Soda", "2", "150", "21", "1") + kPayment);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_FALSE(std::filesystem::exists(site.trace_path()));
}

TEST(Interpreter, ErrorsEndTheFileWithATraceAndTheRightMessage) {
    struct Case {
        const char* name;
        std::string failing_op;
        Error error;
        std::vector<std::string> lines;
        std::string trace;
        std::vector<std::string> shown;
        Calls calls;
    };
    // The same four-call ticket is used by cases that differ only in the injected failure.
    const auto ticket = std::vector<std::string>{"respabrir", "1"} + item("Soda", "2", "150", "21", "1") + kPayment;
    // An empty failing_op injects nothing. Those errors come from the interpreter itself: 13 when
    // a field such as "dos" or "uno" does not convert, and 340 when the printer number has no
    // control. A number that does not convert fails before any call, so no calls are expected.
    // Ticket files show the message for a Z-due or bad-CUIT error, while the Generico file shows
    // nothing.
    const Case cases[] = {
        {"Z due, under handling A", "ImprimirItem", Error(-2147467259, "Documento excede jornada fiscal"), ticket,
         "Error = -2147467259 : Documento excede jornada fiscal",
         {":(\r\rHay Que Hacer el Cierre 'Z'"},
         {"AbrirDocumento(83)", item_call("Soda", "2", "150", "21", "1")}},
        {"first document date, under handling A", "AbrirDocumento",
         Error(-2147467259, "FECHA ACTUAL EXCEDE LA FECHA DEL PRIMER DOCUMENTO"), ticket,
         "Error = -2147467259 : FECHA ACTUAL EXCEDE LA FECHA DEL PRIMER DOCUMENTO",
         {":(\r\rHay Que Hacer el Cierre 'Z'"},
         {"AbrirDocumento(83)"}},
        {"bad customer number", "CargarDatosCliente", Error(-2147467259, "Campo invalido NumeroDocumento: 123"),
         {"CargarDatosCliente", "1", "-", "X", "123", "-", "-", "Y", "respabrir", "1"},
         "Error = -2147467259 : Campo invalido NumeroDocumento: 123",
         {":(\r\rCUIT NO Valido"},
         {"CargarDatosCliente(\"X\", \"123\", 73, 67, \"Y\", \"\", \"\", \"\")"}},
        {"under handling B nothing is shown", "AbrirDocumento", Error(-2147467259, "DOCUMENTO EXCEDE JORNADA FISCAL"),
         {"Generico", "1", "-", "-", "Generic2", "x"},
         "Error = -2147467259 : DOCUMENTO EXCEDE JORNADA FISCAL",
         {},
         {"AbrirDocumento(910)"}},
        {"a number that does not convert", "", Error(0, ""),
         std::vector<std::string>{"respabrir", "1"} + item("Soda", "dos", "150", "21", "1") + kPayment,
         "Error = 13 : Type mismatch", {}, {"AbrirDocumento(83)"}},
        {"a printer number with no control", "", Error(0, ""), {"respabrir", "5", "ImprimirItem"},
         "Error = 340 : Control array element '5' doesn't exist", {}, {}},
        {"a printer number that is not a number, before any handling", "", Error(0, ""),
         {"respabrir", "uno", "ImprimirItem"}, "Error = 13 : Type mismatch", {}, {}},
    };
    for (const auto& c : cases) {
        TestSite site;
        site.enable_trace();
        // Failures are keyed by the operation name; only the first call of that name in the file
        // fails here.
        if (!c.failing_op.empty()) site.printer(1).failures.emplace(c.failing_op, c.error);
        auto calls = run(site, c.lines);
        EXPECT_EQ(calls, c.calls) << c.name;
        auto traces = site.trace_texts();
        // ASSERT, so back() is never taken on an empty trace list.
        ASSERT_FALSE(traces.empty()) << c.name;
        EXPECT_EQ(traces.back(), c.trace) << c.name;
        EXPECT_EQ(site.window.shown, c.shown) << c.name;
        // Whatever was shown, the window must be hidden again once the file has ended.
        EXPECT_FALSE(site.window.visible) << c.name;
    }
}

// Showing the message waits on the fake clock while the loop keeps running other timers. A 1000 ms
// timer therefore ticks 5 times during the 5000 ms wait.
TEST(Interpreter, MessageWaitsFiveSecondsWhileOtherTimersTick) {
    TestSite site;
    int ticks = 0;
    site.app->TimerUPDATES.set_handler([&] { ++ticks; });
    site.app->TimerUPDATES.set_interval(1000);
    site.app->TimerUPDATES.set_enabled(true);
    site.printer(1).failures.emplace("AbrirDocumento", Error(1, "DOCUMENTO EXCEDE JORNADA FISCAL"));
    auto before = site.clock.monotonic_ms();
    run(site, {"respabrir", "1"});
    EXPECT_EQ(site.clock.monotonic_ms() - before, 5000);
    EXPECT_EQ(ticks, 5);
}

// With comma as the decimal separator and dot as the thousands separator, "10,5" and "1.234,5"
// reach the printer as 10.5 and 1234.5. The trace echoes the fields as written and prints the
// change 12.5 as "12,5". Letter B makes no customer call, so the item is call 1.
TEST(Interpreter, ReversalTracesTheChangeInTheDefaultNumberForm) {
    TestSite site;
    site.enable_trace();
    site.platform.regional.decimal_separator = ',';
    site.platform.regional.thousands_separator = '.';
    site.printer(1).change = 12.5;
    run(site, std::vector<std::string>{"Revert", "1", "-", "ACME", "1", "-", "-", "Dir", "-", "-", "B", "-", "10,5"} +
                  std::vector<std::string>(10, "-") + std::vector<std::string>{"1.234,5", "-", "-", "-", "-", "-", "-"});
    EXPECT_EQ(site.printer(1).calls[1],
              "ImprimirItem(\"Consumo\", 1, 1234.5, 7, 10.5, 77, 37, 0, 48, 84, 1, \"999\", \"\", 7)");
    EXPECT_EQ(site.trace_texts(), (Calls{
                                      "Consumo: Consumo - VALORPrinter: 1.234,5 - ELTAX: 10,5",
                                      "Pagando... Cambio = [12,5]",
                                      "CerrarDocumento",
                                      "(cerrar) Tique Nota de D\xE9" "bito 'A' Nro. = [100]",
                                      "P\xE1ginas = [1]",
                                      "TIQUE NOTA DE DEBITO 'A' IMPRESO !...",
                                  }));
}

// The first loop feeds empty, binary, oversized and blank-line inputs, each to its own site. It
// asserts nothing: each run only has to return.
TEST(Interpreter, HostileFilesEndQuietly) {
    TestSite site;
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    // A 1 MB line: its head is kept, memory stays bounded, and the file goes on.
    std::string huge = "Generico\r\n1\r\n-\r\n-\r\nGeneric2\r\n" + std::string(1 << 20, 'x') + "\r\nCloseDoc\r\n";
    for (const std::string& bytes : {std::string(), binary, huge, std::string("\r\n\r\n\r\n")}) {
        TestSite s;
        run_raw(s, bytes);
    }
    // The 1 MB line is cut, and the file still reaches CloseDoc and makes its three calls. The
    // printed text is exactly Files::kMaxLine characters long, the template's size counting its
    // two quote marks.
    auto calls = run_raw(site, huge);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].size(), std::string("ImprimirGenerico([0000], \"\", 48)").size() + Files::kMaxLine);
}

// keyword_base is case-sensitive and gives -1 for an unknown word. Position 24 falls in
// ImprimirItem's block, while position 14 is described as ignored.
TEST(Interpreter, KeywordsAndPositionsAreDescribed) {
    EXPECT_EQ(keyword_base("ImprimirItem"), 10);
    EXPECT_EQ(keyword_base("CloseDoc"), 0);
    EXPECT_EQ(keyword_base("imprimiritem"), -1);
    EXPECT_EQ(describe_position(24), "ImprimirItem: prints the sale line");
    EXPECT_EQ(describe_position(14), "ignored");
}

}  // namespace
}  // namespace tktsrv
