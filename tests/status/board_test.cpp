/*
 * Checks the status board, SnapshotBoard, which gathers the cycle's finished files, the printers,
 * the companion, the traffic light and the hourly counts into a JSON snapshot written to
 * kStatusFileName in the program folder. StatusSite wires the board into a TestSite, interposes
 * its file port so that every write_durable of the snapshot is counted and can be made to throw,
 * and drives MONITOR_IFH_TICK from TimerMONITORIFH, with ticks(n) advancing the loop by whole
 * ticks. Tests read the snapshot either from that file or straight from board.render(), and parse
 * it with nlohmann::json. The app's status() calls start, end_of_tick, error_record and stopped
 * are also invoked directly, to control when a snapshot is written.
 */
#include "status/board.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/status_mailbox.h"
#include "core/traffic_light.h"
#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "fiscal/cycle.h"
#include "platform/error.h"
#include "printer/connect.h"
#include "status/snapshot_format.h"
#include "watchdog/watchdog.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::crlf;

// Builds one sale command file for the given printer: a respabrir line, one ImprimirItem and one
// ImprimirPago, each followed by its fixed fields and six '-' fillers, joined with CRLF.
std::string ticket(const std::string& printer) {
    std::vector<std::string> l = {"respabrir", printer, "ImprimirItem", "Linea", "1", "100",
                                  "-",         "21"};
    for (int i = 0; i < 6; ++i) l.push_back("-");
    l.insert(l.end(), {"123", "-", "-", "ImprimirPago", "-", "100"});
    for (int i = 0; i < 6; ++i) l.push_back("-");
    return crlf(l);
}

// A site ready for the cycle, with the status board wired in and its files
// port interposed so that the writes of the snapshot can be counted or made
// to fail.
struct StatusSite : testing::TestSite {
    // Wraps the base TestSite's files; declared here, after the base, so those files exist when it
    // is built.
    testing::InterposedFiles hooked{files};
    int status_writes = 0;
    std::function<void()> on_status_write;

    SnapshotBoard board{*app};

    explicit StatusSite(DateTime start = DateTime::from_civil(2026, 12, 7, 14, 40, 53))
        : TestSite(start) {
        // These set-up writes happen before platform.files is pointed at hooked below, so they are
        // neither checked nor counted.
        app->wire_status(&board);
        shape_labels();
        testing::write_file(shared_dir() / "CommonTables.mdb", "x");
        fs::create_directories(ifh_dir());
        platform.files = &hooked;
        hooked.before = [this](std::string_view op, const std::string& path) {
            // Every other path passes through unchecked.
            if (path.find(kStatusFileName) == std::string::npos)
                return;
            // Only a write through a temporary name and a rename is whole at every moment.
            EXPECT_EQ(op.find("write_durable") == 0 || op == "present" || op == "read_all", true)
                << op;
            // present and read_all of the snapshot are allowed but not counted; status_writes
            // counts only durable writes.
            if (op != "write_durable")
                return;
            ++status_writes;
            // Runs after the count, so a write made to fail by throwing still counts as an
            // attempt.
            if (on_status_write)
                on_status_write();
        };
        app->TimerMONITORIFH.set_handler([this] { MONITOR_IFH_TICK(*app); });
        // The first tick is due 10 ms after the loop starts.
        app->TimerMONITORIFH.set_interval(10);
        app->TimerMONITORIFH.set_enabled(true);
    }
    void ticks(int n) {
        // The first call must reach the 10 ms first tick, so n ticks take 10 + 1000 * (n - 1) ms;
        // each later call runs 1000 ms per tick.
        app->loop.run_for_ms(started_ ? 1000 * n : 10 + 1000 * (n - 1));
        started_ = true;
    }
    fs::path status_path() const { return program_dir() / kStatusFileName; }
    std::string text() const { return testing::read_file(status_path()); }
    Json snapshot() const { return Json::parse(text()); }
    // Returns the first element of list whose key equals value, or nullptr when none does; at()
    // throws if an element lacks the key.
    static const Json* find(const Json& list, const char* key, const Json& value) {
        for (const auto& e : list)
            if (e.at(key) == value)
                return &e;
        return nullptr;
    }
    // Whether the 10 ms first tick has already been run through by ticks().
    bool started_ = false;
};

