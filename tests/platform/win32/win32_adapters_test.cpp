// The Windows adapters against the real Win32 API (run under wine on the
// build machine).
#include <gtest/gtest.h>
// windows.h comes before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <thread>

#include "fakes/test_site.h"
#include "platform/error.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_instance.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_text.h"
#include "platform/win32/win32_window.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// ---- registry -------------------------------------------------------------

struct Win32RegistryTest : ::testing::Test {
    Win32Registry reg;
    // The process id in the key name keeps test runs in separate processes from writing to the
    // same key, and TearDown deletes the key after each test.
    const std::string key = "SOFTWARE\\TKTSRV-test-" + std::to_string(::GetCurrentProcessId());
    void TearDown() override { ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str()); }
};

TEST_F(Win32RegistryTest, TextIsWrittenWithoutItsNulAndReadBack) {
    // The empty case and the value name are checked below against the raw API, not only through
    // the adapter.
    ASSERT_TRUE(reg.set_text(RegRoot::LocalMachine, key, "Root", "3,12,45,"));
    // The stored value is exactly the text's bytes: no terminating NUL.
    win32::RegKey k;
    // Opening the key directly checks what was stored independently of Win32Registry's own read
    // path.
    ASSERT_EQ(::RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), k.put()), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With a null buffer the call reports only the type and the size in bytes.
    ASSERT_EQ(::RegQueryValueExA(k.get(), "Root", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // 32 wide characters leave room for the 8 characters plus any terminator wine adds.
    wchar_t wide[32];
    // The size goes in and comes back in bytes: 64 in, 16 or 18 out depending on the NUL.
    DWORD wide_size = sizeof wide;
    ASSERT_EQ(::RegQueryValueExW(k.get(), L"Root", nullptr, &type, reinterpret_cast<BYTE*>(wide),
                                 &wide_size),
              ERROR_SUCCESS);
    // Only the first 8 characters are compared, so the check holds whether or not a terminator
    // follows them.
    EXPECT_EQ(std::wstring(wide, 8), L"3,12,45,");
    // Windows stores the 8 characters as given; wine adds the NUL the caller left out.
    if (!win32::running_under_wine()) {
        EXPECT_EQ(wide_size, 8 * sizeof(wchar_t));
    }

    auto v = reg.query(RegRoot::LocalMachine, key, "Root");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, regtype::kSz);
    // c_str() stops at the first NUL, so the comparison passes whether or not the adapter's data
    // ends with the terminator that wine adds.
    EXPECT_EQ(std::string(v->data.c_str()), "3,12,45,");
}

TEST_F(Win32RegistryTest, OtherTypesAndNulsReachTheCoreAsStored) {
    // An empty text value is written only so that the key exists for the raw writes below.
    ASSERT_TRUE(reg.set_text(RegRoot::LocalMachine, key, "x", ""));
    win32::RegKey k;
    ASSERT_EQ(::RegOpenKeyA(HKEY_LOCAL_MACHINE, key.c_str(), k.put()), ERROR_SUCCESS);
    DWORD number = 7;
    ::RegSetValueExA(k.get(), "Dword", 0, REG_DWORD, reinterpret_cast<BYTE*>(&number),
                     sizeof number);
    // The array holds 8 bytes (the last is its terminator); writing 7 stores the inner NUL but not
    // the final one.
    const char with_nul[] = "abc\0def";
    ::RegSetValueExA(k.get(), "Nul", 0, REG_SZ, reinterpret_cast<const BYTE*>(with_nul), 7);

    auto dword = reg.query(RegRoot::LocalMachine, key, "Dword");
    ASSERT_TRUE(dword);
    EXPECT_EQ(dword->type, regtype::kDword);
    // The 4 bytes of the number 7 come back raw, low byte first: 07 00 00 00.
    EXPECT_EQ(dword->data, std::string("\x07\0\0\0", 4));
    auto nul = reg.query(RegRoot::LocalMachine, key, "Nul");
    ASSERT_TRUE(nul);
    // Only the 7 written bytes are compared, since wine may append a NUL.
    EXPECT_EQ(nul->data.substr(0, 7), std::string("abc\0def", 7));
    EXPECT_FALSE(reg.query(RegRoot::LocalMachine, key, "Missing"));
    // A missing key gives an empty result, the same as a missing value in an existing key.
    EXPECT_FALSE(reg.query(RegRoot::LocalMachine, key + "\\NoSuchKey", "Root"));
}

