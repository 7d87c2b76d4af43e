#include "fiscal/cycle.h"

#include <gtest/gtest.h>

#include "fakes/interposed_files.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::TestSite;

const std::string kFreeText = crlf({"Generico", "1", "-", "-", "Generic2", "hola", "CloseDoc"});

// A site ready for the cycle: \Shared holds a file, the command folder exists.
struct CycleSite : TestSite {
    CycleSite() {
        shape_labels();
        testing::write_file(shared_dir() / "CommonTables.mdb", "x");
        fs::create_directories(ifh_dir());
        app->TimerMONITORIFH.set_handler([this] { MONITOR_IFH_TICK(*app); });
        app->TimerMONITORIFH.set_interval(10);
        app->TimerMONITORIFH.set_enabled(true);
    }
    // Runs exactly n more ticks (the first comes after 10 ms, then one a second).
    void ticks(int n) {
        app->loop.run_for_ms(started_ ? 1000 * n : 10 + 1000 * (n - 1));
        started_ = true;
    }
    bool started_ = false;
    std::vector<std::string> ifh_names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(ifh_dir())) {
            if (e.is_regular_file()) out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST(Cycle, WhichFilesAreCommandFiles) {
    struct Case {
        const char* name;
        bool is_command;
    };
    const Case cases[] = {{"ticket.ifh", true}, {"TICKET.Ifh", true}, {"IFH", true},     {"a.b.IFH", true},
                          {"ticket.ifh.tmp", false}, {"ticket.txt", false}, {"ifh.txt", false}, {"x.ifhx", false}};
    for (const auto& c : cases) EXPECT_EQ(is_command_file(c.name), c.is_command) << c.name;
}

TEST(Cycle, ProcessesEveryCommandFileInListingOrderAndMovesIt) {
    CycleSite site;
    site.enable_trace();
    testing::write_file(site.ifh_dir() / "b.IFH", crlf({"Cancelar", "2"}));
    testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
    testing::write_file(site.ifh_dir() / "IFH", crlf({"Cancelar", "3"}));
    testing::write_file(site.ifh_dir() / "note.txt", "keep me");
    testing::write_file(site.ifh_dir() / "Printed" / "a.ifh", "older copy");
    site.ticks(1);

    EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"note.txt"});
    EXPECT_EQ(testing::read_file(site.ifh_dir() / "Printed" / "a.ifh"), kFreeText);
    EXPECT_TRUE(fs::exists(site.ifh_dir() / "Printed" / "IFH"));
    EXPECT_TRUE(fs::exists(site.ifh_dir() / "Logs"));
    // The free-text document looks for a document left open before opening its own.
    ASSERT_EQ(site.printer(1).calls.size(), 4u);
    EXPECT_EQ(site.printer(1).calls[0], "ConsultarEstadoFiscal()");
    EXPECT_EQ(site.printer(2).calls, std::vector<std::string>{"CancelarDocumento()"});
    EXPECT_EQ(site.printer(3).calls, std::vector<std::string>{"CancelarDocumento()"});
    EXPECT_EQ(site.trace_texts(), (std::vector<std::string>{"CerrarDocumento", "=============", "",
                                                             "Cancelar Documento", "=============", "",
                                                             "Cancelar Documento", "=============", ""}));
    EXPECT_TRUE(site.app->TimerMONITORIFH.enabled());
    EXPECT_EQ(site.app->TimerMONITORIFH.interval(), 1000);
}

TEST(Cycle, NothingHappensWithoutTheSharedFilesOrTheCommandFolder) {
    for (int variant = 0; variant < 3; ++variant) {
        CycleSite site;
        testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
        testing::write_file(site.program_dir() / "TKTSRV.stp", "");
        if (variant == 0) fs::remove(site.shared_dir() / "CommonTables.mdb");  // only a folder left
        if (variant == 1) site.app->HFGLabels.set_cell(4, 4, "G:\\Shared\\Files\\Nope");
        if (variant == 2) site.app->HFGLabels.set_cell(0, 0, "Q:\\Shared");  // drive gone
        site.ticks(65);
        EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"a.ifh"}) << variant;
        EXPECT_FALSE(site.app->loop.quitting()) << "stop files are not looked at";
        EXPECT_FALSE(fs::exists(site.ifh_dir() / "Logs")) << variant;
        EXPECT_TRUE(site.app->TimerMONITORIFH.enabled()) << variant;
    }
}