// Replaces HFGFiscalPrinters with 26-column rows: column 1 holds the printer's name, 4 its address
// and 25 a description built from the name; the other columns stay empty.
void load_printers(App& app, const std::vector<std::pair<std::string, std::string>>& rows) {
    app.HFGFiscalPrinters = Table(0, 26);
    for (const auto& [fp, ip] : rows) {
        std::size_t i = app.HFGFiscalPrinters.rows();
        app.HFGFiscalPrinters.add_row();
        app.HFGFiscalPrinters.set_cell(i, 1, fp);
        app.HFGFiscalPrinters.set_cell(i, 4, ip);
        app.HFGFiscalPrinters.set_cell(i, 25, "HASAR " + fp);
    }
}

TEST(StatusBoard, FilesDoneShowTheirDocumentOrTheirErrorAndTheHourIsCounted) {
    StatusSite site;
    // Printers 1 and 2 are listed here, and both show up on the board below.
    site.app->g.GLOBAL_CONNECTED_PRINTERS = "12";
    // Printer 2 refuses the sale line: a Z closure is due.
    site.printer(2).failures.emplace("ImprimirItem",
                                     Error(-2147467259, "DOCUMENTO EXCEDE JORNADA FISCAL"));
    site.printer(1).next_document = 345;
    testing::write_file(site.ifh_dir() / "a.ifh", ticket("1"));
    testing::write_file(site.ifh_dir() / "b.ifh", ticket("2"));
    testing::write_file(site.ifh_dir() / "c.ifh", crlf({"Cancelar", "1"}));
    // One tick handles all three command files.
    site.ticks(1);

    Json s = site.snapshot();
    ASSERT_EQ(s["recent"].size(), 3u);
    const Json* a = StatusSite::find(s["recent"], "name", "a.ifh");
    const Json* b = StatusSite::find(s["recent"], "name", "b.ifh");
    const Json* c = StatusSite::find(s["recent"], "name", "c.ifh");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ((*a)["ok"], true);
    // The document number is printer 1's next_document, 345, and its type is Tique.
    EXPECT_EQ((*a)["document"], (Json{{"type", "Tique"}, {"number", 345}}));
    EXPECT_TRUE((*a)["error"].is_null());
    EXPECT_EQ((*a)["failed"], false);
    EXPECT_EQ((*a)["printer"], 1);

    EXPECT_EQ((*b)["ok"], false);
    // A failed file shows its error as Error = code : text and is moved into Failed.
    EXPECT_EQ((*b)["error"], "Error = -2147467259 : DOCUMENTO EXCEDE JORNADA FISCAL");
    EXPECT_EQ((*b)["failed"], true);
    EXPECT_TRUE(fs::exists(site.ifh_dir() / "Failed" / "b.ifh"));
    EXPECT_EQ((*b)["printer"], 2);

    // A cancellation prints nothing: no document, and it is not the ticket before it.
    EXPECT_EQ((*c)["ok"], true);
    EXPECT_TRUE((*c)["document"].is_null());

    const Json* p1 = StatusSite::find(s["printers"], "number", 1);
    const Json* p2 = StatusSite::find(s["printers"], "number", 2);
    ASSERT_TRUE(p1 && p2);
    EXPECT_EQ((*p1)["documents"]["Tique"], 345);
    EXPECT_EQ((*p1)["z_due"], false);
    EXPECT_EQ((*p2)["z_due"], true);

    // Only the printed ticket counts, in the hour 14:00 of the day that began at 06:00.
    EXPECT_EQ(s["per_hour"]["day"], "2026-12-07");
    std::vector<int> counts(24, 0);
    // Hour 14 counted from a business day starting at 06:00 lands at index 8, 14 minus 6.
    counts[8] = 1;
    EXPECT_EQ(s["per_hour"]["counts"].get<std::vector<int>>(), counts);
    EXPECT_EQ(s["shared_root"]["reachable"], true);
    EXPECT_TRUE(s["waiting"].empty());
}

