// The whole program as a venue runs it: the real TKTSRV (and its companion) on
// a fresh demo site, in real time. Every wait polls with a deadline.
#include "fakes/demo_site.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/child_process.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::crlf;
using testing::read_file;
using testing::wait_for;
using testing::write_file;

const std::string kBin = TKTSRV_BINARY_DIR;

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::string ticket(const std::string& description) {
    std::vector<std::string> lines = {"respabrir", "1", "ImprimirItem", description, "1", "100",
                                      "-",         "21"};
    for (int i = 0; i < 6; ++i) lines.push_back("-");
    for (const char* l : {"7", "-", "-", "ImprimirPago", "-", "100", "-", "-", "-", "-", "-", "-"})
        lines.push_back(l);
    return crlf(lines);
}

struct DemoSite : testing::InitializedDemoSite {
    DemoSite() : InitializedDemoSite("DEMOBOX") {}
    std::string journal_text() const { return read_file(journal); }
    std::size_t opened() const { return count(journal_text(), "\"op\":\"AbrirDocumento\""); }
    bool all_printed(const std::vector<std::string>& names) const {
        for (const auto& n : names) {
            if (!fs::exists(ifh / "Printed" / n) || fs::exists(ifh / n))
                return false;
        }
        return true;
    }
};

TEST(DemoSite, ARunningProgramPrintsEveryFileOnceAndStopsWhenAsked) {
    DemoSite site;
    ASSERT_FALSE(site.args.empty());
    EXPECT_TRUE(fs::exists(site.ifh / "01-consumidor-final.ifh"));
    ChildProcess tktsrv(kBin + "/TKTSRV", site.args, site.tmp.path() / "run.txt");
    ASSERT_TRUE(tktsrv.started());

    // The five demo files: four documents and an X closure, none refused.
    ASSERT_TRUE(wait_for(
        [&] {
            return site.all_printed({"01-consumidor-final.ifh", "05-cierre-x.ifh"});
        },
        60s))
        << read_file(site.tmp.path() / "run.txt");
    EXPECT_EQ(site.opened(), 4u);
    EXPECT_EQ(count(site.journal_text(), "\"error\""), 0u) << site.journal_text();

    // One written slowly, in place, in pieces: printed once, whole.
    {
        std::string bytes = ticket("Lento");
        std::size_t piece = bytes.size() / 4 + 1;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            std::ofstream(site.ifh / "lento.ifh", std::ios::binary | std::ios::app)
                << bytes.substr(at, piece);
            std::this_thread::sleep_for(400ms);
        }
    }
    ASSERT_TRUE(wait_for([&] { return site.all_printed({"lento.ifh"}); }, 20s));
    EXPECT_EQ(site.opened(), 5u);
    EXPECT_EQ(count(site.journal_text(), "\"op\":\"CerrarDocumento\""), 4u + 1u);

    // Two hundred at once, each written under another name and renamed.
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        names.push_back("lote-" + std::to_string(i) + ".ifh");
        write_file(site.ifh / (names.back() + ".tmp"), ticket("Lote " + std::to_string(i)));
        fs::rename(site.ifh / (names.back() + ".tmp"), site.ifh / names.back());
    }
    ASSERT_TRUE(wait_for([&] { return site.all_printed(names); }, 60s));
    EXPECT_EQ(site.opened(), 205u);
    EXPECT_EQ(count(site.journal_text(), "\"error\""), 0u);
    EXPECT_GE(count(read_file(site.program / "TKTSRV.deb"), "\"=============\""), 206u);

    // The share goes away and comes back: a file dropped meanwhile is printed once it is back.
    const fs::path shared = site.dir / "G" / "Shared", away = site.dir / "G" / "Shared.away";
    fs::rename(shared, away);
    write_file(away / "Files" / "IFH" / "vuelta.ifh", ticket("Vuelta"));
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(tktsrv.ended()) << read_file(site.tmp.path() / "run.txt");
    EXPECT_TRUE(fs::exists(away / "Files" / "IFH" / "vuelta.ifh"));
    fs::rename(away, shared);
    ASSERT_TRUE(wait_for([&] { return site.all_printed({"vuelta.ifh"}); }, 20s));
    EXPECT_EQ(site.opened(), 206u);

    // A second instance says so and ends at once, not cleanly; the stop file
    // ends the first after a tick.
    ChildProcess second(kBin + "/TKTSRV", site.args, site.tmp.path() / "second.txt");
    EXPECT_EQ(second.wait_exit(15s), 1);
    EXPECT_NE(read_file(site.tmp.path() / "second.txt").find("otra instancia esta en marcha"),
              std::string::npos);
    write_file(site.program / "TKTSRV.stp", "");
    EXPECT_EQ(tktsrv.wait_exit(15s), 0);
    EXPECT_NE(read_file(site.program / "TKTSRV.deb").find("STOPPING WITH"), std::string::npos);
}

