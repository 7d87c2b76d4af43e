// The whole program in virtual time: start-up, the cycle, the watchdog check
// and a Z closure, over a real CommonTables database and the simulated printer.
#include <gtest/gtest.h>

#include "config/database_key.h"
#include "fakes/fake_instance.h"
#include "fakes/test_site.h"
#include "fakes/virtual_system_timers.h"
#include "mdbwriter.h"
#include "platform/posix/mdb_database.h"
#include "startup/init.h"
#include "startup/scramble.h"
#include "startup/startup.h"
#include "suite_tables.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::crlf;
using testing::read_file;
using testing::write_file;

const DatabaseKeySettings kKey{"9876543210", "#", 2, 5};

std::string scrambled(std::string s) {
    SCRAMBLE_TEXT(s);
    return s;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct Program : testing::TestSite {
    testing::FakeInstance instance;
    MdbDatabaseEngine engine{[this](const std::string& p) { return files.native(p); }};
    fs::path sim;

    Program() {
        platform.instance = &instance;
        platform.database = &engine;
        sim = use_sim_printers();
        network.ping_answers["127.0.0.1"] = PingResult{true, 1, 1, ""};
        app->cycle.wait_for_settled_files = true;  // as the real program
        write_file(program_dir() / "MainMachine.ord", "\"" + scrambled("CAJA1") + "\"\r\n");
        write_file(program_dir() / ("TKTSRVMONITOR" + std::string(kExecutableSuffix)), "companion");
        const std::vector<std::pair<std::string, std::string>> values = {
            {"68_0", "fallback"}, {kDbKeyConstantValue, kKey.constant}, {kDbKeyMarkerValue, kKey.marker},
            {kDbKeyPositionsValue, "2,5"}};
        for (const auto& [name, value] : values) {
            registry.set_text(RegRoot::LocalMachine, kLabelsRegistryKey, name, scrambled(value));
        }
        fs::remove_all(shared_dir());  // the share is not there yet
        CONNECT_TIMERS(*app);
    }

    void make_share() {
        mdbwriter::SuiteTables t;
        t.password = derive_password("0000000042", kKey, Regional{});
        t.settings = {{0, "Bolera"}, {14, "BOLERA SA"}, {69, "abc"}};
        t.computers = {{"CAJA1", {}}};
        t.printers = {{1, "IFH1", "HASAR", "P441", "127.0.0.1", {}, {}}};
        fs::create_directories(shared_dir() / "Files");
        mdbwriter::write(mdbwriter::common_tables(t), (shared_dir() / "CommonTables ABC 0000000042.mdb").string());
    }
    void run_until_s(double s) { app->loop.run_for_ms(static_cast<std::int64_t>(s * 1000) - clock.monotonic_ms()); }
    std::string journal() const { return read_file(sim / "journal.jsonl"); }
    bool companion_started() const {
        for (const auto& c : processes.calls) {
            if (c.rfind("start ", 0) == 0) return true;
        }
        return false;
    }
};

// The timers' countdowns on the loop's clock, and in the system's timers as
// on Windows.
class WholeProgram : public ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Countdowns, WholeProgram, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SystemTimers" : "Clock"; });

TEST_P(WholeProgram, StartsWhenTheShareAppearsThenRunsTheCycle) {
    Program p;
    testing::VirtualSystemTimers timers{p.clock};
    if (GetParam()) p.app->loop.use_timer_host(&timers);
    STARTUP_MAIN(*p.app);
    EXPECT_TRUE(p.app->TimerFOLDERS.enabled());
    EXPECT_FALSE(p.app->TimerMONITORIFH.enabled());

    // Three retries a minute apart find nothing; the share appears before the fourth run.
    p.run_until_s(3 * 60 + 1);
    EXPECT_FALSE(p.app->TimerMONITORIFH.enabled());
    EXPECT_TRUE(p.journal().empty()) << "no printer touched before start-up succeeds";
    p.make_share();
    p.run_until_s(4 * 60 + 0.005);  // the fourth run, before the cycle's first tick
    ASSERT_TRUE(p.app->TimerMONITORIFH.enabled());
    EXPECT_FALSE(p.app->TimerFOLDERS.enabled());
    EXPECT_EQ(p.app->g.GLOBAL_SHARED_ROOT, "G:");
    EXPECT_EQ(p.app->g.GLOBAL_SITE_CODE, "ABC");
    EXPECT_EQ(p.app->HFGFiscalPrinters.cell(0, 25), "HASAR P441 IFH1");
    EXPECT_EQ(count(p.journal(), "\"op\":\"Conectar\""), 1u);
    EXPECT_EQ(p.app->g.GLOBAL_CONNECTED_PRINTERS, "1");
    EXPECT_TRUE(p.registry.query(RegRoot::LocalMachine, kAutostartKey, "TKTSRV").has_value());

    // Ticks 1 to 5 (a second apart, the first 10 ms after start-up): no
    // watchdog check yet; the 6th full tick runs it.
    const double started = p.clock.monotonic_ms() / 1000.0;
    p.run_until_s(started + 4.5);
    EXPECT_FALSE(p.companion_started());
    p.run_until_s(started + 5.5);
    EXPECT_TRUE(p.companion_started());

    // The 60th full tick writes the first heartbeat.
    const fs::path logs = p.ifh_dir() / "Logs";
    auto heartbeat_lines = [&] {
        std::size_t n = 0;
        for (const auto& e : fs::directory_iterator(logs)) n += testing::read_lines(e.path()).size();
        return n;
    };
    p.run_until_s(started + 58.5);
    EXPECT_EQ(heartbeat_lines(), 0u);
    p.run_until_s(started + 59.5);
    EXPECT_EQ(heartbeat_lines(), 1u);
    EXPECT_TRUE(fs::exists(logs / "ABC 261207 IFH.log"));

    // A Z closure refreshes the printer's zones.
    write_file(p.ifh_dir() / "z.ifh", crlf({"CerrarJornadaFiscalZ", "1"}));
    p.run_until_s(started + 63);
    EXPECT_TRUE(fs::exists(p.ifh_dir() / "Printed" / "z.ifh"));
    const std::string j = p.journal();
    auto z = j.find("\"op\":\"CerrarJornadaFiscal\"");
    ASSERT_NE(z, std::string::npos);
    EXPECT_EQ(count(j.substr(z), "\"op\":\"FijarLineaZona\""), 13u);
    EXPECT_EQ(count(j.substr(z), "\"op\":\"FijarConfiguracion\",\"args\":[57,\"0\"]"), 1u);
    EXPECT_EQ(count(j, "\"error\""), 0u) << j;
}

}  // namespace
}  // namespace tktsrv