TEST(StatusBoard, APrinterThatDidNotConnectSaysWhyUntilARetryConnectsIt) {
    StatusSite site;
    load_printers(*site.app, {{"IFH1", "10.0.0.1"}, {"IFH2", "10.0.0.2"}, {"IFH3", "10.0.0.3"}});
    // Printers 1 and 3 answer ping, 2 does not; printer 3 then refuses the connection itself.
    site.network.ping_answers["10.0.0.1"] = {true, 1, 1, {}};
    site.network.ping_answers["10.0.0.3"] = {true, 1, 1, {}};
    site.printer(3).failures.emplace("Conectar", Error(-2147220990, "Sin respuesta del equipo"));
    HASAR_CONNECT_IFH(*site.app, "ALL");

    struct Case {
        int number;
        const char* address;
        bool connected;
        Json reason;
    };
    auto check = [&](const std::vector<Case>& cases, const Json& s, const char* when) {
        ASSERT_EQ(s["printers"].size(), cases.size()) << when;
        for (const auto& c : cases) {
            const Json* p = StatusSite::find(s["printers"], "number", c.number);
            ASSERT_TRUE(p) << when << " printer " << c.number;
            EXPECT_EQ((*p)["address"], c.address) << when;
            EXPECT_EQ((*p)["connected"], c.connected) << when << " printer " << c.number;
            EXPECT_EQ((*p)["reason"], c.reason) << when << " printer " << c.number;
        }
    };
    // A ping failure reads PING sin respuesta, while a connection error is written as Error = code
    // - text, with a dash rather than the colon used for a failed file.
    check({{1, "10.0.0.1", true, nullptr},
           {2, "10.0.0.2", false, "PING sin respuesta: no answer"},
           {3, "10.0.0.3", false, "Error = -2147220990 - Sin respuesta del equipo"}},
          Json::parse(site.board.render()), "after start-up");
    // The connected printer's status read is on its card, the others have none.
    Json s = Json::parse(site.board.render());
    // Only the connected printer carries a status read; printer 2 has a null status.
    EXPECT_EQ((*StatusSite::find(s["printers"], "number", 1))["paper"], "ok");
    EXPECT_TRUE((*StatusSite::find(s["printers"], "number", 2))["status"].is_null());

    // Printer 2 comes back; the cycle's retry connects it.
    site.network.ping_answers["10.0.0.2"] = {true, 1, 1, {}};
    // 32 ticks give the cycle's retry time to reach printer 2 again; printer 3 still fails the
    // same way.
    site.ticks(32);
    check({{1, "10.0.0.1", true, nullptr},
           {2, "10.0.0.2", true, nullptr},
           {3, "10.0.0.3", false, "Error = -2147220990 - Sin respuesta del equipo"}},
          site.snapshot(), "after the retry, in the file");
}

TEST(StatusBoard, WrittenOnChangeAndRefreshedEveryMinuteNotOnIdleTicks) {
    StatusSite site;
    // Past the first look for the companion (the 6th tick), which is news.
    site.ticks(7);
    ASSERT_EQ(site.status_writes, 2);
    // With nothing new, 50 ticks add no write.
    site.ticks(50);
    EXPECT_EQ(site.status_writes, 2) << "idle ticks write nothing";

    testing::write_file(site.ifh_dir() / "a.ifh", crlf({"Cancelar", "1"}));
    site.ticks(1);
    EXPECT_EQ(site.status_writes, 3) << "a file done is written in its tick";
    EXPECT_EQ(site.snapshot()["recent"][0]["name"], "a.ifh");

    // The minute is counted from the last write: the file done at the 58th tick is written then,
    // 59 more ticks add nothing, and the next two cross 60 s and add exactly one.
    site.ticks(59);
    EXPECT_EQ(site.status_writes, 3);
    site.ticks(2);
    EXPECT_EQ(site.status_writes, 4) << "refreshed once a minute";
}

