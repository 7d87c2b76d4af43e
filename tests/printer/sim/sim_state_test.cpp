/*
 * Checks that the simulated printer keeps its state in files in its folder, so that a control
 * built later by a new factory for the same printer picks up the open document, the counters and
 * the paper as they were left. It also checks that a state file that cannot be parsed is reported
 * and the printer starts afresh.
 */
#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

// A demo killed and started again meets the printer as it was left.
TEST_F(SimPrinterTest, APrinterOpenedAgainFromItsFolderIsAsItWasLeft) {
    {
        auto p = connected();
        p->FijarLineaZona(1, {}, "BOLERA", 84, 70);
        p->AbrirDocumento(sim_doc::kConsumerTicket);
        sell(*p, 1, 100);
        p->ImprimirPago("Efectivo", 100, 84, 48, "", 8, 0, "");
        EXPECT_EQ(p->CerrarDocumento(0, "").numero, 1);
        p->AbrirDocumento(sim_doc::kConsumerTicket);
        p->CancelarDocumento();
        p->AbrirDocumento(sim_doc::kConsumerTicket);  // left open: the process is killed here
        sell(*p, 2, 50);
    }
    // A new factory over the same folder plays the restarted process, so anything seen below must
    // have come from the files.
    auto restarted = make_sim_printer_factory(dir(), clock_, errors_)(1);
    restarted->Conectar("127.0.0.1", 80, 5000, 5000);
    EXPECT_TRUE(document_open(restarted->ConsultarEstadoFiscal()));
    // Issued counts the cancelled ticket and the open one too.
    EXPECT_EQ(restarted->ConsultarDocumentosEmitidos(0), 3);
    restarted->ImprimirPago("Efectivo", 100, 84, 48, "", 8, 0, "");
    // The resumed ticket closes as number 3, because 1 was closed and 2 was cancelled.
    EXPECT_EQ(restarted->CerrarDocumento(0, "").numero, 3);
    ClosureRecord z = restarted->CerrarJornadaFiscal(90);
    // The Z counts tickets 1 and 3 as issued and ticket 2 as cancelled, and its total is 100 from
    // each of the two tickets.
    EXPECT_EQ(z.df_issued, 2);
    EXPECT_EQ(z.df_cancelled, 1);
    EXPECT_DOUBLE_EQ(z.df_total, 200);
    EXPECT_EQ(restarted->ConsultarDocumentosEmitidos(0), 0);  // a Z starts the day again
    EXPECT_NE(read_file(dir() / "paper-1.txt").find("BOLERA"), std::string::npos);

    auto again = make_sim_printer_factory(dir(), clock_, errors_)(1);
    again->Conectar("127.0.0.1", 80, 5000, 5000);
    // The first Z was saved, so this one is number 2; the ticket numbers carry on across the Z,
    // and the next one is 4.
    EXPECT_EQ(again->CerrarJornadaFiscal(90).z_number, 2);
    EXPECT_EQ(again->AbrirDocumento(sim_doc::kConsumerTicket), 4);
    EXPECT_TRUE(errors_.str().empty()) << errors_.str();
}

TEST_F(SimPrinterTest, AStateFileThatCannotBeReadStartsThePrinterAfreshAndSaysSo) {
    std::filesystem::create_directories(dir());
    // This is a truncated JSON object that cannot be parsed.
    write_file(dir() / "state-1.json", "{\"last_number\":");
    auto p = make_sim_printer_factory(dir(), clock_, errors_)(1);
    p->Conectar("127.0.0.1", 80, 5000, 5000);
    EXPECT_FALSE(document_open(p->ConsultarEstadoFiscal()));
    EXPECT_EQ(p->AbrirDocumento(sim_doc::kConsumerTicket), 1);
    EXPECT_NE(errors_.str().find("state-1.json is unreadable; printer 1 starts afresh"),
              std::string::npos)
        << errors_.str();
}

}  // namespace
}  // namespace tktsrv
