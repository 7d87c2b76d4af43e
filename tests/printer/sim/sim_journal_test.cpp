/*
 * Checks the JSON-lines journal the simulated printer writes: one object per call with the printer
 * number, the operation, its arguments in order and its result. Text attributes appear as arrays
 * of four booleans, and calls without a value show a null result.
 */
#include <nlohmann/json.hpp>

#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

TEST_F(SimPrinterTest, JournalWritesEachResultInItsForm) {
    auto p = connected();
    p->AbrirDocumento(910);
    p->ImprimirGenerico(TextAttributes{false, true, true, false}, "Caf\xE9 gratis", 48);
    p->CerrarDocumento(0, "");
    p->FijarLineaZona(1, TextAttributes{true, false, false, true}, "Bolos \x80", 84, 70);
    p->CerrarJornadaFiscal(88);
    p->ConsultarEstadoImpresora();
    auto lines = journal_lines();
    // There are seven lines because connected() journals its Conectar first, so index 2 is
    // ImprimirGenerico and the six calls below follow in order.
    ASSERT_EQ(lines.size(), 7u);
    // The escaped input byte comes back as a longer byte sequence, so journal text is not a raw
    // copy of the argument.
    EXPECT_EQ(lines[2],
              "{\"printer\":1,\"op\":\"ImprimirGenerico\",\"args\":[[false,true,true,false],"
              "\"Caf\xC3\xA9 gratis\",48],\"result\":null}");
    // A closed document's result is written as an array, here number 1 and one page.
    EXPECT_EQ(lines[3], R"({"printer":1,"op":"CerrarDocumento","args":[0,""],"result":[1,1]})");
    EXPECT_EQ(lines[4],
              "{\"printer\":1,\"op\":\"FijarLineaZona\",\"args\":[1,[true,false,false,true],"
              "\"Bolos \xE2\x82\xAC\",84,70],\"result\":null}");
    EXPECT_EQ(
        lines[6],
        R"({"printer":1,"op":"ConsultarEstadoImpresora","args":[],"result":[false,false,false,false,false,false,false,false]})");
    // The closure record is too long to match whole, so only its keys and report type are checked.
    auto x = nlohmann::json::parse(lines[5]);
    EXPECT_EQ(x["op"], "CerrarJornadaFiscal");
    ASSERT_TRUE(x["result"].is_object());
    for (const char* key :
         {"report_type",    "z_number",    "z_date",     "df_cancelled", "df_issued",
          "df_total",       "df_taxed",    "df_vat",     "df_untaxed",   "df_exempt",
          "df_other_taxes", "dnfh_issued", "dnfh_total", "nc_cancelled", "nc_issued",
          "nc_total",       "nc_taxed",    "nc_vat",     "nc_untaxed",   "nc_exempt",
          "nc_other_taxes", "x_amount"}) {
        EXPECT_TRUE(x["result"].contains(key)) << key;
    }
    EXPECT_EQ(x["result"]["report_type"], 88);
}

}  // namespace
}  // namespace tktsrv
