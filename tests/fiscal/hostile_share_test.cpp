// The shared folder is writable by every machine and user of the suite: links,
// FIFOs, devices and hard links placed there, or a command file swapped for a
// link while the cycle looks at it, never make the program read, write, move
// or remove anything outside the share, and the other files still print.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/traffic_light.h"
#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "fiscal/claim.h"
#include "fiscal/cycle.h"
#include "fiscal/verify_z.h"
#include "watchdog/update.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::crlf;

std::string ticket(const std::string& item, bool open = true) {
    std::vector<std::string> l;
    if (open)
        l = {"respabrir", "1"};
    l.insert(l.end(), {"ImprimirItem", item, "1", "100", "-", "21"});
    for (int i = 0; i < 6; ++i) l.push_back("-");
    l.insert(l.end(), {"123", "-", "-", "ImprimirPago", "-", "100"});
    for (int i = 0; i < 6; ++i) l.push_back("-");
    return crlf(l);
}

// What a folder outside the share holds, file by file (content and mode), so
// that any byte read-and-written, moved or removed there shows.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        ::lstat(e.path().c_str(), &st);
        std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_nlink) + ":";
        if (S_ISREG(st.st_mode))
            what += testing::read_file(e.path());
        out[fs::relative(e.path(), dir).string()] = what;
    }
    return out;
}

// The bytes of every file of a folder with a single name (a planted hard link
// is the attacker's, not something the program wrote), to look for a secret.
std::string everything_in(const fs::path& dir) {
    std::string all;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        struct stat st;
        if (::lstat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
            all += testing::read_file(e.path());
    }
    return all;
}

// A cycle site on a simulated printer 1, with a folder outside the share
// holding what an attacker would like read, overwritten, moved or emptied.
struct Site : testing::TestSite {
    testing::InterposedFiles hooked{files};
    fs::path sim;

