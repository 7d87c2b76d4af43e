/*
 * Checks that the simulated printer refuses each call its document state forbids, with the exact
 * text of the refusal, and that a refusal leaves the document numbering and the fiscal day as they
 * were. The table test gives every case an idle printer from the fixture, runs an optional setup
 * step, then the call under test, and compares the text that refusal() yields. The other two tests
 * follow document numbers across a refused open, and across a fiscal day that reaches 24 hours and
 * is then closed with a Z.
 */
#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

TEST_F(SimPrinterTest, RefusesWhatTheDocumentStateDoesNotAllow) {
    // before puts the printer into the state the case needs, and call is the one operation that
    // must be refused with exactly the text in refused.
    struct Case {
        const char* name;
        std::function<void(PrinterControl&)> before;
        std::function<void(PrinterControl&)> call;
        const char* refused;
    };
    auto none = [](PrinterControl&) {};
    // open(type) builds a step that opens a document of that type, so one entry can use it both as
    // setup and as the refused call, as "open while open" does.
    auto open = [](std::int32_t type) {
        return [type](PrinterControl& p) { p.AbrirDocumento(type); };
    };
    // Sells one line through the fixture's sell helper; several cases use it as the call that must
    // be refused.
    auto item = [](PrinterControl& p) { sell(p, 1, 10); };
    const Case cases[] = {
        {"item with nothing open", none, item, "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"adjustment with nothing open", none,
         [](PrinterControl& p) { p.ImprimirAjuste("Desc", 1, 48, 66, "", 66); },
         "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"payment with nothing open", none,
         [](PrinterControl& p) { p.ImprimirPago("Pago", 1, 84, 48, "", 8, 0, ""); },
         "NO HAY DOCUMENTO FISCAL ABIERTO"},
        {"item in a non-fiscal document", open(910), item,
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"free text in a ticket", open(83),
         [](PrinterControl& p) { p.ImprimirGenerico(TextAttributes{}, "hola", 48); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"open while open", open(83), open(910), "DOCUMENTO YA ABIERTO"},
        {"ticket A without customer", none, open(81), "FALTAN DATOS DEL CLIENTE"},
        {"credit note A without customer", none, open(112), "FALTAN DATOS DEL CLIENTE"},
        {"customer inside a document", open(83),
         [](PrinterControl& p) {
             p.CargarDatosCliente("Bolos SA", kValidCuit, 73, 67, "Calle 1", "", "", "");
         },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"CUIT with a wrong check digit", none,
         [](PrinterControl& p) {
             // The refusal quotes the document number exactly as it was passed in.
             p.CargarDatosCliente("Bolos SA", "20-12345678-0", 73, 67, "Calle 1", "", "", "");
         },
         "PARAMETRO INVALIDO NUMERODOCUMENTO: 20-12345678-0"},
        {"unknown document type", none, open(99), "TIPO DE DOCUMENTO INVALIDO"},
        {"item after the payment",
         [](PrinterControl& p) {
             // After a payment the ticket no longer takes items, so the item that follows is
             // refused.
             p.AbrirDocumento(83);
             sell(p, 1, 10);
             p.ImprimirPago("Pago", 10, 84, 48, "", 8, 0, "");
         },
         item, "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"VAT rate the printer does not know", open(83),
         [](PrinterControl& p) { sell(p, 1, 10, 19); }, "PARAMETRO INVALIDO ALICUOTAIVA"},
        {"close with nothing open", none, [](PrinterControl& p) { p.CerrarDocumento(0, ""); },
         "NO HAY DOCUMENTO ABIERTO"},
        {"cancel with nothing open", none, [](PrinterControl& p) { p.CancelarDocumento(); },
         "NO HAY DOCUMENTO ABIERTO"},
        {"Z with a document open", open(83), [](PrinterControl& p) { p.CerrarJornadaFiscal(90); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"zone line with a document open", open(910),
         [](PrinterControl& p) { p.FijarLineaZona(1, TextAttributes{}, "x", 84, 70); },
         "COMANDO INVALIDO PARA EL ESTADO ACTUAL"},
        {"unknown report type", none, [](PrinterControl& p) { p.CerrarJornadaFiscal(7); },
         "PARAMETRO INVALIDO TIPOREPORTE"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases cycle over printers 1 to 4 (n = 0 gives 1, n = 3 gives 4, n = 4 gives 1 again), so
        // a printer is reused and may still hold a document an earlier case left open.
        auto p = connected(1 + n++ % 4);
        // Each case starts from an idle printer.
        try {
            // With nothing open the cancel raises and the error is ignored; either way the printer
            // is idle before before() runs.
            p->CancelarDocumento();
        } catch (const Error&) {
        }
        c.before(*p);
        // The whole description must match, not just part of it.
        EXPECT_EQ(refusal([&] { c.call(*p); }), c.refused);
    }
}

TEST_F(SimPrinterTest, ARefusedOpenLeavesTheNumberingAlone) {
    auto p = connected();
    // The second open is refused because a document is already open, and it must not use up a
    // number: after the cancel the next open gets 2, not 3.
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "DOCUMENTO YA ABIERTO");
    p->CancelarDocumento();
    EXPECT_EQ(p->AbrirDocumento(83), 2);
}

TEST_F(SimPrinterTest, AFiscalDayLongerThan24HoursRefusesNewDocumentsUntilTheZ) {
    auto p = connected();
    p->AbrirDocumento(83);
    sell(*p, 1, 10);
    p->CerrarDocumento(0, "");
    // 86399 s after the first ticket the day is still valid, so the non-fiscal document below
    // opens normally.
    clock_.advance_ms((24 * 3600 - 1) * 1000LL);
    p->AbrirDocumento(910);
    p->CerrarDocumento(0, "");
    // One more second brings the day to a full 86400 s, and from then on every open is refused
    // until the Z.
    clock_.advance_ms(1000);
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "DOCUMENTO EXCEDE JORNADA FISCAL");
    p->CerrarJornadaFiscal(90);
    // After the Z the ticket gets 2, which shows the refused open used up no number.
    EXPECT_EQ(p->AbrirDocumento(83), 2);
}

}  // namespace
}  // namespace tktsrv
