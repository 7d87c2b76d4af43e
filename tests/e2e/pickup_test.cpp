// When the real program picks a command file up, in real time on a demo site:
// a file written at once goes at the next tick, a file whose writer still has
// it open waits for the writer however long it pauses, and a stop file found
// at start-up lets the files that were there be printed first.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/child_process.h"
#include "fakes/demo_site.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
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

// A one-item consumer ticket, in two halves: the open and the item, then the
// payment that closes it.
std::pair<std::string, std::string> ticket(const std::string& description) {
    std::vector<std::string> head = {"respabrir", "1", "ImprimirItem", description, "1", "100",
                                     "-",         "21"};
    for (int i = 0; i < 6; ++i) head.push_back("-");
    for (const char* l : {"7", "-", "-"}) head.push_back(l);
    return {crlf(head), crlf({"ImprimirPago", "-", "100", "-", "-", "-", "-", "-", "-"})};
}

struct Site : testing::InitializedDemoSite {
    Site() : InitializedDemoSite("DEMOBOX") {}
    std::string journal_text() const { return read_file(journal); }
    bool printed(const std::string& name) const {
        return fs::exists(ifh / "Printed" / name) && !fs::exists(ifh / name);
    }
    std::string output() const { return read_file(tmp.path() / "run.txt"); }
};

// The program's own moves in the command folder, as they happen.
class FolderEvents {
public:
    explicit FolderEvents(const fs::path& folder) {
        fd_ = ::inotify_init1(IN_CLOEXEC);
        ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_MOVED_FROM | IN_ONLYDIR);
    }
    ~FolderEvents() { ::close(fd_); }
    // Waits for the next listing of the folder itself, or the next move of `name`.
    bool next(const std::string& name, std::chrono::milliseconds limit) {
        auto deadline = Steady::now() + limit;
        while (Steady::now() < deadline) {
            while (!queued_.empty()) {
                auto e = queued_.front();
                queued_.erase(queued_.begin());
                if (e.empty() ? name.empty() : e == name)
                    return true;
            }
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            alignas(inotify_event) char buf[4096];
            ssize_t n = ::read(fd_, buf, sizeof buf);
            for (char* at = buf; n > 0 && at < buf + n;) {
                auto* ev = reinterpret_cast<inotify_event*>(at);
                at += sizeof(inotify_event) + ev->len;
                if ((ev->mask & IN_OPEN) && ev->len == 0)
                    queued_.push_back("");
                if ((ev->mask & IN_MOVED_FROM) && ev->len > 0)
                    queued_.push_back(ev->name);
            }
        }
        return false;
    }

private:
    int fd_ = -1;
    std::vector<std::string> queued_;
};

TEST(Pickup, AFileWrittenAtOnceIsTakenAtTheNextTickAndAWriterThatStillHasItIsWaitedFor) {
    Site site;
    ChildProcess tktsrv(kBin + "/TKTSRV", site.args, site.tmp.path() / "run.txt");
    ASSERT_TRUE(tktsrv.started());
    ASSERT_TRUE(wait_for([&] { return site.printed("05-cierre-x.ifh"); }, 60s)) << site.output();

    // Written just after a tick listed the folder: the next tick, a second
    // later, takes it (a rule that waited for a second look took two).
    FolderEvents events(site.ifh);
    ASSERT_TRUE(events.next("", 5s));
    std::this_thread::sleep_for(50ms);
    auto [head, tail] = ticket("Al instante");
    write_file(site.ifh / "instante.ifh", head + tail);
    auto written = Steady::now();
    ASSERT_TRUE(events.next("instante.ifh", 5s));
    EXPECT_LT(Steady::now() - written, 1700ms);
    ASSERT_TRUE(wait_for([&] { return site.printed("instante.ifh"); }, 10s));

    // A writer keeps the file open and pauses 1.5 s twice: nothing is read
    // until it closes, then the whole ticket is printed.
    auto [head2, tail2] = ticket("Lento abierto");
    {
        std::ofstream out(site.ifh / "lento.ifh", std::ios::binary);
        out << head2.substr(0, 20) << std::flush;
        std::this_thread::sleep_for(1500ms);
        out << head2.substr(20) << std::flush;
        std::this_thread::sleep_for(1500ms);
        out << tail2 << std::flush;
        EXPECT_TRUE(fs::exists(site.ifh / "lento.ifh")) << "taken while its writer had it";
        EXPECT_EQ(count(site.journal_text(), "Lento abierto"), 0u);
    }
    ASSERT_TRUE(wait_for([&] { return site.printed("lento.ifh"); }, 10s));
    const std::string j = site.journal_text();
    EXPECT_EQ(count(j, "\"op\":\"ImprimirItem\",\"args\":[\"Lento abierto\""), 1u) << j;
    EXPECT_EQ(count(j, "\"error\""), 0u) << j;
    EXPECT_EQ(count(j, "\"op\":\"CerrarDocumento\""), 4u + 2u)
        << "the demo's four documents and these two";

    write_file(site.program / "TKTSRV.stp", "");
    EXPECT_EQ(tktsrv.wait_exit(15s), 0);
}

TEST(Pickup, AStopFileAtStartUpWaitsForTheFilesThatWereThere) {
    Site site;
    // One file whose last line has no line end yet: the program cannot know
    // it is whole and waits for its quiet time, and the stop waits for it.
    auto [head, tail] = ticket("Sin fin de linea");
    write_file(site.ifh / "06-sin-fin.ifh", head + tail.substr(0, tail.size() - 2));
    write_file(site.program / "TKTSRV.stp", "");
    ChildProcess tktsrv(kBin + "/TKTSRV", site.args, site.tmp.path() / "run.txt");
    EXPECT_EQ(tktsrv.wait_exit(30s), 0) << site.output();
    for (const char* name : {"01-consumidor-final.ifh", "02-cliente.ifh", "03-nota-de-debito.ifh",
                             "04-texto-libre.ifh", "05-cierre-x.ifh", "06-sin-fin.ifh"})
        EXPECT_TRUE(site.printed(name)) << name;
    EXPECT_EQ(count(site.journal_text(), "\"op\":\"AbrirDocumento\""), 5u);
    EXPECT_EQ(count(site.journal_text(), "\"error\""), 0u);
    EXPECT_NE(read_file(site.program / "TKTSRV.deb").find("STOPPING WITH"), std::string::npos);
}

}  // namespace
}  // namespace tktsrv