    Site() {
        shape_labels();
        enable_trace();
        testing::write_file(shared_dir() / "CommonTables.mdb", "x");
        fs::create_directories(ifh_dir() / "Working");
        platform.files = &hooked;
        sim = use_sim_printers();
        app->HASARNG(1).Conectar("127.0.0.1", 80, 1, 1);
        app->TimerMONITORIFH.set_handler([this] { MONITOR_IFH_TICK(*app); });
        app->TimerMONITORIFH.set_interval(10);
        app->TimerMONITORIFH.set_enabled(true);
        testing::write_file(outside() / "shadow", "root:SECRETO-SHADOW\n");
        testing::write_file(outside() / "app.conf", "password=SECRETO-CONF\n");
        testing::write_file(outside() / "secret.ifh", ticket("SECRETO"));
        fs::create_directories(outside() / "dir");
        testing::write_file(outside() / "dir" / "kept", "SECRETO-DIR\n");
    }
    fs::path outside() const { return root() / "outside"; }
    fs::path working() const { return ifh_dir() / "Working" / "CAJA1"; }
    void ticks(int n) { app->loop.run_for_ms(1000 * n); }
    void link(const fs::path& target, const fs::path& at) {
        fs::create_directories(at.parent_path());
        fs::create_symlink(target, at);
    }
    void fifo(const fs::path& at) {
        fs::create_directories(at.parent_path());
        ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0) << at;
    }
    // Items issued on a closed document, from the printer's journal.
    std::map<std::string, int> issued() const {
        std::map<std::string, int> out;
        std::vector<std::string> items;
        std::istringstream in(testing::read_file(sim / "journal.jsonl"));
        for (std::string line; std::getline(in, line);) {
            auto r = nlohmann::json::parse(line);
            if (r.contains("error"))
                continue;
            std::string op = r["op"];
            if (op == "AbrirDocumento")
                items.clear();
            if (op == "ImprimirItem")
                items.push_back(r["args"][0]);
            if (op == "CerrarDocumento")
                for (const auto& i : items) ++out[i];
        }
        return out;
    }
    int count_trace(const std::string& prefix) const {
        auto t = trace_texts();
        return static_cast<int>(std::count_if(
            t.begin(), t.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
};

const std::string kIfh = "G:\\Shared\\Files\\IFH";

// A link (or a FIFO) placed in advance where the program reads or writes.
// Each case: nothing outside the share changes or is read into it, the
// refusal (when there is one) is traced once, and a good file still prints
// when the folders it needs are sound.
TEST(HostileShare, PlantedEntriesNeverReachOutside) {
    struct Case {
        const char* what;
        std::function<void(Site&)> plant;
        const char* traced;  // traced exactly once; nullptr: the entry is just replaced
        bool ok_prints;      // the good file prints (its folders are sound)
    };
    const Case cases[] = {
        {"Working is a link",
         [](Site& s) {
             fs::remove(s.ifh_dir() / "Working"),
                 s.link(s.outside() / "dir", s.ifh_dir() / "Working");
         },
         "CARPETA NO VALIDA: G:\\Shared\\Files\\IFH\\Working", false},
        {"this machine's Working folder is a link",
         [](Site& s) { s.link(s.outside(), s.working()); },
         "CARPETA NO VALIDA: G:\\Shared\\Files\\IFH\\Working\\CAJA1", false},
        {"another machine's Working folder is a link",
         [](Site& s) { s.link(s.outside(), s.ifh_dir() / "Working" / "CAJA2"); },
         "ENTRADA NO VALIDA: G:\\Shared\\Files\\IFH\\Working\\CAJA2", true},
        {"a FIFO among the Working folders",
         [](Site& s) { s.fifo(s.ifh_dir() / "Working" / "CAJA3"); },
         "ENTRADA NO VALIDA: G:\\Shared\\Files\\IFH\\Working\\CAJA3", true},
        {"Printed is a link", [](Site& s) { s.link(s.outside(), s.ifh_dir() / "Printed"); },
         "CARPETA NO VALIDA: G:\\Shared\\Files\\IFH\\Printed", true},
        {"Failed is a link", [](Site& s) { s.link(s.outside(), s.ifh_dir() / "Failed"); },
         "CARPETA NO VALIDA: G:\\Shared\\Files\\IFH\\Failed", true},
        {"Logs is a link", [](Site& s) { s.link(s.outside(), s.ifh_dir() / "Logs"); },
         "CARPETA NO VALIDA: G:\\Shared\\Files\\IFH\\Logs", true},
        {"Failed\\NAME is a link",
         [](Site& s) { s.link(s.outside() / "shadow", s.ifh_dir() / "Failed" / "bad.ifh"); },
         nullptr, true},
        {"NAME.error.txt is a link",
         [](Site& s) {
             s.link(s.outside() / "app.conf", s.ifh_dir() / "Failed" / "bad.ifh.error.txt");
         },
         nullptr, true},
        {"Printed\\NAME is a link",
         [](Site& s) { s.link(s.outside() / "shadow", s.ifh_dir() / "Printed" / "ok.ifh"); },
         nullptr, true},
        {"Printed\\NAME is a FIFO", [](Site& s) { s.fifo(s.ifh_dir() / "Printed" / "ok.ifh"); },
         nullptr, true},
        {"Failed\\NAME is a FIFO", [](Site& s) { s.fifo(s.ifh_dir() / "Failed" / "bad.ifh"); },
         nullptr, true},
        {"a command file is a hard link to a file outside",
         [](Site& s) {
             fs::create_hard_link(s.outside() / "secret.ifh", s.ifh_dir() / "hard.ifh");
         },
         "ARCHIVO NO TOMADO: G:\\Shared\\Files\\IFH\\hard.ifh", true},
        {"a claimed file is a link",
         [](Site& s) { s.link(s.outside() / "secret.ifh", s.working() / "claimed.ifh"); },
         "ARCHIVO RECHAZADO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\claimed.ifh", true},
        {"a claimed file is a hard link",
         [](Site& s) {
             fs::create_directories(s.working());
             fs::create_hard_link(s.outside() / "secret.ifh", s.working() / "claimed.ifh");
         },
         "ARCHIVO RECHAZADO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\claimed.ifh", true},
        {"a claimed file is a FIFO", [](Site& s) { s.fifo(s.working() / "claimed.ifh"); },
         "ARCHIVO RECHAZADO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\claimed.ifh", true},
        {"a progress record is a link",
         [](Site& s) {
             testing::write_file(s.working() / "claimed.ifh", ticket("CLAIMED"));
             s.link(s.outside() / "app.conf", s.working() / "claimed.ifh.progress");
         },
         "REGISTRO NO LEIDO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\claimed.ifh.progress", true},
        {"a command file in IFH is a FIFO", [](Site& s) { s.fifo(s.ifh_dir() / "fifo.ifh"); },
         "ARCHIVO NO TOMADO: G:\\Shared\\Files\\IFH\\fifo.ifh", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Site s;
        c.plant(s);
        const auto before = snapshot(s.outside());
        testing::write_file(s.ifh_dir() / "ok.ifh", ticket("OK"));
        testing::write_file(s.ifh_dir() / "bad.ifh", ticket("BAD", false));
        // Start-up settling first, as after a restart, then the cycle; Logs
        // gets its heartbeat after a minute.
        SETTLE_CLAIMED_FILES(*s.app, kIfh, true);
        s.ticks(65);
        EXPECT_EQ(snapshot(s.outside()), before);
        EXPECT_EQ(everything_in(s.drive_g()).find("SECRETO"), std::string::npos)
            << "a secret read into the share";
        EXPECT_EQ(everything_in(s.program_dir()).find("SECRETO"), std::string::npos);
        auto issued = s.issued();
        EXPECT_EQ(issued.count("SECRETO"), 0u);
        EXPECT_EQ(issued.count("OK") ? issued["OK"] : 0, c.ok_prints ? 1 : 0);
        if (c.traced) {
            EXPECT_EQ(s.count_trace(c.traced), 1);
        } else {
            // Replaced by name: what is there now is the program's own file.
            for (const char* f : {"Failed/bad.ifh", "Printed/ok.ifh", "Failed/bad.ifh.error.txt"})
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(s.ifh_dir() / f))) << f;
        }
    }
}

// The anchor of the Z-due check, Errors.txt and the updates folder, as links.
TEST(HostileShare, AnchorErrorsFileAndUpdatesFolderLinksAreNotFollowed) {
    Site s;
    const fs::path anchor = s.shared_dir() / "Files" / "CAJA1 1.anc";
    s.link(s.outside() / "shadow", anchor);
    s.link(s.outside() / "app.conf", s.shared_dir() / "Files" / "Errors.txt");
    fs::create_directories(s.drive_g() / "QUARRY" / "_Programa");
    s.link(s.outside() / "dir", s.drive_g() / "QUARRY" / "_Programa" / "_Updates");
    testing::write_file(s.outside() / "dir" / "TKTSRVMONITOR",
                        testing::executable_bytes("SECRETO-UPDATE"));
    const auto before = snapshot(s.outside());

    s.app->g.GLOBAL_NET_PRINTER = 1;
    run_verify_z(*s.app);
    EXPECT_FALSE(append_error_record(*s.app, {"TKTSRV", "prueba", "Error: 1 | x"}));
    TKTSRVMONITOR_UPDATE(*s.app);

    EXPECT_EQ(snapshot(s.outside()), before);
    // The anchor is rewritten by replacing the link with the program's file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(anchor)));
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.shared_dir() / "Files" / "Errors.txt")));
    EXPECT_EQ(everything_in(s.drive_g()).find("SECRETO"), std::string::npos);
    EXPECT_EQ(everything_in(s.program_dir()).find("SECRETO"), std::string::npos)
        << "no update installed from outside";
}

