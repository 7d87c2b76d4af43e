/*
 * Checks how the steering file faults.json in the fixture folder, written by steer(), overrides
 * the simulated printers: status flags per printer, an error at the nth call of an operation, a
 * dropped connection, and a clock set per printer. Calls are counted per printer and per operation
 * over the life of the process, across every control created for that printer. A changed file is
 * read again at the next call. A malformed file is reported once and applies nothing. The
 * simulator's journal records each call with its arguments and its result or error, and some tests
 * check single entries of it.
 */
#include "printer/sim/sim_printer_fixture.h"

namespace tktsrv {
namespace {

TEST_F(SimPrinterTest, StatusFlagsFollowTheOpenDocumentUnlessTheFaultFileSetsThem) {
    auto p = connected();
    FiscalFlags idle = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(idle[9]);  // memory initialised
    EXPECT_FALSE(idle[10]);
    EXPECT_FALSE(idle[11]);
    EXPECT_EQ(p->ConsultarEstadoImpresora(), PrinterFlags{});
    // Opening a ticket turns on both open-document flags; the memory-initialised flag stays on.
    p->AbrirDocumento(83);
    FiscalFlags open = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(open[10]);
    EXPECT_TRUE(open[11]);

    // Once the file gives a printer's arrays, they are reported exactly as written and replace the
    // flags taken from its state, so flags 9 and 10 now read false even though the memory is
    // initialised and a ticket is open.
    steer(R"({"status":{"1":{"impresora":[false,false,false,true,false,true,false,false],
                              "fiscal":[false,false,false,false,false,false,true,false,false,false,false,false,false]}}})");
    PrinterFlags m = p->ConsultarEstadoImpresora();
    EXPECT_TRUE(m[3] && m[5]);
    FiscalFlags f = p->ConsultarEstadoFiscal();
    EXPECT_TRUE(f[6]);
    EXPECT_FALSE(f[9]);
    EXPECT_FALSE(f[10]);
    // Printer 2 keeps its own flags.
    EXPECT_TRUE(connected(2)->ConsultarEstadoFiscal()[9]);
}

TEST_F(SimPrinterTest, TheNthCallOfAnOperationFailsAsTheFaultFileSays) {
    // Printer 1's first AbrirDocumento and its second ImprimirItem fail; each entry sets the
    // number and the description of its error.
    steer(R"({"faults":[{"printer":1,"op":"ImprimirItem","nth":2,"number":-2147467259,
                         "description":"DOCUMENTO EXCEDE JORNADA FISCAL"},
                        {"printer":1,"op":"AbrirDocumento","nth":1,"number":12345,"description":"Tama\u00f1o inv\u00e1lido"}]})");
    auto p = connected();
    auto p2 = connected(2);
    try {
        p->AbrirDocumento(83);
        FAIL() << "the first AbrirDocumento should fail";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 12345);
        EXPECT_EQ(e.description(), "Tama\xF1o inv\xE1lido");  // Windows-1252 inside
    }
    // This is the second open, not the first, so it succeeds.
    p->AbrirDocumento(83);
    sell(*p, 1, 10);
    // Only the second item fails; the third runs normally, and an empty string from refusal()
    // means no error was raised.
    EXPECT_EQ(refusal([&] { sell(*p, 1, 10); }), "DOCUMENTO EXCEDE JORNADA FISCAL");
    EXPECT_EQ(refusal([&] { sell(*p, 1, 10); }), "");
    // Counted per printer: printer 2's second item is not the first printer's.
    p2->AbrirDocumento(83);
    sell(*p2, 1, 10);
    EXPECT_EQ(refusal([&] { sell(*p2, 1, 10); }), "");

    // The journal stores the description as UTF-8, while the thrown error carries the Windows-1252
    // bytes checked above.
    auto lines = journal_lines();
    EXPECT_EQ(lines[2],
              "{\"printer\":1,\"op\":\"AbrirDocumento\",\"args\":[83],\"error\":{\"number\":12345,"
              "\"description\":\"Tama\xC3\xB1o inv\xC3\xA1lido\"}}");
    EXPECT_TRUE(errors_.str().empty()) << errors_.str();
}

TEST_F(SimPrinterTest, CallsAreCountedOverTheLifeOfTheProcessAcrossControls) {
    // This entry has no number, and it still raises an error with the given description.
    steer(R"({"faults":[{"printer":3,"op":"Conectar","nth":2,"description":"SIN RESPUESTA"}]})");
    // This control's Conectar is call 1 for printer 3.
    connected(3);
    // A second control of the same printer makes the second call.
    auto again = factory_(3);
    EXPECT_EQ(refusal([&] { again->Conectar("127.0.0.1", 80, 5000, 5000); }), "SIN RESPUESTA");
    // The failed connect leaves this second control unconnected, so its next call is refused.
    EXPECT_EQ(refusal([&] { again->ConsultarEstadoImpresora(); }), "IMPRESORA NO CONECTADA");
}

