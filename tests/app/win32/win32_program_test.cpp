// The assembled Windows program, run as an installation runs it: the built
// TKTSRV.exe copied into a program folder of its own.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "fakes/test_site.h"
#include "platform/win32/win32_system.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Ended {
    bool in_time = false;
    DWORD exit_code = 0;
};

Ended run_and_wait(const fs::path& exe, DWORD timeout_ms) {
    std::string command = "\"" + exe.string() + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          exe.parent_path().string().c_str(), &si, &pi))
        return {};
    Ended ended;
    ended.in_time = ::WaitForSingleObject(pi.hProcess, timeout_ms) == WAIT_OBJECT_0;
    if (!ended.in_time)
        ::TerminateProcess(pi.hProcess, 99);
    ::GetExitCodeProcess(pi.hProcess, &ended.exit_code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return ended;
}

TEST(Win32Program, WithoutAnAccessEngineItSaysSoForFiveSecondsAndEnds) {
    // No Access and no DAO here (wine has neither): the first run stops at the
    // engine check, after its start-up has run on the real window, timers,
    // registry and files.
    TempDir dir;
    const fs::path built = fs::path(win32_executable_folder()) / ".." / "TKTSRV.exe";
    ASSERT_TRUE(fs::exists(built)) << built;
    fs::copy_file(built, dir.path() / "TKTSRV.exe");
    write_file(dir.path() / "TKTSRV.deb", "");

    const auto start = ::GetTickCount64();
    Ended ended = run_and_wait(dir.path() / "TKTSRV.exe", 60000);
    const auto took = ::GetTickCount64() - start;
    ASSERT_TRUE(ended.in_time) << "still running after 60 s";
    EXPECT_EQ(ended.exit_code, 1u);
    EXPECT_GE(took, 5000u) << "the message stays up for five seconds";

    const std::string trace = read_file(dir.path() / "TKTSRV.deb");
    EXPECT_NE(trace.find("VERSION: " TKTSRV_VERSION_TEXT), std::string::npos) << trace;
    // TimerUPDATES, armed before the check, ticked on the window's timer
    // while the message was up.
    EXPECT_NE(trace.find("TimerUPDATES - STARTED"), std::string::npos) << trace;
}

}  // namespace
}  // namespace tktsrv
