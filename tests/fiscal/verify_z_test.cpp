/*
 * Tests the Z-closure check: run_verify_z compares the stamp in the register's anchor file with
 * the fiscal printer's date and reports NoZDue, ZDue, PrinterProblem, NoDate or NoAnswer.
 * VerifyZTest sets up a fake site at 00:10 on the 8th with three documents issued and the
 * printer's clock at that moment. Label cell (73, 3) starts as "stale", so each test can see
 * whether the status check wrote it. VerifyZRetryTest drives a simulated printer whose calls fail
 * on chosen attempts and counts them from its journal. The last test checks the command's printed
 * text and exit codes.
 */
#include "fiscal/verify_z.h"

#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

using testing::read_file;
using testing::TestSite;
using testing::write_file;

// PARSE_STAMP reads a yyyyMMddHHmmss stamp whose trailing parts may be missing. "2026121" takes
// the lone 1 as the day. A dash, letter or space anywhere throws an Error numbered
// err::kTypeMismatch, and a call that returns instead counts as a failure.
TEST(ParseStamp, ReadsTheFieldsAndCarriesEmptyParts) {
    EXPECT_EQ(PARSE_STAMP("20261207235000"), DateTime::from_civil(2026, 12, 7, 23, 50, 0));
    EXPECT_EQ(PARSE_STAMP("20261208"), DateTime::from_civil(2026, 12, 8));
    EXPECT_EQ(PARSE_STAMP("202612"), DateTime::from_civil(2026, 11, 30));  // day 0 is the day before the 1st
    EXPECT_EQ(PARSE_STAMP("2026121"), DateTime::from_civil(2026, 12, 1));
    for (const char* bad : {"2026-12-07", "2026120723500x", "20261207 35000"}) {
        try {
            PARSE_STAMP(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kTypeMismatch) << bad;
        }
    }
}

class VerifyZTest : public ::testing::Test {
protected:
    // Every fixture test starts with three documents issued on printer 1 and the printer's clock
    // equal to the site clock.
    explicit VerifyZTest(DateTime now = DateTime::from_civil(2026, 12, 8, 0, 10, 0)) : site(now) {
        site.shape_labels();
        std::filesystem::create_directories(site.shared_dir() / "Files");
        site.app->HFGLabels.set_cell(73, 3, "stale");
        site.printer(1).issued = 3;
        set_printer_clock(now);
    }
    // The printer holds a date and a separate time of day, rebuilt here from the seconds since
    // midnight, so 00:10:00 becomes 600 seconds.
    void set_printer_clock(DateTime t) {
        site.printer(1).date_time = {t.date_part(), DateTime::from_seconds(t.seconds_of_day())};
    }
    std::filesystem::path anchor() const { return site.shared_dir() / "Files" / "CAJA1 1.anc"; }
    // Anchors hold the stamp in double quotes followed by CRLF, the same form the check writes in
    // the first test.
    void write_anchor(const std::string& stamp) { write_file(anchor(), "\"" + stamp + "\"\r\n"); }

    TestSite site;
};

// With no document issued, the check writes the site clock to the anchor, reports NoZDue and marks
// the status OK. An hour later the anchor moves to 01:10, and neither run asks the printer for its
// date and time.
TEST_F(VerifyZTest, BeforeTheFirstDocumentTheAnchorFollowsTheClock) {
    site.printer(1).issued = 0;
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoZDue);
    EXPECT_EQ(read_file(anchor()), "\"20261208001000\"\r\n");
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "OK");
    site.clock.advance_ms(3600 * 1000);
    HASAR_VERIFY_Z(*site.app);
    EXPECT_EQ(read_file(anchor()), "\"20261208011000\"\r\n");
    for (const auto& c : site.printer(1).calls) EXPECT_NE(c, "ConsultarFechaHora()");
}

// An anchor at 23:50 on the 7th against the printer's 00:10 on the 8th crosses a day, so the Z is
// due. The message is shown and then hidden after 5000 ms of the clock, the status check is
// skipped, and the anchor is left as it was.
TEST_F(VerifyZTest, AnAnchorOfYesterdayAsksForTheZ) {
    write_anchor("20261207235000");
    VerifyZOutcome r = run_verify_z(*site.app);
    EXPECT_EQ(r.kind, VerifyZOutcome::ZDue);
    EXPECT_EQ(site.window.shown, (std::vector<std::string>{"Hay Que Hacer el Cierre 'Z'"}));
    EXPECT_FALSE(site.window.visible);
    EXPECT_EQ(site.clock.monotonic_ms(), 5000);
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "stale");  // no status check
    EXPECT_EQ(read_file(anchor()), "\"20261207235000\"\r\n");
}