TEST_F(SimPrinterTest, ADisconnectFaultDropsTheConnection) {
    // The entry names no printer, and it still takes effect on printer 4.
    steer(
        R"({"faults":[{"op":"ConsultarEstadoImpresora","nth":1,"description":"ERROR DE COMUNICACION","disconnect":true}]})");
    auto p = connected(4);
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoImpresora(); }), "ERROR DE COMUNICACION");
    // With "disconnect" set, the error also drops the link, so the next call is refused as not
    // connected.
    EXPECT_EQ(refusal([&] { p->ConsultarEstadoFiscal(); }), "IMPRESORA NO CONECTADA");
}

TEST_F(SimPrinterTest, TheFaultFileIsReadAgainWhenItChanges) {
    auto p = connected();
    p->AbrirDocumento(910);  // 1st
    p->CerrarDocumento(0, "");
    // The open above was call 1. This file targets call 2 and the rewritten file targets call 3,
    // so each one is hit by the very next open, which shows the count was kept while the file
    // changed.
    steer(R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":2,"description":"UNO"}]})");
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "UNO");
    steer(R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":3,"description":"DOS"}]})");
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "DOS");
    std::filesystem::remove(dir() / "faults.json");
    // With the file removed there is no fault left, and the fourth open succeeds.
    EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "");
}

TEST_F(SimPrinterTest, AMalformedFaultFileIsReportedOnceAndInjectsNothing) {
    // Each text is wrong in exactly one way: broken syntax, an unknown operation name, nth given
    // as a string, a status array of the wrong length, a time that cannot be read, and a date that
    // does not exist.
    const std::string bad[] = {
        R"({"faults":[{"printer":1,"op":"ImprimirItem","nth":1,"description":"X"}],)",  // not JSON
        R"({"faults":[{"printer":1,"op":"ImprimirIten","nth":1,"description":"X"}]})",  // no such
                                                                                        // operation
        R"({"faults":[{"printer":1,"op":"AbrirDocumento","nth":"1"}]})",
        R"({"status":{"1":{"impresora":[true,false]}}})", R"({"clock":{"1":"mañana"}})",
        R"({"clock":{"1":"2027-02-29 10:00:00"}})",  // no such day
    };
    auto p = connected();
    for (const auto& text : bad) {
        SCOPED_TRACE(text);
        // Clearing the stream lets each round check only its own report.
        errors_.str("");
        steer(text);
        // A malformed file injects nothing, so the open succeeds and is closed again to leave the
        // next round idle.
        EXPECT_EQ(refusal([&] { p->AbrirDocumento(910); }), "");
        p->CerrarDocumento(0, "");
        EXPECT_NE(errors_.str().find((dir() / "faults.json").string()), std::string::npos)
            << errors_.str();
        EXPECT_NE(errors_.str().find("malformed"), std::string::npos);
        std::string first = errors_.str();
        // Another call with the same unchanged file must add nothing to the report.
        p->ConsultarEstadoFiscal();
        EXPECT_EQ(errors_.str(), first);  // said once, not at every call
    }
}

TEST_F(SimPrinterTest, TheClockOfTheFaultFileRunsOnFromWhenItWasRead) {
    auto p = connected();
    // With no clock entry, the printer reports its time from the fixture's clock.
    PrinterDateTime local = p->ConsultarFechaHora();
    EXPECT_EQ(local.date, DateTime::from_civil(2026, 12, 7));
    EXPECT_EQ(local.time.seconds_of_day(), 14 * 3600 + 40 * 60 + 53);
    steer(R"({"clock":{"1":"2026-12-08 09:00:00"}})");
    // The clock entry takes effect when the changed file is read, and time runs on from that
    // moment: 90 s later the clock reads 09:01:30 on the set day.
    p->ConsultarEstadoImpresora();  // the file is read at this call
    clock_.advance_ms(90'000);
    PrinterDateTime set = p->ConsultarFechaHora();
    EXPECT_EQ(set.date, DateTime::from_civil(2026, 12, 8));
    EXPECT_EQ(set.time.seconds_of_day(), 9 * 3600 + 90);
    // The entry names only printer 1, so printer 2 keeps the fixture's date.
    EXPECT_EQ(connected(2)->ConsultarFechaHora().date, DateTime::from_civil(2026, 12, 7));
    auto lines = journal_lines();
    // The journal keeps the result of the query made before the file changed, at index 1.
    EXPECT_EQ(
        lines[1],
        R"({"printer":1,"op":"ConsultarFechaHora","args":[],"result":["2026-12-07","14:40:53"]})");
}

}  // namespace
}  // namespace tktsrv
