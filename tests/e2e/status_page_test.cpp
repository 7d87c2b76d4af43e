// The real program on a demo site with its status page on: the page answers
// while it runs, refuses what is not a read, and goes with the program when it
// stops. Every wait polls with a deadline.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>

#include "fakes/child_process.h"
#include "fakes/demo_site.h"
#include "fakes/test_site.h"
#include "platform/listener.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::read_file;
using testing::wait_for;

const std::string kBin = TKTSRV_BINARY_DIR;

// A port nobody listens on right now.
std::uint16_t free_port() {
    ListenResult l = listen_tcp("127.0.0.1", 0);
    return l.listener ? l.listener->port() : 0;
}

// The whole answer to `request`, empty when nobody answers.
std::string ask(std::uint16_t port, const std::string& request) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string out;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
        timeval tv{5, 0};
        ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::send(s, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[8192];
        for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) out.append(buf, n);
    }
    ::close(s);
    return out;
}

struct Site : testing::InitializedDemoSite {
    Site() : InitializedDemoSite("PAGINA") {}
};

TEST(StatusPage, TheRunningProgramServesItsPageAndStopsItWhenItEnds) {
    Site site;
    ASSERT_FALSE(site.args.empty());
    const std::uint16_t port = free_port();
    ASSERT_NE(port, 0);
    auto args = site.args;
    args.insert(args.end(), {"--status-listen", std::to_string(port)});
    ChildProcess tktsrv(kBin + "/TKTSRV", args, site.tmp.path() / "run.txt");
    ASSERT_TRUE(tktsrv.started());

    std::string page;
    ASSERT_TRUE(wait_for(
        [&] {
            page = ask(port, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
            return !page.empty();
        },
        30s))
        << read_file(site.tmp.path() / "run.txt");
    EXPECT_EQ(page.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << page.substr(0, 300);
    EXPECT_NE(page.find("<meta http-equiv=\"refresh\""), std::string::npos);
    EXPECT_EQ(ask(port, "POST /status.json HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 405", 0), 0u);
    EXPECT_EQ(ask(port, "GET /registry.reg HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404", 0), 0u);

    // The demo's five files printed: the page and TKTSRV status tell so.
    ASSERT_TRUE(wait_for(
        [&] {
            page = ask(port, "GET / HTTP/1.1\r\n\r\n");
            return page.find("05-cierre-x.ifh") != std::string::npos;
        },
        60s))
        << page;
    EXPECT_NE(page.find("<h3>Printer 1</h3>"), std::string::npos);
    EXPECT_NE(page.find("01-consumidor-final.ifh"), std::string::npos);
    EXPECT_EQ(page.find("card bad"), std::string::npos) << page;
    const std::string json = ask(port, "GET /status.json HTTP/1.1\r\n\r\n");
    EXPECT_NE(json.find("\"format\": \"tktsrv-status\""), std::string::npos) << json;
    EXPECT_EQ(json.find("68_0"), std::string::npos) << "the demo's database password";
    EXPECT_EQ(json.find("9876543210"), std::string::npos) << "the demo's database key";
    auto status = [&](const std::string& name) {
        ChildProcess cmd(kBin + "/TKTSRV", {"--program-dir", site.program.string(), "status"},
                         site.tmp.path() / name);
        return cmd.wait_exit(30s);
    };
    EXPECT_EQ(status("status-running.txt"), 0) << read_file(site.tmp.path() / "status-running.txt");
    EXPECT_NE(read_file(site.tmp.path() / "status-running.txt").find("All well"), std::string::npos)
        << read_file(site.tmp.path() / "status-running.txt");

    // A stop file ends the program at the end of a tick; the page's threads
    // do not keep it alive.
    testing::write_file(site.program / "TKTSRV.stp", "");
    EXPECT_EQ(tktsrv.wait_exit(30s), 0) << read_file(site.tmp.path() / "run.txt");
    EXPECT_TRUE(ask(port, "GET / HTTP/1.1\r\n\r\n").empty()) << "nobody answers once it ended";
    EXPECT_EQ(status("status-stopped.txt"), 2) << read_file(site.tmp.path() / "status-stopped.txt");
    EXPECT_NE(read_file(site.tmp.path() / "status-stopped.txt").find("TKTSRV is not running"),
              std::string::npos);
}

TEST(StatusPage, APortAlreadyTakenIsReportedAndTheProgramRunsOn) {
    Site site;
    ListenResult taken = listen_tcp("127.0.0.1", 0);
    ASSERT_TRUE(taken.listener) << taken.error;
    auto args = site.args;
    args.insert(args.end(), {"--status-listen", std::to_string(taken.listener->port())});
    ChildProcess tktsrv(kBin + "/TKTSRV", args, site.tmp.path() / "run.txt");
    ASSERT_TRUE(tktsrv.started());
    // It goes on to print the demo's files.
    EXPECT_TRUE(wait_for(
        [&] { return fs::exists(site.dir / "G/Shared/Files/IFH/Printed/01-consumidor-final.ifh"); },
        60s))
        << read_file(site.tmp.path() / "run.txt");
    EXPECT_NE(read_file(site.tmp.path() / "run.txt").find("the status page cannot be served"),
              std::string::npos)
        << read_file(site.tmp.path() / "run.txt");
    testing::write_file(site.program / "TKTSRV.stp", "");
    EXPECT_EQ(tktsrv.wait_exit(30s), 0);
}

TEST(StatusPage, TheStatusCommandNeedsNoMoreThanTheProgramFolder) {
    // An executable alone, without the HTTP module of the network printers
    // beside it: a look at the status still works, and a command that needs
    // the module says so instead of crashing.
    testing::TempDir tmp;
    const fs::path bin = tmp.path() / "bin", folder = tmp.path() / "program";
    fs::create_directories(bin);
    fs::create_directories(folder);
    fs::copy_file(kBin + "/TKTSRV", bin / "TKTSRV");
    testing::write_file(folder / "TKTSRV.status.json",
                        "{\"format\": \"tktsrv-status\", \"version\": 1, "
                        "\"program\": {\"running\": false}}");
    ChildProcess status((bin / "TKTSRV").string(), {"--program-dir", folder.string(), "status"},
                        tmp.path() / "status.txt");
    EXPECT_EQ(status.wait_exit(30s), 2) << read_file(tmp.path() / "status.txt");
    EXPECT_NE(read_file(tmp.path() / "status.txt").find("TKTSRV is not running: it stopped"),
              std::string::npos)
        << read_file(tmp.path() / "status.txt");
    testing::write_file(folder / "t.ifh", "Cancelar\r\n");
    ChildProcess explain((bin / "TKTSRV").string(),
                         {"--program-dir", folder.string(), "explain", (folder / "t.ifh").string()},
                         tmp.path() / "explain.txt");
    // Ends with a status of its own (1 and the reason while explain builds the
    // whole platform), never on a signal.
    const auto code = explain.wait_exit(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_LT(*code, 128) << read_file(tmp.path() / "explain.txt");
    if (*code == 1) {
        EXPECT_NE(read_file(tmp.path() / "explain.txt").find("libtktsrv_http.so"),
                  std::string::npos)
            << read_file(tmp.path() / "explain.txt");
    }
}

}  // namespace
}  // namespace tktsrv
