/*
 * Reads one printer's paper roll file, paper-<n>.txt, and checks that the header zone, the
 * document, its totals, the footer zone and the Z report appear in that order.
 */
#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

TEST_F(SimPrinterTest, ThePaperRollShowsTheDocumentWithItsZonesAndTheReports) {
    auto p = connected(2);
    p->FijarLineaZona(1, TextAttributes{false, false, true, false}, "BOLERA CENTRAL", 84, 70);
    p->FijarLineaZona(2, TextAttributes{false, false, false, false}, "Gracias por su visita", 84,
                      84);
    p->FijarLineaZona(3, TextAttributes{false, false, false, false}, "Vuelva pronto", 84, 84);
    p->FijarLineaZona(3, TextAttributes{true, false, false, false}, "", 84, 84);  // erased again
    p->AbrirDocumento(83);
    p->ImprimirItem("Caf\xE9", 2, 150, 7, 21, 77, 37, 0, 48, 66, 1, "123", "", 7);
    // Quantity 2 at 150 gives 300.00, and paying 500 leaves 200.00 printed under SU VUELTO.
    p->ImprimirPago("Pago", 500, 84, 48, "", 8, 0, "");
    p->CerrarDocumento(0, "");
    p->CerrarJornadaFiscal(90);
    std::string paper = read_file(dir() / "paper-2.txt");
    auto at = [&](const std::string& s) { return paper.find(s); };
    ASSERT_NE(at("BOLERA CENTRAL"), std::string::npos) << paper;
    EXPECT_LT(at("BOLERA CENTRAL"), at("TIQUE"));
    EXPECT_LT(at("TIQUE"), at("Caf\xC3\xA9 [123]"));
    EXPECT_NE(at("300.00"), std::string::npos) << paper;
    EXPECT_LT(at("TOTAL"), at("SU VUELTO"));
    EXPECT_NE(at("200.00"), std::string::npos) << paper;
    EXPECT_LT(at("SU VUELTO"), at("Gracias por su visita"));
    EXPECT_EQ(at("Vuelva pronto"), std::string::npos);
    EXPECT_LT(at("Gracias por su visita"), at("INFORME DIARIO DE CIERRE Z"));
    // Only printer 2 was used, so printer 1 has no roll file.
    EXPECT_FALSE(std::filesystem::exists(dir() / "paper-1.txt"));
}

}  // namespace
}  // namespace tktsrv
