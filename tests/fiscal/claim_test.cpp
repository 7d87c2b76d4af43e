// Every command file printed exactly once or visibly failed: faults met by the
// cycle and crashes settled at start-up, on the simulated printer.
#include "fiscal/claim.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "fiscal/cycle.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::crlf;

// Builds a command file with one item named item followed by a payment; the item name is what
// read_journal counts, so tests tell files apart by it, and cutting the text before "ImprimirPago"
// leaves a document with no payment or close.
std::string ticket(const std::string& item) {
    std::vector<std::string> l = {"respabrir", "1", "ImprimirItem", item, "1", "100", "-", "21"};
    for (int i = 0; i < 6; ++i) l.push_back("-");
    l.insert(l.end(), {"123", "-", "-", "ImprimirPago", "-", "100"});
    for (int i = 0; i < 6; ++i) l.push_back("-");
    return crlf(l);
}

// A cycle site on a simulated printer 1, connected, with its files port interposed.
struct Site : testing::TestSite {
    // Every files call of the program goes through this wrapper once platform.files points at it,
    // so a test's before hook can throw or move files just before a real operation.
    testing::InterposedFiles hooked{files};
    fs::path sim;
    // Hooks throw only while the virtual local time is before lift; the fault test sets it four
    // seconds after start, so moves fail on the first ticks and can succeed later.
    DateTime lift;  // a fault of the files port lasts until then

    Site() {
        shape_labels();
        enable_trace();
        testing::write_file(shared_dir() / "CommonTables.mdb", "x");
        fs::create_directories(ifh_dir());
        platform.files = &hooked;
        sim = use_sim_printers();
        // Printer 1 is connected before any tick, so the cycle finds it ready when it takes the
        // first file.
        app->HASARNG(1).Conectar("127.0.0.1", 80, 1, 1);
        app->TimerMONITORIFH.set_handler([this] { MONITOR_IFH_TICK(*app); });
        app->TimerMONITORIFH.set_interval(10);
        app->TimerMONITORIFH.set_enabled(true);
    }
    void faults(const std::string& json) { testing::write_file(sim / "faults.json", json); }
    // Advances the event loop by n seconds of virtual time; how many cycle handler runs that makes
    // depends on the timer's interval.
    void ticks(int n) { app->loop.run_for_ms(1000 * n); }
    fs::path working() const { return ifh_dir() / "Working" / "CAJA1"; }
    fs::path failed(const std::string& name) const { return ifh_dir() / "Failed" / (name + ".error.txt"); }