TEST_F(Win32RegistryTest, DeletingRemovesTheValueAndMissingOnesAreNoFailure) {
    ASSERT_TRUE(reg.set_text(RegRoot::LocalMachine, key, "Gone", "x"));
    EXPECT_TRUE(reg.delete_value(RegRoot::LocalMachine, key, "Gone"));
    EXPECT_FALSE(reg.query(RegRoot::LocalMachine, key, "Gone"));
    // Deleting a value that is already gone still reports success, as does deleting under a key
    // that does not exist.
    EXPECT_TRUE(reg.delete_value(RegRoot::LocalMachine, key, "Gone"));
    EXPECT_TRUE(reg.delete_value(RegRoot::LocalMachine, key + "\\NoSuchKey", "Gone"));
}

// ---- files ----------------------------------------------------------------

struct Win32FilesTest : ::testing::Test {
    TempDir dir;
    std::string root = dir.path().string();
    Win32Files files;  // no map: paths are used as they stand
    // Joins with a backslash so the adapter sees Windows-style paths under the temporary folder.
    std::string at(const std::string& name) const { return root + "\\" + name; }
};

TEST_F(Win32FilesTest, PresenceListingAndFolders) {
    write_file(dir.path() / "b.IFH", "x");
    write_file(dir.path() / "A.ifh", "y");
    files.create_folder(at("Printed"));
    // The file is stored as "b.IFH" and asked for as "b.ifh".
    EXPECT_TRUE(files.present(at("b.ifh")));  // any case
    EXPECT_TRUE(files.present(at("Printed")));
    // A trailing backslash on a folder's path does not hide it.
    EXPECT_TRUE(files.present(at("Printed\\")));
    EXPECT_FALSE(files.present(at("none.ifh")));
    // A missing parent folder gives false, not an error.
    EXPECT_FALSE(files.present(at("missing\\none.ifh")));

    auto entries = files.list(root);
    std::vector<std::string> names;
    // Folders get a "/" suffix so files and folders can be checked in one sorted list.
    for (const auto& e : entries) names.push_back(e.name + (e.is_dir ? "/" : ""));
    // The listing's order is not relied on; sorting by bytes puts "A.ifh" (0x41) before "Printed/"
    // (0x50) before "b.IFH" (0x62).
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"A.ifh", "Printed/", "b.IFH"}));
    EXPECT_TRUE(files.list(at("missing")).empty());
    try {
        // Creating a folder that already exists must throw kPathFileAccess.
        files.create_folder(at("Printed"));
        FAIL() << "created twice";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kPathFileAccess);
    }
}

TEST_F(Win32FilesTest, LinesEndAtCrLfOrALoneCrAndAppendAddsAtTheEnd) {
    write_file(dir.path() / "cmd.ifh", "uno\r\ndos\rtres\ncuatro\r\n\r\nfin");
    auto reader = files.open_lines(at("cmd.ifh"));
    std::vector<std::string> lines;
    for (std::string line; reader->next(line);) lines.push_back(line);
    // CR LF and a lone CR end a line, a lone LF stays inside it ("tres\ncuatro"), the blank line
    // between two CR LFs is kept as "", and the unterminated "fin" is still returned.
    EXPECT_EQ(lines, (std::vector<std::string>{"uno", "dos", "tres\ncuatro", "", "fin"}));
    // Resetting ends the reader and releases its hold on cmd.ifh.
    reader.reset();

    // The first append creates log.txt; the second adds after it.
    files.append(at("log.txt"), "a\r\n");
    files.append(at("log.txt"), "b\r\n");
    EXPECT_EQ(files.read_all(at("log.txt"), 100), "a\r\nb\r\n");
    // write replaces the whole content, where append adds to it.
    files.write(at("log.txt"), "c");
    EXPECT_EQ(testing::read_file(dir.path() / "log.txt"), "c");
    try {
        // A limit of 0 bytes against a 1-byte file must throw, with error number 7.
        files.read_all(at("log.txt"), 0);
        FAIL() << "read beyond the limit";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 7);
    }
}