// With documents issued but no anchor, the current moment is used, which is the same day. No Z is
// due, the status is checked, and no anchor file is created.
TEST_F(VerifyZTest, AMissingAnchorWithDocumentsTakesTheCurrentMoment) {
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoZDue);
    EXPECT_TRUE(site.window.shown.empty());
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "OK");
    EXPECT_FALSE(std::filesystem::exists(anchor()));
}

TEST_F(VerifyZTest, AnEmptyOrUnreadableAnchorCountsAsMissing) {
    // An empty file, a bare line end and an empty quoted stamp each behave like a missing anchor.
    for (const char* content : {"", "\r\n", "\"\"\r\n"}) {
        write_file(anchor(), content);
        site.window.shown.clear();
        EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoZDue) << content;
        EXPECT_TRUE(site.window.shown.empty()) << content;
    }
}

// The site says 00:10 on the 8th while the printer says 23:10 on the 7th. An anchor from the 7th
// raises no Z, so the site's own date alone does not decide.
TEST_F(VerifyZTest, ThePrintersClockIsReadAgainstTheTimeServer) {
    write_anchor("20261207233000");
    // The printer runs an hour late: for it, it is still the 7th.
    set_printer_clock(DateTime::from_civil(2026, 12, 7, 23, 10, 0));
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoZDue);
    EXPECT_TRUE(site.window.shown.empty());
    // An anchor two days old asks for the Z whatever the offset.
    write_anchor("20261206120000");
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::ZDue);
}

// An anchor at 00:05 on the 8th is the same day, so the check goes on to the status. Flag 5 yields
// PrinterProblem with this text and empties the mark in cell (73, 3).
TEST_F(VerifyZTest, AStatusProblemIsShownAndTheMarkStaysClear) {
    write_anchor("20261208000500");
    site.printer(1).printer_flags[5] = true;
    VerifyZOutcome r = run_verify_z(*site.app);
    EXPECT_EQ(r.kind, VerifyZOutcome::PrinterProblem);
    EXPECT_EQ(r.text, "Tampa Aberta");
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "");
}

// A regional short date format without slashes ends the check with NoDate, before any message or
// status check.
TEST_F(VerifyZTest, ADateWithoutSlashesEndsTheCheck) {
    write_anchor("20261207235000");
    site.app->os.regional.short_date = "yyyy-MM-dd";
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoDate);
    EXPECT_TRUE(site.window.shown.empty());
    EXPECT_EQ(site.app->HFGLabels.cell(73, 3), "stale");
}

// Retries, with the simulated printer failing chosen calls.
class VerifyZRetryTest : public ::testing::Test {
protected:
    // Opening and closing document 910 leaves one issued document, so the steps after the document
    // count run.
    VerifyZRetryTest() : site(DateTime::from_civil(2026, 12, 8, 0, 10, 0)) {
        site.shape_labels();
        std::filesystem::create_directories(site.shared_dir() / "Files");
        dir = site.use_sim_printers();
        site.app->HASARNG(1).Conectar("127.0.0.1", 80, 5000, 5000);
        site.app->HASARNG(1).AbrirDocumento(910);
        site.app->HASARNG(1).CerrarDocumento(0, "");
    }
    // Faults are kept per operation in all, and the whole set is rewritten each time. A second
    // call for another operation therefore adds to the first instead of replacing it; nth numbers
    // the failing attempts.
    void fail(const std::string& op, std::initializer_list<int> nths) {
        nlohmann::json faults = nlohmann::json::array();
        for (int n : nths) faults.push_back({{"printer", 1}, {"op", op}, {"nth", n}, {"description", "SIN RESPUESTA"}});
        all[op] = faults;
        nlohmann::json file = {{"faults", nlohmann::json::array()}};
        for (auto& [k, v] : all.items()) {
            for (auto& f : v) file["faults"].push_back(f);
        }
        write_file(dir / "faults.json", file.dump());
    }
    // Counts the journal lines whose op field equals op.
    int count(const std::string& op) {
        std::istringstream in(read_file(dir / "journal.jsonl"));
        int n = 0;
        for (std::string line; std::getline(in, line);) n += nlohmann::json::parse(line)["op"] == op;
        return n;
    }

