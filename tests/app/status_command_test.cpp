// `TKTSRV status` against a program folder, as an operator runs it: what it
// prints and the exit status a monitoring script gets.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/cli.h"

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace tktsrv {
namespace {

using nlohmann::json;

struct Outcome {
    int code;
    std::string out, err;
};

class StatusCommandTest : public ::testing::Test {
protected:
    // Each test gets a folder named after it, cleared first so leftovers from an earlier run count
    // for nothing; the error_code overloads keep a missing folder from throwing.
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("tktsrv-status-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // The sample snapshot as a program with no process number would leave it,
    // its times made recent so that the real clock's "last hour" holds.
    json snapshot() {
        std::ifstream in(std::string(TKTSRV_SOURCE_DIR) + "/tests/fixtures/status/all_well.json");
        json s = json::parse(in);
        s["program"]["pid"] = nullptr;
        s["recent"].erase(1);  // the old failure
        return s;
    }
    // Written in binary mode so the bytes on disk are exactly those given, which the --json test
    // compares byte for byte.
    void write(const std::string& bytes) {
        std::ofstream out(dir_ / "TKTSRV.status.json", std::ios::binary);
        out << bytes;
    }

    Outcome run(std::vector<std::string> args) {
        // The program folder option goes before the subcommand, as an operator would type it.
        args.insert(args.begin(), {"TKTSRV", "--program-dir", dir_.string()});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        int code = run_command_line(static_cast<int>(argv.size()), argv.data());
        std::string out = ::testing::internal::GetCapturedStdout();
        return {code, out, ::testing::internal::GetCapturedStderr()};
    }

    fs::path dir_;
};

// Exit status 0 is all well, 1 a printer in trouble, 2 not running (stopped, a live process that
// is not TKTSRV, or no file) and 3 a file that cannot be used.
TEST_F(StatusCommandTest, ExitStatusTellsWellTroubleNotRunningAndUnreadable) {
    json well = snapshot();
    json offline = well;
    offline["printers"][0]["connected"] = false;
    offline["printers"][0]["reason"] = "no answer to ping";
    json stopped = well;
    stopped["program"]["running"] = false;
    json not_ours = well;
    // This test's own process: alive, but not a TKTSRV.
#ifdef _WIN32
    not_ours["program"]["pid"] = static_cast<std::uint32_t>(::_getpid());
#else
    not_ours["program"]["pid"] = static_cast<std::uint32_t>(::getpid());
#endif
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no status file
        int code;
        std::string says;  // on stdout, or stderr when the file is not used
    } cases[] = {
        {"all well", well.dump(2), 0, "All well"},
        {"printer offline", offline.dump(), 1, "! Printer 1: not connected: no answer to ping"},
        {"stopped", stopped.dump(), 2, "TKTSRV is not running: it stopped"},
        {"pid of another program", not_ours.dump(), 2, "is gone"},
        {"no file", std::nullopt, 2, "there is no"},
        {"not JSON", "{\"format\": \"tktsrv-", 3, "not valid JSON"},
        {"another file", "{\"format\": \"x\"}", 3, "not a TKTSRV status file"},
    };
    for (const auto& c : cases) {
        std::error_code ec;
        // Removed before each case so the "no file" case really has none.
        fs::remove(dir_ / "TKTSRV.status.json", ec);
        if (c.file)
            write(*c.file);
        Outcome r = run({"status"});
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << c.what << "\n"
                                                                   << r.out << r.err;
        // Output captured here is not a terminal, so no ESC colour codes may appear.
        EXPECT_EQ(r.out.find('\033'), std::string::npos) << c.what << ": colour off a terminal";
    }
}

// --json copies the file out unchanged, indentation and final newline included, and exits with the
// same 1 that the text form gives for an offline printer.
TEST_F(StatusCommandTest, JsonPrintsTheFileAsItIsWithTheSameExitStatus) {
    json offline = snapshot();
    offline["printers"][0]["connected"] = false;
    const std::string bytes = offline.dump(2) + "\n";
    write(bytes);
    Outcome r = run({"status", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, bytes);
}

// A folder standing where the file should be gives status 3 and a message naming it as a folder.
TEST_F(StatusCommandTest, AFolderWhereTheFileShouldBeIsNamedAsUnreadable) {
    fs::create_directories(dir_ / "TKTSRV.status.json");
    Outcome r = run({"status"});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("TKTSRV.status.json cannot be read: it is a folder"), std::string::npos)
        << r.err;
}

}  // namespace
}  // namespace tktsrv