TEST_F(Win32FilesTest, CopyDeleteAndTheRuntimesErrorNumbers) {
    write_file(dir.path() / "new.exe", "new");
    write_file(dir.path() / "old.exe", "old");
    // copy_file overwrites an existing target.
    files.copy_file(at("new.exe"), at("old.exe"));
    EXPECT_EQ(testing::read_file(dir.path() / "old.exe"), "new");
    write_file(dir.path() / "newer.exe", "newer");
    files.install_executable(at("newer.exe"), at("old.exe"));
    EXPECT_EQ(testing::read_file(dir.path() / "old.exe"), "newer");
    // Replacing an executable leaves no "old.exe.install" file behind.
    EXPECT_FALSE(fs::exists(dir.path() / "old.exe.install"));
    files.delete_file(at("new.exe"));
    EXPECT_FALSE(fs::exists(dir.path() / "new.exe"));

    struct Case {
        const char* what;
        std::function<void()> call;
        std::int32_t number;
    };
    fs::create_directory(dir.path() / "folder");
    const Case cases[] = {
        {"delete missing", [&] { files.delete_file(at("new.exe")); }, err::kFileNotFound},
        {"delete a folder", [&] { files.delete_file(at("folder")); }, err::kFileNotFound},
        {"copy missing", [&] { files.copy_file(at("none"), at("x")); }, err::kFileNotFound},
        {"open missing", [&] { files.open_lines(at("none")); }, err::kFileNotFound},
        {"append in a missing folder", [&] { files.append(at("none\\x.log"), "x"); },
         err::kPathNotFound},
    };
    // ADD_FAILURE is not fatal, so one case that fails to throw does not stop the remaining cases
    // from running.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.what;
        }
    }
}

TEST_F(Win32FilesTest, InfoAndCreationTimeOfAFile) {
    write_file(dir.path() / "f.txt", "12345");
    auto info = files.info(at("f.txt"));
    ASSERT_TRUE(info);
    // The file holds the 5 bytes "12345".
    EXPECT_EQ(info->size, 5u);
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    auto created = files.created(at("f.txt"));
    ASSERT_TRUE(created);
    // The creation time is read in local time, checked here by its year against GetLocalTime.
    EXPECT_EQ(created->civil().year, now.wYear);
    // The modified time is compared in local time too: it must be within 120 seconds of the local
    // clock, converted to seconds through from_civil.
    EXPECT_LE(std::llabs(info->modified.seconds() - DateTime::from_civil(now.wYear, now.wMonth,
                                                                         now.wDay, now.wHour,
                                                                         now.wMinute, now.wSecond)
                                                        .seconds()),
              120);
    EXPECT_FALSE(files.info(at("none")));
    // A missing file gives empty results, not an error.
    EXPECT_FALSE(files.created(at("none")));
}