TEST(Cycle, HeartbeatOnTheSixtiethFullTick) {
    CycleSite site;
    site.app->g.GLOBAL_SITE_CODE = "ABC";
    auto log = site.ifh_dir() / "Logs" / "ABC 261207 IFH.log";
    site.ticks(59);
    EXPECT_FALSE(fs::exists(log));
    site.ticks(1);
    EXPECT_EQ(testing::read_lines(log).size(), 1u);
    site.ticks(60);
    EXPECT_EQ(testing::read_lines(log).size(), 2u);
}

TEST(Cycle, StopFileEndsTheProgramAfterTheFilesOfItsTick) {
    for (const char* stop : {"TKTSRV.stp", "TKTSRVS.stp"}) {
        CycleSite site;
        site.enable_trace();
        testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
        testing::write_file(site.program_dir() / stop, "");
        site.ticks(3);
        EXPECT_TRUE(site.app->loop.quitting());
        EXPECT_EQ(site.ifh_names(), std::vector<std::string>{});
        auto traces = site.trace_texts();
        EXPECT_EQ(traces.back(), "STOPPING WITH " + join(site.platform.program_folder, stop));
        EXPECT_FALSE(site.app->TimerMONITORIFH.enabled()) << "ended inside the tick";
    }
}

TEST(Cycle, AFileThatCannotBeMovedIsNeverRunAgainAndMovedOnceItCan) {
    CycleSite site;
    site.enable_trace();
    testing::write_file(site.ifh_dir() / "a.ifh", crlf({"Cancelar", "1"}));
    fs::create_directories(site.ifh_dir() / "Printed" / "a.ifh" / "x");  // a folder in the way
    site.ticks(5);
    EXPECT_EQ(site.printer(1).calls, (std::vector<std::string>{"CancelarDocumento()"}));
    EXPECT_EQ(site.ifh_names(), std::vector<std::string>{});
    const auto claimed = site.ifh_dir() / "Working" / "CAJA1" / "a.ifh";
    EXPECT_TRUE(fs::exists(claimed));
    auto traces = site.trace_texts();
    EXPECT_EQ(std::count_if(traces.begin(), traces.end(),
                            [](const std::string& t) { return t.rfind("NO SE PUDO MOVER A Printed: a.ifh", 0) == 0; }),
              1)
        << "traced once, not at every tick";

    fs::remove_all(site.ifh_dir() / "Printed" / "a.ifh");
    site.ticks(1);
    EXPECT_EQ(site.printer(1).calls.size(), 1u);
    EXPECT_FALSE(fs::exists(claimed));
    EXPECT_FALSE(fs::exists(claimed.string() + ".progress"));
    EXPECT_EQ(testing::read_file(site.ifh_dir() / "Printed" / "a.ifh"), crlf({"Cancelar", "1"}));
}

// The settle rule's site: the real files port behind one whose answer about
// a file's writer each test scripts, and the moments files were claimed.
struct SettleSite : CycleSite {
    testing::InterposedFiles files{TestSite::files};
    using State = Files::WriterState;
    std::map<std::string, std::int64_t> claimed_at;  // name -> monotonic ms of its claim
    std::vector<std::string> order;                   // claims and log writes, in order

    SettleSite() {
        platform.files = &files;
        app->cycle.wait_for_settled_files = true;
        files.before = [this](std::string_view op, const std::string& path) {
            const std::string name = path.substr(path.find_last_of("\\/") + 1);
            if (op == "rename_file" && path.find("Working") != std::string::npos) {
                claimed_at.emplace(name, clock.monotonic_ms());
                order.push_back("claim " + name);
            }
            if (op == "append" && path.find("Logs") != std::string::npos) order.push_back("heartbeat");
        };
    }
    std::int64_t claimed(const std::string& name) const {
        auto it = claimed_at.find(name);
        return it == claimed_at.end() ? -1 : it->second;
    }
};