    TestSite site;
    std::filesystem::path dir;
    nlohmann::json all = nlohmann::json::object();
};

// Attempts 1 to 3 of both queries fail and the fourth answers, so each query is made exactly four
// times and the outcome is still NoZDue.
TEST_F(VerifyZRetryTest, EachStepIsTriedFourTimes) {
    fail("ConsultarDocumentosEmitidos", {1, 2, 3});
    fail("ConsultarFechaHora", {1, 2, 3});
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoZDue);
    EXPECT_EQ(count("ConsultarDocumentosEmitidos"), 4);
    EXPECT_EQ(count("ConsultarFechaHora"), 4);
}

// Four failures of the document count use up the retries: the outcome is NoAnswer, the date query
// is never made, and no message appears.
TEST_F(VerifyZRetryTest, AFourthFailureEndsWithoutAMessage) {
    fail("ConsultarDocumentosEmitidos", {1, 2, 3, 4});
    EXPECT_EQ(run_verify_z(*site.app).kind, VerifyZOutcome::NoAnswer);
    EXPECT_EQ(count("ConsultarDocumentosEmitidos"), 4);
    EXPECT_EQ(count("ConsultarFechaHora"), 0);
    EXPECT_TRUE(site.window.shown.empty());
}

TEST(VerifyZCommand, ConnectsThePrinterAndReportsTheOutcome) {
    TestSite site(DateTime::from_civil(2026, 12, 8, 0, 10, 0));
    site.shape_labels();
    std::filesystem::create_directories(site.shared_dir() / "Files");
    auto dir = site.use_sim_printers();
    site.app->HFGFiscalPrinters = Table(2, 26);
    site.app->HFGFiscalPrinters.set_cell(0, 1, "IFH1");
    site.app->HFGFiscalPrinters.set_cell(0, 4, "127.0.0.1");
    site.app->HFGFiscalPrinters.set_cell(0, 25, "HASAR P441 IFH1");
    site.app->HFGFiscalPrinters.set_cell(1, 1, "IFH2");
    site.app->HFGFiscalPrinters.set_cell(1, 4, "10.9.9.9");
    site.network.ping_answers["127.0.0.1"] = {true, 0, 1, {}};

    std::ostringstream out;
    // The fresh simulated printer has issued nothing, so the first run is NoZDue and records
    // printer 1 as connected.
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 1, out), 0);
    EXPECT_EQ(out.str(), "Printer 1: no Z closure due; status OK\n");
    EXPECT_EQ(site.app->g.GLOBAL_CONNECTED_PRINTERS, "1");

    // A document yesterday at 23:50 on the printer's clock, the anchor taken then.
    write_file(site.shared_dir() / "Files" / "CAJA1 1.anc", "\"20261207235000\"\r\n");
    site.app->HASARNG(1).AbrirDocumento(910);
    site.app->HASARNG(1).CerrarDocumento(0, "");
    out.str("");
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 1, out), 1);
    EXPECT_EQ(out.str(), "Printer 1: Hay Que Hacer el Cierre 'Z'\n");

    out.str("");
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 2, out), 2);
    EXPECT_NE(out.str().find("printer 2 is not connected"), std::string::npos) << out.str();
    out.str("");
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 7, out), 2);

    // Status flags injected through faults.json do not change the exit code 1, because a Z due is
    // reported before any status. Only after the anchor is removed does the problem text come out,
    // with exit code 3.
    testing::write_file(dir / "faults.json", R"({"status":{"1":{"fiscal":[false,false,false,false,false,false,false,false,false,true,false,false,true]}}})");
    out.str("");
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 1, out), 1);  // the Z comes first
    std::filesystem::remove(site.shared_dir() / "Files" / "CAJA1 1.anc");
    out.str("");
    EXPECT_EQ(RUN_VERIFY_Z_COMMAND(*site.app, 1, out), 3);
    EXPECT_EQ(out.str(), "Printer 1: no Z closure due, but the printer reports: Erro de Execu\xC3\xA7\xC3\xA3o\n");
}

}  // namespace
}  // namespace tktsrv