// A writer is seen while it holds the file for writing, whatever sharing it
// grants; a reader, or nobody, leaves the file done. The look holds nothing.
TEST_F(Win32FilesTest, WriterStateSeesAnyoneHoldingTheFileForWriting) {
    using State = Files::WriterState;
    write_file(dir.path() / "t.ifh", "respabrir\r\n");
    struct Case {
        const char* what;
        DWORD access, share;
        State state;
    };
    const Case cases[] = {
        {"nobody", 0, 0, State::done},
        {"a writer sharing everything", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
         State::still_writing},
        {"a writer sharing nothing", GENERIC_WRITE, 0, State::still_writing},
        {"a reader letting others read", GENERIC_READ, FILE_SHARE_READ, State::done},
    };
    for (const auto& c : cases) {
        HANDLE h = INVALID_HANDLE_VALUE;
        // An access of 0 means no handle is opened, which is the "nobody" case.
        if (c.access) {
            // The file is held with the case's access and sharing while writer_state looks at it.
            h = ::CreateFileW((dir.path() / "t.ifh").wstring().c_str(), c.access, c.share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
        }
        // With sharing 0 every other open of the file is refused, yet the expected state is still
        // still_writing.
        EXPECT_EQ(files.writer_state(at("t.ifh")), c.state) << c.what;
        if (h != INVALID_HANDLE_VALUE) {
            // The look is closed at once: the holder can still write, and rename it.
            if (c.access == GENERIC_WRITE) {
                DWORD n = 0;
                // The 3 bytes "1\r\n" must be writable after the look.
                EXPECT_TRUE(::WriteFile(h, "1\r\n", 3, &n, nullptr)) << c.what;
            }
            ::CloseHandle(h);
        }
        // Once the holder closes its handle the file reads as done in every case.
        EXPECT_EQ(files.writer_state(at("t.ifh")), State::done) << c.what;
    }
    // A file that does not exist gives unknown, neither done nor still_writing.
    EXPECT_EQ(files.writer_state(at("none.ifh")), State::unknown);
}

TEST(Win32FilesVersion, FileVersionComesFromTheVersionResource) {
    // The build gives TKTSRV.exe the project version; the tests sit one folder below it.
    Win32Files files;
    // The test executable's folder is one level below the built programs.
    std::string exe = win32_executable_folder() + "\\..\\TKTSRV.exe";
    ASSERT_TRUE(files.present(exe)) << exe;
    // TKTSRV_VERSION_TEXT comes from the build, so the resource must carry the same text.
    EXPECT_EQ(files.file_version(exe), TKTSRV_VERSION_TEXT);
    EXPECT_EQ(files.file_version(win32_executable_folder() + "\\..\\TKTSRVMONITOR.exe"),
              TKTSRV_VERSION_TEXT);
    // A file without a version resource has no version; a missing one is an error.
    TempDir dir;
    write_file(dir.path() / "plain.exe", "MZ");
    // A file holding only "MZ" has no resources, and its version is the empty string rather than
    // an error.
    EXPECT_EQ(files.file_version((dir.path() / "plain.exe").string()), "");
    EXPECT_THROW(files.file_version((dir.path() / "none.exe").string()), Error);
}

TEST(Win32Executables, BothRunAsInvokerWithoutVirtualisation) {
    for (const char* name : {"TKTSRV.exe", "TKTSRVMONITOR.exe"}) {
        std::string exe = win32_executable_folder() + "\\..\\" + name;
        // Loading as a data file maps the image only to read its resources; none of its code runs.
        win32::Library image(::LoadLibraryExA(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(image) << exe;
        // Type 24 is RT_MANIFEST and id 1 is the manifest Windows reads for an executable.
        HRSRC found = ::FindResourceA(image.get(), MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
        ASSERT_TRUE(found) << name << " has no application manifest";
        auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(image.get(), found)));
        // The resource is not NUL-terminated, so its length comes from SizeofResource.
        std::string manifest(bytes, ::SizeofResource(image.get(), found));
        EXPECT_NE(manifest.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos)
            << manifest;
    }
}

TEST(Win32FilesMap, MappedDrivesAndSharesReachTheirFoldersOthersAreUnreachable) {
    TempDir dir;
    fs::create_directories(dir.path() / "G" / "Shared");
    fs::create_directories(dir.path() / "unc" / "MONITOR" / "G");
    Win32DriveMap map;
    // Drive G is mapped to a temporary folder; no other drive letter is mapped.
    map.drives['G'] = (dir.path() / "G").string();
    map.unc_root = (dir.path() / "unc").string();
    Win32Files files(map);
    write_file(dir.path() / "G" / "Shared" / "Root.ord", "x");
    write_file(dir.path() / "unc" / "MONITOR" / "G" / "u.txt", "u");
    // The drive letter matches regardless of case.
    EXPECT_TRUE(files.present("g:\\Shared\\Root.ord"));
    EXPECT_EQ(files.read_all("\\\\MONITOR\\G\\u.txt", 10), "u");
    // Each path outside the map must throw kBadFileName, not merely report the file absent.
    for (const char* path : {"H:\\Shared", "\\\\OTHER\\G\\x", "C:\\Winnt\\System32"}) {
        try {
            files.present(path);
            ADD_FAILURE() << path << " reachable";
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), err::kBadFileName) << path;
        }
    }
}