// The platform's word on the writer decides when it has one: a file whose
// writer still has it waits however long it stays unchanged, and is taken at
// the first tick after its writer is done.
TEST(CycleSettle, TheWriterStateDecidesWhenThePlatformKnowsIt) {
    using State = Files::WriterState;
    struct Case {
        const char* what;
        State first, later;
        bool settling;
        int waits;  // ticks it stays in the folder
    };
    const Case cases[] = {
        {"done at once", State::done, State::done, true, 0},
        {"writing for three ticks", State::still_writing, State::done, true, 3},
        {"writing, settling switched off", State::still_writing, State::still_writing, false, 0},
    };
    for (const auto& c : cases) {
        SettleSite site;
        site.app->cycle.wait_for_settled_files = c.settling;
        testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
        site.files.writer_states["a.ifh"] = c.first;
        for (int tick = 0; tick < c.waits; ++tick) {
            site.ticks(1);
            EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"a.ifh"}) << c.what << " tick " << tick;
        }
        site.files.writer_states["a.ifh"] = c.later;
        site.ticks(1);
        EXPECT_EQ(site.ifh_names(), std::vector<std::string>{}) << c.what;
        // Taken the moment the tick saw it, with no wait inside the tick.
        EXPECT_EQ(site.claimed("a.ifh"), 10 + 1000 * c.waits) << c.what;
        EXPECT_EQ(site.printer(1).calls.size(), 4u) << c.what;
    }
}

// A file that does not hold its whole document yet, and whose writer the
// platform does not see (or saw close it, but it may come back for the rest),
// is taken once the program's own clock has seen it unchanged for kQuietMs;
// the share's clock is never compared with ours. A file seen at one tick and
// unchanged a second later is looked at again within that tick, once its
// quiet time is complete. A whole document is taken at once.
TEST(CycleSettle, AFileWithoutItsWholeDocumentIsTakenAfterItsQuietTime) {
    using State = Files::WriterState;
    const std::string unfinished = kFreeText.substr(0, kFreeText.size() - 2);  // CloseDoc without its line end
    struct Case {
        const char* what;
        State state;
        const std::string& content;
        int years;  // the local clock against the file's time
        std::int64_t claimed;
    };
    const Case cases[] = {
        {"whole, writer unseen", State::unknown, kFreeText, 0, 10},
        {"unfinished, writer unseen", State::unknown, unfinished, 0, 10 + kQuietMs},
        {"unfinished, clock 30 years behind", State::unknown, unfinished, -30, 10 + kQuietMs},
        {"unfinished, clock 30 years ahead", State::unknown, unfinished, 30, 10 + kQuietMs},
        {"unfinished, writer closed it", State::done, unfinished, 0, 10 + kQuietMs},
    };
    for (const auto& c : cases) {
        SettleSite site;
        site.files.writer_states["a.ifh"] = c.state;
        testing::write_file(site.ifh_dir() / "a.ifh", c.content);
        site.clock.set_local(DateTime::from_civil(2026 + c.years, 12, 7, 14, 0, 0));
        site.ticks(1);  // at 10 ms: first seen
        if (c.claimed > 10) {
            EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"a.ifh"}) << c.what;
        }
        site.ticks(1);  // at 1010 ms: 300 ms of its quiet time left
        EXPECT_EQ(site.ifh_names(), std::vector<std::string>{}) << c.what;
        EXPECT_EQ(site.claimed("a.ifh"), c.claimed) << c.what;
        EXPECT_EQ(site.printer(1).calls.size(), 4u) << c.what;
    }
}