// The device case needs root to make a device node.
TEST(HostileShare, DeviceNodesAreNeverOpened) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "making a device node needs root";
    Site s;
    fs::create_directories(s.working());
    ASSERT_EQ(::mknod((s.ifh_dir() / "dev.ifh").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(::mknod((s.working() / "dev2.ifh").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    testing::write_file(s.ifh_dir() / "ok.ifh", ticket("OK"));
    s.ticks(3);
    EXPECT_EQ(s.issued()["OK"], 1);
    EXPECT_EQ(s.count_trace("ARCHIVO NO TOMADO: G:\\Shared\\Files\\IFH\\dev.ifh"), 1);
    EXPECT_EQ(s.count_trace("ARCHIVO RECHAZADO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\dev2.ifh"),
              1);
}

// A command file swapped for a link to a secret between the look and the
// claiming rename: exactly in that window (every claim), and by a writer
// swapping on its own while the cycle runs.
TEST(HostileShare, ACommandFileSwappedForALinkIsNeverRead) {
    {
        SCOPED_TRACE("swapped right before the claim");
        Site s;
        const auto before = snapshot(s.outside());
        for (int i = 0; i < 5; ++i)
            testing::write_file(s.ifh_dir() / ("leak" + std::to_string(i) + ".ifh"),
                                ticket("LEAK"));
        s.hooked.before = [&](std::string_view op, const std::string& to) {
            if (op != "rename_file" || to.find("leak") == std::string::npos)
                return;
            const fs::path name = s.ifh_dir() / to.substr(to.rfind('\\') + 1);
            fs::remove(name);
            fs::create_symlink(s.outside() / "secret.ifh", name);
        };
        s.ticks(3);
        EXPECT_EQ(snapshot(s.outside()), before);
        EXPECT_TRUE(s.issued().empty());
        EXPECT_EQ(everything_in(s.drive_g()).find("SECRETO"), std::string::npos);
        for (int i = 0; i < 5; ++i) {
            const std::string name = "leak" + std::to_string(i) + ".ifh";
            EXPECT_EQ(
                s.count_trace("ARCHIVO RECHAZADO: G:\\Shared\\Files\\IFH\\Working\\CAJA1\\" + name),
                1);
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(s.working() / name)))
                << "left where it is";
        }
    }
    {
        SCOPED_TRACE("a writer swapping while the cycle runs");
        Site s;
        const auto before = snapshot(s.outside());
        const fs::path leak = s.ifh_dir() / "LEAK.ifh";
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const fs::path file = s.ifh_dir() / "leak.file", link = s.ifh_dir() / "leak.link";
            for (int i = 0; i < 20000 && !stop; ++i) {
                std::error_code ec;
                if (i % 2) {
                    testing::write_file(file, ticket("LEAK"));
                    fs::rename(file, leak, ec);
                } else {
                    fs::remove(link, ec);
                    fs::create_symlink(s.outside() / "secret.ifh", link, ec);
                    fs::rename(link, leak, ec);
                }
            }
        });
        for (int i = 0; i < 200 && !::testing::Test::HasFailure(); ++i) {
            s.ticks(1);
            // A claimed link is refused and left in Working; the name is freed
            // for the next round so that the race keeps being run.
            std::error_code ec;
            if (fs::is_symlink(fs::symlink_status(s.working() / "LEAK.ifh", ec)))
                fs::remove(s.working() / "LEAK.ifh");
        }
        stop = true;
        writer.join();
        EXPECT_EQ(snapshot(s.outside()), before);
        EXPECT_EQ(s.issued().count("SECRETO"), 0u);
        EXPECT_EQ(everything_in(s.drive_g()).find("SECRETO"), std::string::npos);
    }
}

}  // namespace
}  // namespace tktsrv
#endif
