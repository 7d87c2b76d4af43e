#include "fiscal/interpreter.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::crlf;
using testing::TestSite;

// Runs the lines as one command file and returns the printer's calls.
std::vector<std::string> run(TestSite& site, const std::vector<std::string>& lines, std::string raw = {}) {
    testing::write_file(site.ifh_dir() / "t.ifh", raw.empty() ? crlf(lines) : raw);
    auto file = site.files.open_lines("G:\\Shared\\Files\\IFH\\t.ifh");
    RUN_COMMAND_FILE(*site.app, file);
    return site.printer(site.app->g.GLOBAL_NET_PRINTER >= 1 && site.app->g.GLOBAL_NET_PRINTER <= 4
                            ? site.app->g.GLOBAL_NET_PRINTER
                            : 1)
        .calls;
}

TEST(Interpreter, WorkedExampleTicket) {
    TestSite site;
    site.enable_trace();
    auto calls = run(site, {"respabrir", "1", "ImprimirItem", "Soda", "2", "150", "-", "21", "-", "-", "-", "-",
                            "-", "-", "123", "-", "-", "ImprimirPago", "-", "300", "-", "-", "-", "-", "-", "-"});
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "AbrirDocumento(83)",
                         "ImprimirItem(\"Soda\", 2, 150, 7, 21, 77, 37, 1e-08, 48, 66, 1, \"123\", \"\", 7)",
                         "ImprimirPago(\"Pago\", 300, 84, 48, \"\", 8, 0, \"\")",
                         "CerrarDocumento(0, \"\")",
                     }));
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{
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

}  // namespace
}  // namespace tktsrv