TEST(StatusBoard, AFailedWriteIsTracedOnceAndTriedAgainWithNothingLost) {
    StatusSite site;
    site.enable_trace();
    bool refuse = true;
    // Every durable write of the snapshot throws while refuse is true.
    site.on_status_write = [&] {
        if (refuse)
            throw Error(70, "Permission denied");
    };
    testing::write_file(site.ifh_dir() / "a.ifh", crlf({"Cancelar", "1"}));
    site.ticks(20);
    // No write has succeeded, so there is no snapshot file, yet the cycle still handled a.ifh.
    EXPECT_FALSE(fs::exists(site.status_path()));
    EXPECT_FALSE(fs::exists(site.ifh_dir() / "a.ifh")) << "the cycle went on";
    int traced = 0;
    for (const auto& t : site.trace_texts())
        traced += t.find("ESTADO NO GRABADO") != std::string::npos;
    EXPECT_EQ(traced, 1);
    // Over 20 ticks the board tries at most 5 times, spacing its retries by kStatusRetryMs rather
    // than trying every tick.
    EXPECT_LE(site.status_writes, 5) << "retried every few seconds, not every tick";

    refuse = false;
    // Once writes succeed the next retry writes a snapshot that still holds the a.ifh record made
    // while writing failed.
    site.ticks(6);
    ASSERT_TRUE(fs::exists(site.status_path()));
    EXPECT_EQ(site.snapshot()["recent"][0]["name"], "a.ifh");
}

// A reader never sees half a snapshot, however the writes and reads meet.
TEST(StatusBoard, AReaderSeesTheOldSnapshotOrTheNewOneNeverAMix) {
    StatusSite site;
    StatusMailbox mailbox;
    site.platform.status_mailbox = &mailbox;
    // With a mailbox set, start() also hands each snapshot text to it.
    site.app->status().start();
    const fs::path path = site.status_path();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    std::thread reader([&] {
        while (!done) {
            std::ifstream in(path, std::ios::binary);
            // The file may not exist yet before the first snapshot is written.
            if (!in)
                continue;
            std::stringstream ss;
            ss << in.rdbuf();
            in.close();
            ++reads;
            // Parses without exceptions; a discarded result means the text read was not one whole
            // snapshot.
            if (Json::parse(ss.str(), nullptr, false).is_discarded())
                ++broken;
        }
    });
    for (int i = 0; i < 120; ++i) {
        // Snapshots of different lengths, so that a torn one could not parse.
        site.app->status().error_record(
            {"fallo " + std::string(static_cast<std::size_t>(i % 50), 'x')});
        // Moving the clock past kStatusRetryMs makes each end_of_tick write, so every pass of the
        // loop writes a new snapshot.
        site.clock.advance_ms(kStatusRetryMs + 1);
        site.app->status().end_of_tick();
    }
    // Stops the reader before joining it; the counts are then final.
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);
    // The page gets the same text as the file.
    site.clock.advance_ms(kStatusRetryMs + 1);
    site.app->status().end_of_tick();
    ASSERT_TRUE(mailbox.latest());
    // The mailbox's latest text must match the file byte for byte.
    EXPECT_EQ(*mailbox.latest(), site.text());
}

