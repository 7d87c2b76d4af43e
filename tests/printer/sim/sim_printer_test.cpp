/*
 * Drives the simulated printer through its connection rule and a day of documents. It checks both
 * the values the calls return and what they leave in the journal and the closure reports.
 */
#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

TEST_F(SimPrinterTest, EveryCallButConectarIsRefusedWhileNotConnected) {
    auto p = factory_(1);
    // Even Desconectar is refused while disconnected. Each refusal is still journaled, with an
    // error object in place of a result, so the journal ends with seven lines.
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(83); }), "IMPRESORA NO CONECTADA");
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoImpresora(); }), "IMPRESORA NO CONECTADA");
    EXPECT_EQ(refusal([&] { p->Desconectar(); }), "IMPRESORA NO CONECTADA");
    p->Conectar("10.0.0.5", 80, 5000, 2500.5);
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    p->Desconectar();
    EXPECT_EQ(refusal([&] { p->CancelarDocumento(); }), "IMPRESORA NO CONECTADA");

    auto lines = journal_lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(
        lines[0],
        R"({"printer":1,"op":"AbrirDocumento","args":[83],"error":{"number":-2147467259,"description":"IMPRESORA NO CONECTADA"}})");
    // Timeouts are journaled as floating values, so 5000 comes out as 5000.0 while the port stays
    // an integer.
    EXPECT_EQ(
        lines[3],
        R"({"printer":1,"op":"Conectar","args":["10.0.0.5",80,5000.0,2500.5],"result":null})");
    EXPECT_EQ(lines[4], R"({"printer":1,"op":"AbrirDocumento","args":[83],"result":1})");
    EXPECT_EQ(lines[5], R"({"printer":1,"op":"Desconectar","args":[],"result":null})");
}

TEST_F(SimPrinterTest, DocumentsFeedTheDailyTotalsOfTheXAndZReports) {
    auto p = connected();
    // Ticket: 2 x 150 at 21 %, a discount of 30, paid with 300.
    EXPECT_EQ(p->AbrirDocumento(83), 1);
    sell(*p, 2, 150);
    p->ImprimirAjuste("Descuento", 30, 48, 66, "", 66);
    // ImprimirPago returns the change: 2 x 150 = 300, less the 30 discount, is 270, so paying 300
    // returns 30.
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 300, 84, 48, "", 8, 0, ""), 30);
    CloseDocumentResult closed = p->CerrarDocumento(0, "");
    EXPECT_EQ(closed.numero, 1);
    EXPECT_EQ(closed.paginas, 1);
    // Ticket A for a customer, exempt item, two payments.
    p->CargarDatosCliente("Bolos SA", kValidCuit, 73, 67, "Calle 1", "", "", "");
    EXPECT_EQ(p->AbrirDocumento(81), 1);  // its own series
    sell(*p, 1, 100, 0);
    // The change stays 0 while part of the total is still owed: 60 of 100 is paid, then 50 more
    // makes 110 and gives 10 back.
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 60, 84, 48, "", 8, 0, ""), 0);
    EXPECT_DOUBLE_EQ(p->ImprimirPago("Pago", 50, 84, 48, "", 8, 0, ""), 10);
    p->CerrarDocumento(0, "");
    // A cancelled ticket, a credit note, a non-fiscal document.
    EXPECT_EQ(p->AbrirDocumento(83), 2);
    sell(*p, 1, 999);
    p->CancelarDocumento();
    EXPECT_EQ(p->AbrirDocumento(110), 1);
    sell(*p, 1, 121);
    p->ImprimirPago("Credito", 121, 84, 48, "", 8, 0, "");
    p->CerrarDocumento(0, "");
    p->AbrirDocumento(910);
    p->ImprimirGenerico(TextAttributes{}, "Gracias", 48);
    p->CerrarDocumento(0, "");
    // The count of five includes the cancelled ticket among the five documents opened.
    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 5);

    ClosureRecord x = p->CerrarJornadaFiscal(88);
    EXPECT_EQ(x.report_type, 88);
    // The X amount of 370 is 270 + 100 from the two closed tickets; the cancelled 999 and the
    // credit note are left out.
    EXPECT_DOUBLE_EQ(x.x_amount, 370);
    EXPECT_EQ(x.z_number, 0);
    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 5);  // an X does not end the day

    clock_.advance_ms(60'000);
    ClosureRecord z = p->CerrarJornadaFiscal(90);
    EXPECT_EQ(z.report_type, 90);
    EXPECT_EQ(z.z_number, 1);
    // The Z date is the clock's time at the call: 14:40:53 plus the 60 000 ms advance.
    EXPECT_EQ(z.z_date, DateTime::from_civil(2026, 12, 7, 14, 41, 53));
    EXPECT_EQ(z.df_issued, 2);
    EXPECT_EQ(z.df_cancelled, 1);
    EXPECT_DOUBLE_EQ(z.df_total, 370);
    // Prices include VAT, so 270 at 21 % splits into 270 / 1.21 taxed plus the rest as VAT.
    // Likewise, 121 on the credit note gives 100 and 21.
    EXPECT_NEAR(z.df_taxed, 270 / 1.21, 1e-9);
    EXPECT_NEAR(z.df_vat, 270 - 270 / 1.21, 1e-9);
    EXPECT_DOUBLE_EQ(z.df_exempt, 100);
    EXPECT_DOUBLE_EQ(z.df_untaxed, 0);
    EXPECT_EQ(z.dnfh_issued, 1);
    EXPECT_EQ(z.nc_issued, 1);
    EXPECT_EQ(z.nc_cancelled, 0);
    EXPECT_DOUBLE_EQ(z.nc_total, 121);
    EXPECT_NEAR(z.nc_taxed, 100, 1e-9);
    EXPECT_NEAR(z.nc_vat, 21, 1e-9);

    // A Z resets the day's count, and a second Z right after it gets number 2 with empty totals.
    EXPECT_EQ(p->ConsultarDocumentosEmitidos(0), 0);
    ClosureRecord z2 = p->CerrarJornadaFiscal(90);
    EXPECT_EQ(z2.z_number, 2);
    EXPECT_EQ(z2.df_issued, 0);
    EXPECT_DOUBLE_EQ(z2.df_total, 0);
    EXPECT_EQ(p->AbrirDocumento(83), 3);  // numbering goes on across closures
}

}  // namespace
}  // namespace tktsrv