// A writer that pauses between pieces restarts the quiet time with each one,
// also when the piece comes during the look within the tick.
TEST(CycleSettle, AWriterPausingUpToASecondIsNeverReadHalfWay) {
    const std::string head = crlf({"Generico", "1", "-", "-"});
    const std::string tail = crlf({"Generic2", "x"}) + "CloseDoc";  // not known to be whole
    SettleSite site;
    site.files.writer_states["slow.ifh"] = Files::WriterState::unknown;
    testing::write_file(site.ifh_dir() / "slow.ifh", head);
    int infos = 0;
    auto claims = site.files.before;
    site.files.before = [&](std::string_view op, const std::string& path) {
        // The writer's second piece lands while the tick looks again.
        if (op == "info" && path.ends_with("slow.ifh") && ++infos == 3)
            std::ofstream(site.ifh_dir() / "slow.ifh", std::ios::binary | std::ios::app) << tail;
        claims(op, path);
    };
    site.ticks(2);
    EXPECT_EQ(infos, 3) << "seen at 10 ms, at 1010 ms and again within that tick";
    EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"slow.ifh"});
    site.ticks(1);
    EXPECT_EQ(site.ifh_names(), std::vector<std::string>{});
    EXPECT_EQ(site.printer(1).calls.size(), 4u) << "read whole";
    // Taken kQuietMs after the last change it saw (the look inside the second tick).
    EXPECT_EQ(site.claimed("slow.ifh"), 10 + kQuietMs + kQuietMs);
}

TEST(CycleSettle, AStopFileAtStartWaitsForTheFilesThatWereThere) {
    SettleSite site;
    testing::write_file(site.ifh_dir() / "slow.ifh", kFreeText);
    site.files.writer_states["slow.ifh"] = Files::WriterState::still_writing;
    testing::write_file(site.program_dir() / "TKTSRV.stp", "");
    site.ticks(3);
    EXPECT_FALSE(site.app->loop.quitting()) << "slow.ifh is still being written";
    // A file dropped after start does not hold the stop back.
    testing::write_file(site.ifh_dir() / "new.ifh", kFreeText);
    site.files.writer_states["new.ifh"] = Files::WriterState::still_writing;
    site.files.writer_states["slow.ifh"] = Files::WriterState::done;
    site.ticks(1);
    EXPECT_TRUE(site.app->loop.quitting());
    EXPECT_EQ(site.ifh_names(), std::vector<std::string>{"new.ifh"});
    EXPECT_EQ(site.printer(1).calls.size(), 4u);
}

// The heartbeat may ask a server for the time: the tick's files go first.
TEST(CycleSettle, TheHeartbeatIsWrittenAfterTheFilesOfItsTick) {
    SettleSite site;
    site.app->g.GLOBAL_SITE_CODE = "ABC";
    site.ticks(59);
    testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
    site.files.writer_states["a.ifh"] = Files::WriterState::done;
    site.ticks(1);
    EXPECT_EQ(site.order, (std::vector<std::string>{"claim a.ifh", "heartbeat"}));
}

TEST(Cycle, ASharedFolderVanishingMidTickStillReArms) {
#ifdef _WIN32
    // Under wine, std::filesystem::remove_all never returns when the folder
    // holds a file open with FILE_SHARE_DELETE (seen with a ten-line program),
    // and Windows itself refuses to remove it: the vanishing share is tried on POSIX.
    GTEST_SKIP() << "the folder cannot be removed while the claimed file is open";
#endif
    CycleSite site;
    site.enable_trace();
    // The command file's printer line points at a folder check that fails after it.
    testing::write_file(site.ifh_dir() / "a.ifh", kFreeText);
    site.app->HFGLabels.set_cell(4, 4, "G:\\Shared\\Files\\IFH");
    site.platform.make_printer = [&](int) -> std::unique_ptr<PrinterControl> {
        fs::remove_all(site.ifh_dir());  // the share goes while the file is printed
        return std::make_unique<testing::RecordingPrinter>();
    };
    site.ticks(2);
    EXPECT_TRUE(site.app->TimerMONITORIFH.enabled());
    EXPECT_EQ(site.app->TimerMONITORIFH.interval(), 1000);
}

}  // namespace
}  // namespace tktsrv