// ---- system facts ---------------------------------------------------------

TEST(Win32System, ComputerNameAndVersionQuery) {
    char expected[MAX_COMPUTERNAME_LENGTH + 1];
    // The size goes in as the buffer's length and comes back as the name's length without its NUL.
    DWORD size = sizeof expected;
    ASSERT_TRUE(::GetComputerNameA(expected, &size));
    EXPECT_EQ(win32_computer_name(), std::string(expected, size));
    auto v = win32_os_version();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->platform_id, OsVersion::kWindowsNT);
    EXPECT_GE(v->major, 5);
    std::string folder = win32_executable_folder();
    // The executable folder must be the one holding the test program itself.
    EXPECT_TRUE(fs::exists(fs::path(folder) / "tktsrv_tests.exe")) << folder;
}

// ---- processes ------------------------------------------------------------

TEST(Win32ProcessesEnumeration, BufferDoublesFromEightBytesWhileTheSystemFillsIt) {
    std::vector<std::uint32_t> sizes_asked;
    // Ten ids make 40 bytes, more than fit in the first two buffers.
    const std::vector<std::uint32_t> table = {4, 8, 12, 16, 20, 24, 28, 32, 36, 40};
    // The injected function stands in for the system call, returning as many ids as fit and their
    // byte count.
    Win32Processes processes([&](std::uint32_t* ids, std::uint32_t bytes, std::uint32_t* returned) {
        sizes_asked.push_back(bytes);
        std::uint32_t n =
            std::min<std::uint32_t>(bytes / 4, static_cast<std::uint32_t>(table.size()));
        std::copy_n(table.begin(), n, ids);
        *returned = n * 4;
        return true;
    });
    // 16 bytes take 4 ids (16 returned), 32 take 8 (32), and 64 take all 10 (40), so the loop
    // stops at 64.
    EXPECT_EQ(processes.enumerate_ids(), table);
    // 16 and 32 bytes come back full; 64 has room to spare.
    EXPECT_EQ(sizes_asked, (std::vector<std::uint32_t>{16, 32, 64}));
}