    // How many times each item went out on an issued document, read from the
    // printer's journal; and whether a document is still open at its end.
    std::map<std::string, int> issued;
    bool open = false;
    // Items between AbrirDocumento and CerrarDocumento count only when the close is journaled; a
    // cancel drops them and records carrying an error are skipped, e.g. Abrir, Item A, Cancelar,
    // Abrir, Item A, Cerrar gives issued["A"] = 1; open stays true when the last document was
    // neither closed nor cancelled.
    void read_journal() {
        issued.clear();
        open = false;
        std::vector<std::string> items;
        std::istringstream in(testing::read_file(sim / "journal.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto r = nlohmann::json::parse(line);
            if (r.contains("error")) continue;
            std::string op = r["op"];
            if (op == "AbrirDocumento") open = true, items.clear();
            if (op == "ImprimirItem") items.push_back(r["args"][0]);
            if (op == "CerrarDocumento") {
                for (const auto& i : items) ++issued[i];
                open = false, items.clear();
            }
            if (op == "CancelarDocumento") open = false, items.clear();
        }
    }
    // A plain text search of the journal, so a Z closure counts whether or not its record carries
    // an error.
    bool journal_has_closure() const {
        return testing::read_file(sim / "journal.jsonl").find("\"op\":\"CerrarJornadaFiscal\"") != std::string::npos;
    }
    // Counts the trace texts that begin with prefix, so one message repeated on later ticks shows
    // up as more than one.
    int count_trace(const std::string& prefix) const {
        auto t = trace_texts();
        return static_cast<int>(
            std::count_if(t.begin(), t.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
};

// Each fault ends with every ticket printed once, or visibly failed, and no
// document left open; a file is never run twice.
TEST(ExactlyOnce, FaultsMetByTheCycle) {
    struct Case {
        const char* what;
        std::function<void(Site&)> arrange;
        std::vector<std::string> failed;  // files that must have a Failed entry
        std::string failed_text;          // in their NAME.error.txt
    };
    const Case cases[] = {
        {"refused payment",
         [](Site& s) {
             // nth 1 makes the fault hit the first call of that operation, which belongs to a.ifh,
             // taken before b.ifh here; the expected Failed text is matched against the error file
             // as a substring.
             s.faults(R"({"faults":[{"op":"ImprimirPago","nth":1,"number":-2147220999,"description":"PAGO RECHAZADO"}]})");
         },
         {"a.ifh"}, "PAGO RECHAZADO"},
        {"dropped reply of CerrarDocumento",
         [](Site& s) {
             s.faults(R"({"faults":[{"op":"CerrarDocumento","nth":1,"number":-2147220991,"description":"SIN RESPUESTA"}]})");
         },
         {"a.ifh"}, "verificar en impresora"},
        {"a file cut short inside its ticket",
         [](Site& s) {
             std::string t = ticket("A");
             testing::write_file(s.ifh_dir() / "a.ifh", t.substr(0, t.find("ImprimirPago")));
         },
         {"a.ifh"}, "DOCUMENTO SIN CERRAR"},
        {"read-only \\Printed",
         [](Site& s) {
             // The two files-port cases fail only moves into \Printed and only before lift, so
             // both tickets print once, no Failed entry is expected and the retried move must
             // succeed.
             s.hooked.before = [&s](std::string_view op, const std::string& p) {
                 if (op == "move_file" && p.find("\\Printed\\") != std::string::npos && s.clock.local_now() < s.lift)
                     throw Error(err::kPermissionDenied, "Permission denied", p);
             };
         },
         {}, ""},
        {"full \\Printed",
         [](Site& s) {
             s.hooked.before = [&s](std::string_view op, const std::string& p) {
                 if (op == "move_file" && p.find("\\Printed\\") != std::string::npos && s.clock.local_now() < s.lift)
                     throw Error(err::kDiskFull, "Disk full", p);
             };
         },
         {}, ""},
    };
    // Each case gets a fresh Site and temporary folder, so faults, journal and trace from one case
    // cannot leak into the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        s.lift = s.clock.local_now().plus_seconds(4);
        testing::write_file(s.ifh_dir() / "a.ifh", ticket("A"));
        testing::write_file(s.ifh_dir() / "b.ifh", ticket("B"));
        c.arrange(s);
        // Eight seconds run well past lift, leaving ticks for the cycle to retry the blocked move
        // after the fault ends.
        s.ticks(8);
        s.read_journal();
        EXPECT_FALSE(s.open);
        for (const char* name : {"a.ifh", "b.ifh"}) {
            // The item is the file's first letter in upper case, e.g. "a.ifh" gives "A", matching
            // what was written with ticket().
            std::string item(1, static_cast<char>(std::toupper(name[0])));
            bool must_fail = std::find(c.failed.begin(), c.failed.end(), name) != c.failed.end();
            EXPECT_TRUE(fs::exists(s.ifh_dir() / "Printed" / name)) << name;
            EXPECT_FALSE(fs::exists(s.ifh_dir() / name)) << name;
            EXPECT_FALSE(fs::exists(s.working() / name)) << name;
            EXPECT_LE(s.issued[item], 1) << name;
            if (must_fail) {
                ASSERT_TRUE(fs::exists(s.failed(name))) << name;
                EXPECT_NE(testing::read_file(s.failed(name)).find(c.failed_text), std::string::npos)
                    << testing::read_file(s.failed(name));
                EXPECT_TRUE(fs::exists(s.ifh_dir() / "Failed" / name));
                EXPECT_EQ(s.issued[item], 0) << name;
            } else {
                EXPECT_EQ(s.issued[item], 1) << name;
                EXPECT_FALSE(fs::exists(s.failed(name))) << name;
            }
        }
        // A printer fault must leave exactly one cancellation of the open document in the trace; a
        // move fault must be traced exactly once for a.ifh, not again on each retry tick.
        if (!c.failed.empty()) {
            EXPECT_EQ(s.count_trace("DOCUMENTO ABIERTO CANCELADO"), 1);
        } else {
            EXPECT_EQ(s.count_trace("NO SE PUDO MOVER A Printed: a.ifh"), 1);
        }
    }
}

TEST(ExactlyOnce, ADocumentLeftOpenIsCancelledBeforeTheZ) {
    Site s;
    std::string t = ticket("A");
    // The truncated file opens a document and prints an item but never pays or closes, so the
    // printer is left with a document open before the Z arrives.
    testing::write_file(s.ifh_dir() / "a.ifh", t.substr(0, t.find("ImprimirPago")));
    s.ticks(2);
    testing::write_file(s.ifh_dir() / "z.ifh", crlf({"CerrarJornadaFiscalZ", "1"}));
    s.ticks(2);
    s.read_journal();
    EXPECT_FALSE(s.open);
    auto journal = testing::read_file(s.sim / "journal.jsonl");
    auto z = journal.find("\"op\":\"CerrarJornadaFiscal\"");
    ASSERT_NE(z, std::string::npos);
    // No journal record from the Z onward may carry an error: the open document has to be
    // cancelled before the closure is sent.
    EXPECT_EQ(journal.find("\"error\"", z), std::string::npos) << "the Z went through";
    EXPECT_FALSE(fs::exists(s.failed("z.ifh")));
    EXPECT_TRUE(fs::exists(s.failed("a.ifh")));
}

#ifndef _WIN32
// Entries that are not plain files are left alone and traced once; a link is
// never followed, whatever it points at.
TEST(ExactlyOnce, HostileEntriesAreLeftAloneAndTracedOnce) {
    Site s;
    testing::write_file(s.root() / "secret.ifh", ticket("SECRETO"));
    // A FIFO, a link to a ticket outside the IFH folder, a link to /dev/zero, a file whose open is
    // refused and a name holding a backslash; each one could hang, leak or mislead the cycle if it
    // were read.
    ASSERT_EQ(::mkfifo((s.ifh_dir() / "fifo.ifh").c_str(), 0666), 0);
    fs::create_symlink(s.root() / "secret.ifh", s.ifh_dir() / "link.ifh");
    fs::create_symlink("/dev/zero", s.ifh_dir() / "zero.ifh");
    testing::write_file(s.ifh_dir() / "locked.ifh", ticket("LOCKED"));
    testing::write_file(s.ifh_dir() / "back\\slash.ifh", ticket("SLASH"));
    testing::write_file(s.ifh_dir() / "ok.ifh", ticket("OK"));
    s.hooked.before = [](std::string_view op, const std::string& p) {
        if (op == "open_regular" && p.find("locked.ifh") != std::string::npos)
            throw Error(err::kPermissionDenied, "Permission denied", p);
    };
    // The stop file is created before the ticks run, and the test still expects the OK ticket to
    // be printed.
    testing::write_file(s.program_dir() / "TKTSRV.stp", "");
    s.ticks(5);
    EXPECT_TRUE(s.app->loop.quitting()) << "the stop file is honoured";
    s.read_journal();
    EXPECT_EQ(s.issued, (std::map<std::string, int>{{"OK", 1}}));
    for (const char* name : {"fifo.ifh", "link.ifh", "zero.ifh", "locked.ifh", "back\\slash.ifh"}) {
        // symlink_status checks the entries themselves, so the links must still exist as links,
        // whatever their targets are.
        EXPECT_TRUE(fs::exists(fs::symlink_status(s.ifh_dir() / name))) << name;
    }
    for (const char* name : {"fifo.ifh", "link.ifh", "zero.ifh", "locked.ifh"})
        EXPECT_EQ(s.count_trace(std::string("ARCHIVO NO TOMADO: G:\\Shared\\Files\\IFH\\") + name), 1) << name;
    EXPECT_EQ(s.count_trace("NOMBRE NO VALIDO: back\\slash.ifh"), 1);
}
#endif

TEST(ExactlyOnce, AFileClaimedByAnotherMachineIsNotTouched) {
    Site s;
    testing::write_file(s.ifh_dir() / "a.ifh", ticket("A"));
    const fs::path other = s.ifh_dir() / "Working" / "CAJA2";
    // The other machine renames the file away between our look and our rename.
    s.hooked.before = [&](std::string_view op, const std::string&) {
        if (op != "rename_file" || fs::exists(other / "a.ifh")) return;
        fs::create_directories(other);
        fs::rename(s.ifh_dir() / "a.ifh", other / "a.ifh");
    };
    s.ticks(3);
    s.read_journal();
    EXPECT_TRUE(s.issued.empty());
    EXPECT_TRUE(fs::exists(other / "a.ifh"));
    // Losing a file to another machine is silent: nothing is printed and no refusal is traced.
    EXPECT_EQ(s.count_trace("ARCHIVO NO TOMADO"), 0);
}

// What a crash left in Working is settled with the printer at start-up.
TEST(ExactlyOnce, ClaimedFilesAreSettledAtStartUp) {
    struct Case {
        const char* what;
        // The progress record is written as CR LF key=value lines in a.ifh.progress beside the
        // claimed file.
        const char* record;        // nullptr: none
        bool open_on_printer;      // a document is open when the program starts again
        int issued;                // times the item goes out in the end
        bool uncertain;
        const char* trace;
    };
    const Case cases[] = {
        {"claimed, nothing sent", nullptr, false, 1, false, "RECUPERADO: a.ifh"},
        {"opened, still open", "impresora=1\r\nabierto=7\r\n", true, 1, false, "DOCUMENTO ABIERTO CANCELADO"},
        {"printer noted, open", "impresora=1\r\n", true, 1, false, "DOCUMENTO ABIERTO CANCELADO"},
        {"printer noted, nothing open", "impresora=1\r\n", false, 1, false, "RECUPERADO: a.ifh"},
        {"opened, no longer open", "impresora=1\r\nabierto=7\r\n", false, 0, true, "VERIFICAR EN IMPRESORA: a.ifh"},
        {"closed", "impresora=1\r\nabierto=7\r\ncerrado=7\r\npaginas=1\r\n", false, 0, false,
         "RECUPERADO SIN IMPRIMIR: a.ifh"},
        {"Z sent", "impresora=1\r\nenviado=Z\r\n", false, 0, true, "VERIFICAR EN IMPRESORA: a.ifh"},
        {"finished, move left", "impresora=1\r\nfin=1\r\n", false, 0, false, "RECUPERADO SIN IMPRIMIR: a.ifh"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        fs::create_directories(s.working());
        testing::write_file(s.working() / "a.ifh", ticket("A"));
        if (c.record) testing::write_file(s.working() / "a.ifh.progress", c.record);
        // A leftover temporary record, as from a write cut short, which settling must remove
        // without reading it as a record.
        testing::write_file(s.working() / "a.ifh.progress.tmp", "half");
        if (c.open_on_printer) {
            // Opens a document and prints an item on printer 1 directly, as a crash mid-ticket
            // would leave the printer.
            s.app->HASARNG(1).AbrirDocumento(83);
            s.app->HASARNG(1).ImprimirItem("A", 1, 100, 7, 21, 77, 37, 0, 48, 66, 1, "", "", 7);
        }
        SETTLE_CLAIMED_FILES(*s.app, "G:\\Shared\\Files\\IFH", true);
        s.read_journal();
        EXPECT_FALSE(s.open);
        // The item goes out once more only where nothing shows that the ticket was printed;
        // recorded closed, finished or uncertain tickets are not printed again.
        EXPECT_EQ(s.issued["A"], c.issued);
        EXPECT_EQ(s.journal_has_closure(), false);
        EXPECT_TRUE(fs::exists(s.ifh_dir() / "Printed" / "a.ifh"));
        EXPECT_TRUE(fs::is_empty(s.working())) << "file, record and leftover temporary gone";
        // A Failed entry appears only for the uncertain cases, and its text asks for the printer
        // to be checked.
        EXPECT_EQ(fs::exists(s.failed("a.ifh")), c.uncertain);
        if (c.uncertain) {
            EXPECT_NE(testing::read_file(s.failed("a.ifh")).find("verificar en impresora"), std::string::npos);
        }
        // At least one match is required, so extra traces of the same message do not fail the
        // case.
        EXPECT_GE(s.count_trace(c.trace), 1);
    }
}

TEST(ExactlyOnce, ProgressRecordReadsBackWhatWasWritten) {
    Progress p;
    p.printer = 2;
    p.opened = 41;
    p.closed = 41;
    p.pages = 3;
    p.sent = "Z";
    p.finished = true;
    p.error = "Error = 5 : linea\r\npartida";
    p.last_line = "26: -";
    Progress q = Progress::parse(p.text());
    EXPECT_EQ(q.printer, 2);
    EXPECT_EQ(q.opened, 41);
    EXPECT_EQ(q.closed, 41);
    EXPECT_EQ(q.pages, 3);
    EXPECT_EQ(q.sent, "Z");
    EXPECT_TRUE(q.finished);
    // The CR LF inside the error becomes two spaces, "linea\r\npartida" giving "linea  partida",
    // so each field stays on one line of the record.
    EXPECT_EQ(q.error, "Error = 5 : linea  partida") << "kept on one line";
    EXPECT_EQ(q.last_line, "26: -");
    // A field missing from the record leaves its optional empty rather than set to zero.
    EXPECT_FALSE(Progress::parse("impresora=1\r\n").opened.has_value());
}

}  // namespace
}  // namespace tktsrv