TEST(StatusBoard, NoPasswordOrDatabaseKeyEverReachesTheSnapshot) {
    StatusSite site;
    // Four secrets: the database password, the database key constant, and the fallback password in
    // labels cell 68,0, plus the later password set below.
    site.app->g.GLOBAL_DB_PASSWORD = "Zq8pass77";
    site.app->db_key.constant = "4815162342";
    site.app->HFGLabels.set_cell(68, 0, "fallbackpw9");
    site.app->g.GLOBAL_CONNECTED_PRINTERS = "1";
    // The first tick is written while the first password is current.
    site.ticks(1);
    // The next database opened has another password; the first is still a secret.
    site.app->g.GLOBAL_DB_PASSWORD = "Other0pass";
    // Texts the program does not control may carry them: a printer's error,
    // a record of the shared error file.
    site.printer(1).failures.emplace("AbrirDocumento",
                                     Error(5, "clave Zq8pass77 o fallbackpw9 rechazada"));
    testing::write_file(site.ifh_dir() / "a.ifh", ticket("1"));
    // The key appears inside a record's first field and the later password as a whole field, so
    // both have to be masked in error texts too.
    append_error_record(*site.app, {"CommonTables 4815162342.mdb", "LOAD_CONFIG_IFH"});
    append_error_record(*site.app, {"Other0pass", ""});
    site.ticks(1);

    const std::string text = site.text();
    for (const char* secret : {"Zq8pass77", "4815162342", "fallbackpw9", "Other0pass"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    Json s = Json::parse(text);
    // Each secret inside a text is replaced by ****, keeping the text around it.
    EXPECT_EQ(s["recent"][0]["error"], "Error = 5 : clave **** o **** rechazada");
    // Error records appear newest first; a record's fields are joined with a comma and a space,
    // and the empty second field of the newer one leaves no comma.
    EXPECT_EQ(s["errors"][1]["text"], "CommonTables ****.mdb, LOAD_CONFIG_IFH");
    EXPECT_EQ(s["errors"][0]["text"], "****");
}

TEST(StatusBoard, FilesStillBeingWrittenAreListedAsSettling) {
    StatusSite site;
    site.app->cycle.wait_for_settled_files = true;
    site.ticks(1);
    // Half a ticket, written just now: not taken until it has kept still a while.
    testing::write_file(site.ifh_dir() / "a.ifh", crlf({"respabrir", "1", "ImprimirItem"}));
    site.ticks(1);
    Json s = site.snapshot();
    ASSERT_EQ(s["waiting"].size(), 1u);
    EXPECT_EQ(s["waiting"][0]["name"], "a.ifh");
    EXPECT_EQ(s["waiting"][0]["settling"], true);
    EXPECT_EQ(s["waiting"][0]["size"], 28);
    // since is the tick that first saw the file, one second after the site's start.
    EXPECT_EQ(s["waiting"][0]["since"], "2026-12-07T14:40:54");
    EXPECT_TRUE(s["recent"].empty());

    // After two still ticks the file is taken and moves from waiting to recent.
    site.ticks(2);
    s = site.snapshot();
    EXPECT_TRUE(s["waiting"].empty());
    ASSERT_EQ(s["recent"].size(), 1u);
    EXPECT_EQ(s["recent"][0]["name"], "a.ifh");
    EXPECT_EQ(s["recent"][0]["ok"], false) << "it ends inside its document";
}

TEST(StatusBoard, CompanionRestartsCountOnlyStartsAfterItHadRun) {
    StatusSite site;
    // The companion's executable exists, so TKTSRVMONITOR_START can start it; clearing the process
    // table below makes it look gone.
    testing::write_file(site.program_dir() / companion_executable(), "binary");
    struct Step {
        const char* what;
        bool kill_first;
        bool running;
        int restarts;
    };
    // Starting it the first time or finding it running counts nothing; each start after it had
    // been running and vanished adds one.
    const Step steps[] = {
        {"first start", false, true, 0},
        {"found running", false, true, 0},
        {"gone, started again", true, true, 1},
        {"gone again", true, true, 2},
    };
    for (const auto& step : steps) {
        if (step.kill_first)
            site.processes.table.clear();
        TKTSRVMONITOR_START(*site.app);
        Json s = Json::parse(site.board.render());
        EXPECT_EQ(s["companion"]["running"], step.running) << step.what;
        EXPECT_EQ(s["companion"]["restarts"], step.restarts) << step.what;
    }
    // A companion that cannot start is not running.
    site.processes.table.clear();
    fs::remove(site.program_dir() / companion_executable());
    TKTSRVMONITOR_START(*site.app);
    EXPECT_EQ(Json::parse(site.board.render())["companion"]["running"], false);
}

TEST(StatusBoard, TrafficLightShowsTheLastDatabaseWait) {
    struct Case {
        const char* what;
        std::string database;
        bool control_copy;
        const char* state;
        std::string detail;
    };
    // No database path gives red with NO Database; a free database gives green with its name and
    // the caller's name.
    const std::string db = "G:\\Shared\\CommonTables 0000000001.mdb";
    const Case cases[] = {
        {"no database", "", false, "red", "NO Database"},
        {"free", db, false, "green", "CommonTables 0000000001.mdb - LOAD_CONFIG_IFH"},
        // The wait is given up after 16 looks and the loader goes on: not green.
        {"control copy left behind", db, true, "red",
         "CommonTables 0000000001.mdb - LOAD_CONFIG_IFH - Copia de control presente: "
         "G:\\Shared\\CommonTablesC.mdb"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh site, so a control copy from one case cannot reach the next.
        StatusSite site;
        if (c.control_copy)
            testing::write_file(site.shared_dir() / "CommonTablesC.mdb", "x");
        DATABASE_TRAFFIC_LIGHT(*site.app, c.database, "LOAD_CONFIG_IFH");
        Json s = Json::parse(site.board.render());
        EXPECT_EQ(s["traffic_light"]["state"], c.state) << c.what;
        EXPECT_EQ(s["traffic_light"]["detail"], c.detail) << c.what;
    }
}

// The counts of the business day survive a restart on the same business day.
TEST(StatusBoard, PerHourCountsAreRestoredOnTheSameBusinessDayOnly) {
    // Builds a previous snapshot text for day with hours counts, the count at index 8 being 5, and
    // one finished file in recent.
    auto previous = [](const std::string& day, std::size_t hours) {
        Json counts = Json::array();
        for (std::size_t i = 0; i < hours; ++i) counts.push_back(i == 8 ? 5 : 0);
        Json j = {{"format", "tktsrv-status"},
                  {"version", 1},
                  {"program", {{"running", true}}},
                  {"per_hour", {{"day", day}, {"start_hour", 6}, {"counts", counts}}},
                  {"recent",
                   {{{"name", "viejo.ifh"},
                     {"finished", day + "T14:10:00"},
                     {"ok", false},
                     {"document", nullptr},
                     {"error", "Error = 1 : x"},
                     {"failed", true}}}}};
        return j.dump();
    };
    struct Case {
        const char* what;
        DateTime start;
        std::string file;
        const char* day;
        int hour_8;
    };
    // The business day starts at 06:00, so 05:59 on the next calendar day still restores; 06:00
    // starts a new day at 0, and a counts list of 23 or a text that does not parse is not
    // restored.
    const Case cases[] = {
        {"later the same day", DateTime::from_civil(2026, 12, 7, 15, 0, 0),
         previous("2026-12-07", 24), "2026-12-07", 5},
        {"after midnight, before six", DateTime::from_civil(2026, 12, 8, 5, 59, 0),
         previous("2026-12-07", 24), "2026-12-07", 5},
        {"the next business day", DateTime::from_civil(2026, 12, 8, 6, 0, 0),
         previous("2026-12-07", 24), "2026-12-08", 0},
        {"counts cut short", DateTime::from_civil(2026, 12, 7, 15, 0, 0),
         previous("2026-12-07", 23), "2026-12-07", 0},
        {"not a snapshot", DateTime::from_civil(2026, 12, 7, 15, 0, 0),
         "{\"per_hour\": ", "2026-12-07", 0},
    };
    for (const auto& c : cases) {
        StatusSite site(c.start);
        // The pid must come from the running process, not from the previous file.
        site.processes.self = 4321;
        testing::write_file(site.status_path(), c.file);
        site.app->status().start();
        Json s = site.snapshot();
        EXPECT_EQ(s["per_hour"]["day"], c.day) << c.what;
        EXPECT_EQ(s["per_hour"]["counts"][8], c.hour_8) << c.what;
        EXPECT_EQ(s["program"]["pid"], 4321) << c.what;
        EXPECT_EQ(s["program"]["running"], true) << c.what;
        // recent is restored whenever the old file parses, even when its counts are rejected; only
        // the 13-character broken text gives an empty list.
        EXPECT_EQ(s["recent"].size(), c.file.size() > 20 ? 1u : 0u) << c.what;
    }
}

TEST(StatusBoard, TheLastSnapshotSaysTheProgramStopped) {
    StatusSite site;
    site.app->status().start();
    Json s = site.snapshot();
    // start() writes the first snapshot at once, with the start time, the version text and the
    // site's machine name.
    EXPECT_EQ(s["program"]["started"], "2026-12-07T14:40:53");
    EXPECT_EQ(s["program"]["version"], TKTSRV_VERSION_TEXT);
    EXPECT_EQ(s["program"]["machine"], "CAJA1");
    EXPECT_TRUE(s["program"]["stopped"].is_null());
    site.clock.advance_ms(90'000);
    // stopped() writes a last snapshot 90 s later: running false, and both the stop time and the
    // written time are the current clock.
    site.app->status().stopped();
    s = site.snapshot();
    EXPECT_EQ(s["program"]["running"], false);
    EXPECT_EQ(s["program"]["stopped"], "2026-12-07T14:42:23");
    EXPECT_EQ(s["written"], "2026-12-07T14:42:23");
}

}  // namespace
}  // namespace tktsrv