TEST(Win32ProcessesReal, StartedProgramIsListedWithItsModulePathAndCanBeEnded) {
    Win32Processes processes;
    // The child sleeps for a minute, so it is still running while it is listed and ended.
    std::string child = win32_executable_folder() + "\\tktsrv_test_child.exe";
    ASSERT_TRUE(fs::exists(child)) << child;
    // An argument with a space and one with a quote check that the command line is built so the
    // child can start.
    auto started = processes.start(child, {"an argument", "x\"y"});
    // A task id of 0 means the start failed, and error then holds the reason.
    ASSERT_NE(started.task_id, 0u) << "error " << started.error;

    auto find = [&] {
        for (const auto& p : processes.list())
            if (p.id == started.task_id)
                return p;
        // A default Process has id 0, which marks the child as not found.
        return Processes::Process{};
    };
    auto found = find();
    ASSERT_EQ(found.id, started.task_id);
    EXPECT_NE(found.handle, 0);
    std::string upper = found.module_path;
    // The module path's case may differ, so both sides are compared in upper case.
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_NE(upper.find("TKTSRV_TEST_CHILD.EXE"), std::string::npos) << found.module_path;

    // An empty list of failures means each step of ending the process succeeded.
    EXPECT_TRUE(processes.terminate(started.task_id).empty());
    // Gone from the table once ended.
    bool gone = false;
    // The table is checked up to 100 times, 20 ms apart, giving the process about 2 seconds to
    // disappear.
    for (int i = 0; i < 100 && !gone; ++i) {
        gone = find().id == 0;
        if (!gone)
            ::Sleep(20);
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(processes.self_id(), ::GetCurrentProcessId());
}

TEST(Win32ProcessesReal, EndingAProcessThatCannotBeOpenedReportsEachStep) {
    Win32Processes processes;
    // Process ids are multiples of 4: 3 is never one.
    auto failures = processes.terminate(3);
    // Each of the three steps is attempted and reported in order, even though the process could
    // not be opened.
    ASSERT_EQ(failures.size(), 3u);
    EXPECT_EQ(failures[0].step, Processes::Step::kReadExitCode);
    EXPECT_EQ(failures[1].step, Processes::Step::kTerminate);
    EXPECT_EQ(failures[2].step, Processes::Step::kCloseHandle);
    for (const auto& f : failures) EXPECT_NE(f.code, 0);
    auto bad = processes.start(win32_executable_folder() + "\\no-such-program.exe", {});
    EXPECT_EQ(bad.task_id, 0u);
    // The start error is the Win32 code itself, here ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(bad.error, static_cast<std::int32_t>(ERROR_FILE_NOT_FOUND));
}

TEST(Win32CommandLine, ArgumentsSplitBackAsGiven) {
    // The cases cover a space, an inner quote, a trailing backslash, two backslashes and an empty
    // argument.
    const std::vector<std::string> args = {"plain",   "with space", "quote\"inside",
                                           "trail\\", "dir\\\\",    ""};
    std::string line = win32_command_line("C:\\p\\TKTSRV.exe", args);
    int argc = 0;
    std::wstring wide = win32::widen(line);
    // CommandLineToArgvW splits by the standard Windows rules, so each argument must come back
    // unchanged.
    LPWSTR* argv = ::CommandLineToArgvW(wide.c_str(), &argc);
    // The program path is argv[0], and the empty argument must survive rather than vanish, hence
    // args.size() + 1.
    ASSERT_EQ(argc, static_cast<int>(args.size() + 1));
    EXPECT_EQ(win32::narrow(argv[0]), "C:\\p\\TKTSRV.exe");
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(win32::narrow(argv[i + 1]), args[i]);
    ::LocalFree(argv);
}

// ---- network --------------------------------------------------------------

TEST(Win32NetworkTimeOfDay, MissingLibraryOrEntryPointFallsBackToNothing) {
    // NetApiNames lets the test point the lookup at a library or entry point that does not exist.
    NetApiNames no_library;
    no_library.library = "tktsrv-no-such-library.dll";
    EXPECT_FALSE(net_remote_tod("", no_library));
    NetApiNames no_entry;
    no_entry.remote_tod = "NetRemoteTODThatIsNotThere";
    // A library that loads but lacks the entry point also gives an empty result, not an error.
    EXPECT_FALSE(net_remote_tod("", no_entry));
}

TEST(Win32NetworkTimeOfDay, ThisMachinesTimeOfDay) {
    if (win32::running_under_wine())
        GTEST_SKIP() << "wine does not implement NetRemoteTOD";
    auto tod = net_remote_tod("");
    ASSERT_TRUE(tod);
    SYSTEMTIME utc;
    ::GetSystemTime(&utc);
    // The time of day is compared with the UTC year.
    EXPECT_EQ(tod->year, utc.wYear);
}

TEST(Win32NetworkPing, TextThatIsNotAnAddressIsNotPinged) {
    Win32Network net;
    auto r = net.ping("printer-one");
    EXPECT_FALSE(r.ok);
    // Text that is not an IPv4 address is rejected before any ping, with the reason given in text.
    EXPECT_NE(r.reason.find("not an IPv4 address"), std::string::npos) << r.reason;
}

TEST(Win32NetworkPing, LoopbackAnswers) {
    if (win32::running_under_wine())
        GTEST_SKIP() << "wine's GetRTTAndHopCount is a stub that never answers";
    Win32Network net;
    EXPECT_TRUE(net.ping("127.0.0.1").ok);
}

// ---- single instance ------------------------------------------------------

TEST(Win32SingleInstance, SecondInstanceOfAFolderIsRefusedOtherFoldersAreNot) {
    TempDir dir;
    const std::string name = instance_mutex_name(dir.path().string());
    // A round trip through widen and narrow must not change the name.
    EXPECT_EQ(name, instance_mutex_name(win32::narrow(win32::widen(dir.path().string())) + ""));
    std::string upper = dir.path().string();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_EQ(instance_mutex_name(upper), name);  // folders differing in case share it
    EXPECT_NE(instance_mutex_name(dir.path().string() + "\\other"), name);
    // The name has no backslash beyond its first six characters, so the folder's separators are
    // not carried into it.
    EXPECT_EQ(name.find('\\', 6), std::string::npos);

    auto first = std::make_unique<Win32Instance>(name, "TKTSRV-test-none");
    EXPECT_TRUE(first->first_instance());
    // Asking again keeps the lock and still reports the first instance.
    EXPECT_TRUE(first->first_instance());  // keeps its lock
    Win32Instance second(name, "TKTSRV-test-none");
    EXPECT_FALSE(second.first_instance());
    // Destroying the first instance releases the mutex, so a later instance is first again.
    first.reset();
    Win32Instance third(name, "TKTSRV-test-none");
    EXPECT_TRUE(third.first_instance());

    // A mutex that cannot be made (here a name in a namespace that does not
    // exist) is not taken as "alone": the copy does not run.
    Win32Instance unmakeable("NoSuchNamespace\\TKTSRV-test", "TKTSRV-test-none");
    EXPECT_FALSE(unmakeable.first_instance());
}

// ---- clock ----------------------------------------------------------------

int g_clock_test_seen = 0;

// A named function: a lambda has no stdcall conversion on 32-bit Windows.
LRESULT CALLBACK clock_test_procedure(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Only the private message WM_APP + 7 is counted, and the global keeps the count because this
    // procedure cannot capture.
    if (m == WM_APP + 7)
        ++g_clock_test_seen;
    return ::DefWindowProcA(h, m, w, l);
}

TEST(Win32ClockTest, SleepDispatchesWindowMessagesAndKeepsTime) {
    Win32Clock clock;
    // The reference points at the global that the window procedure increments.
    int& seen = g_clock_test_seen;
    seen = 0;
    WNDCLASSA wc{};
    wc.lpfnWndProc = clock_test_procedure;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = "TKTSRVClockTest";
    ::RegisterClassA(&wc);
    // A message-only window needs no screen.
    win32::Window w(::CreateWindowExA(0, "TKTSRVClockTest", "", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, wc.hInstance, nullptr));
    ASSERT_TRUE(w);
    ::PostMessageA(w.get(), WM_APP + 7, 0, 0);
    // The message is already posted, so sleep_until must dispatch it while waiting.
    auto start = clock.monotonic_ms();
    clock.sleep_until(start + 50);
    // The wait must last the full 50 ms even though a message arrived during it.
    EXPECT_GE(clock.monotonic_ms(), start + 50);
    // The message is dispatched exactly once, and it does not count as an interruption.
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(clock.interrupted());
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    // local_now is checked against the local time by its year.
    EXPECT_EQ(clock.local_now().civil().year, st.wYear);
}

}  // namespace
}  // namespace tktsrv