TEST(DemoSite, TheCompanionRestartsAKilledProgram) {
    DemoSite site;
    // Real copies beside each other, as an installation has them: the companion
    // recognises TKTSRV by the executable's path.
    fs::remove(site.program / "TKTSRV");
    fs::copy_file(kBin + "/TKTSRV", site.program / "TKTSRV");
    fs::copy_file(kBin + "/TKTSRVMONITOR", site.program / "TKTSRVMONITOR");
    std::string cfg = "interval=1\n";
    for (const auto& a : site.args) cfg += "arg=" + a + "\n";
    write_file(site.program / "TKTSRVMONITOR.cfg", cfg);

    auto tktsrv_pids = [&] {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            auto exe = fs::read_symlink(e.path() / "exe", ec);
            if (!ec && exe == site.program / "TKTSRV")
                out.push_back(std::stoi(e.path().filename().string()));
        }
        return out;
    };
    auto monitor_running = [&] {
        for (const auto& e : fs::directory_iterator("/proc")) {
            std::error_code ec;
            if (fs::read_symlink(e.path() / "exe", ec) == site.program / "TKTSRVMONITOR")
                return true;
        }
        return false;
    };
    // Whatever happens, both end with the test.
    struct Cleanup {
        DemoSite& s;
        ~Cleanup() {
            write_file(s.program / "TKTSRVMONITOR.stp", "");
            write_file(s.program / "TKTSRV.stp", "");
            wait_for([&] { return false; }, 1500ms);
        }
    } cleanup{site};

    // The companion starts TKTSRV, which keeps the companion running in turn.
    ChildProcess monitor(site.program.string() + "/TKTSRVMONITOR", {},
                         site.tmp.path() / "monitor.txt");
    ASSERT_TRUE(monitor.started());
    ASSERT_TRUE(wait_for([&] { return tktsrv_pids().size() == 1; }, 30s))
        << read_file(site.tmp.path() / "monitor.txt");
    pid_t first = tktsrv_pids()[0];
    ASSERT_TRUE(wait_for([&] { return site.all_printed({"05-cierre-x.ifh"}); }, 60s));

    ::kill(first, SIGKILL);
    ASSERT_TRUE(wait_for(
        [&] {
            auto pids = tktsrv_pids();
            return pids.size() == 1 && pids[0] != first;
        },
        30s))
        << read_file(site.tmp.path() / "monitor.txt");
    // The restarted program works: a new file is printed.
    write_file(site.ifh / "despues.ifh", ticket("Despues"));
    EXPECT_TRUE(wait_for([&] { return site.all_printed({"despues.ifh"}); }, 30s));

    // Stopped for maintenance: both end, and the companion does not bring TKTSRV back.
    write_file(site.program / "TKTSRV.stp", "");
    write_file(site.program / "TKTSRVMONITOR.stp", "");
    EXPECT_TRUE(wait_for([&] { return tktsrv_pids().empty() && !monitor_running(); }, 30s));
    EXPECT_TRUE(monitor.ended());
}

}  // namespace
}  // namespace tktsrv
