/*
 * Checks PosixFiles, which maps Windows drive letters and UNC paths onto local folders through a
 * PathMap and reports failures as numbered Error values. Each test builds a Fixture whose
 * temporary folder holds a g folder mapped as drive G and an unc folder mapped as the UNC root,
 * then addresses files only by Windows paths. The tests cover path translation with
 * case-insensitive lookup, listing order, file operations and their error numbers, line reading, a
 * version marker inside a file, the writer state kept from folder change notifications, and which
 * file-system magic numbers count as network.
 */
#include "platform/posix/posix_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "fakes/test_site.h"
#include "platform/error.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// dir is declared before files, so the lambda in files' initializer can read dir.path() when
// building the PathMap. Swapping the two members would make the lambda use a TempDir that is not
// yet constructed.
struct Fixture {
    TempDir dir;
    PosixFiles files{[&] {
        PathMap m;
        m.drives['G'] = (dir.path() / "g").string();
        m.unc_root = (dir.path() / "unc").string();
        return m;
    }()};
    // The folders are made after files is constructed. The tests rely on G:\Shared\Files and
    // \\MAIN\G\Shared existing beneath the mapped roots.
    Fixture() {
        fs::create_directories(dir.path() / "g" / "Shared" / "Files");
        fs::create_directories(dir.path() / "unc" / "MAIN" / "G" / "Shared");
    }
};

// Runs f and returns the number of the Error it throws, or 0 when it throws nothing. Exceptions of
// any other type pass through to the test.
int error_number(const std::function<void()>& f) {
    try {
        f();
    } catch (const Error& e) {
        return e.number();
    }
    return 0;
}

TEST(PosixFiles, WindowsPathsReachTheMappedFolders) {
    Fixture f;
    EXPECT_EQ(f.files.native("G:\\Shared\\Files"), (f.dir.path() / "g/Shared/Files").string());
    // A bare drive root maps to the mapped folder itself, written with a trailing slash. The drive
    // letter is matched here in lower case.
    EXPECT_EQ(f.files.native("g:\\"), (f.dir.path() / "g").string() + "/");
    // The UNC server and share become folders under unc_root: \\MAIN\G\Shared maps to
    // unc/MAIN/G/Shared.
    EXPECT_EQ(f.files.native("\\\\MAIN\\G\\Shared"), (f.dir.path() / "unc/MAIN/G/Shared").string());
    // A path that is already rooted in POSIX form keeps its root; only the backslash is turned
    // into a slash.
    EXPECT_EQ(f.files.native("/opt/tktsrv\\TKTSRV.deb"), "/opt/tktsrv/TKTSRV.deb");
    // A name in another case is found as Windows would find it.
    EXPECT_EQ(f.files.native("G:\\SHARED\\files\\IFH"), (f.dir.path() / "g/Shared/Files/IFH").string());

    EXPECT_TRUE(f.files.present("G:\\Shared"));
    EXPECT_TRUE(f.files.present("\\\\MAIN\\G\\Shared"));
    EXPECT_FALSE(f.files.present("G:\\Nope")) << "absent on a reachable drive is no error";
    // Listing an absent folder on a reachable drive gives an empty list rather than an error.
    EXPECT_TRUE(f.files.list("G:\\Nope").empty());
    // Unreachable: a drive not in the map, a share whose mount point is missing.
    EXPECT_EQ(error_number([&] { f.files.present("Q:\\Shared"); }), 52);
    EXPECT_EQ(error_number([&] { f.files.list("\\\\OTHER\\G\\Shared"); }), 52);
    // The MAIN server folder exists but has no X beneath it, so this share is unreachable too and
    // gives 52.
    EXPECT_EQ(error_number([&] { f.files.present("\\\\MAIN\\X"); }), 52);
}

TEST(PosixFiles, ListingOrderIsByNameWithoutCase) {
    Fixture f;
    for (const char* n : {"b.ifh", "A.ifh", "c.IFH", "a2.ifh"}) write_file(f.dir.path() / "g" / n, "x");
    fs::create_directories(f.dir.path() / "g" / "B-folder");
    std::vector<std::string> names;
    for (const auto& e : f.files.list("G:\\")) names.push_back(e.name + (e.is_dir ? "/" : ""));
    // Names are compared without case. "a.ifh" precedes "a2.ifh" because '.' sorts before '2',
    // "b-folder" precedes "b.ifh" because '-' sorts before '.', and "Shared" comes last because
    // 's' follows 'c'.
    EXPECT_EQ(names, (std::vector<std::string>{"A.ifh", "a2.ifh", "B-folder/", "b.ifh", "c.IFH", "Shared/"}));
}

TEST(PosixFiles, FileOperationsAndTheirErrors) {
    Fixture f;
    // The first append creates the file; the second adds to its end, keeping the CR LF bytes
    // unchanged.
    f.files.append("G:\\log.txt", "a\r\n");
    f.files.append("G:\\log.txt", "b\r\n");
    EXPECT_EQ(f.files.read_all("G:\\log.txt", 100), "a\r\nb\r\n");
    f.files.copy_file("G:\\log.txt", "G:\\Shared\\copy.txt");
    f.files.write("G:\\log.txt", "new");
    // Copying onto an existing target replaces it, as the three-byte "new" read back below shows.
    f.files.copy_file("G:\\log.txt", "G:\\Shared\\copy.txt");  // replaces
    EXPECT_EQ(f.files.read_all("G:\\Shared\\copy.txt", 100), "new");
    EXPECT_EQ(f.files.info("G:\\Shared\\copy.txt")->size, 3u);
    // A missing file gives an empty optional from info, not an error.
    EXPECT_FALSE(f.files.info("G:\\none.txt").has_value());
    f.files.delete_file("G:\\Shared\\copy.txt");
    EXPECT_FALSE(f.files.present("G:\\Shared\\copy.txt"));

    // Deleting or copying a missing file raises 53.
    EXPECT_EQ(error_number([&] { f.files.delete_file("G:\\none.txt"); }), 53);
    EXPECT_EQ(error_number([&] { f.files.copy_file("G:\\none.txt", "G:\\x.txt"); }), 53);
    // Creating a folder that already exists raises 75.
    EXPECT_EQ(error_number([&] { f.files.create_folder("G:\\Shared"); }), 75);
    // create_folder does not make missing parents; a path whose parent is missing raises 76, as
    // does appending into a missing folder below.
    EXPECT_EQ(error_number([&] { f.files.create_folder("G:\\a\\b\\c"); }), 76);
    // The file now holds three bytes ("new"), so a read limited to 2 bytes raises 7 rather than
    // returning a prefix.
    EXPECT_EQ(error_number([&] { f.files.read_all("G:\\log.txt", 2); }), 7);
    EXPECT_EQ(error_number([&] { f.files.append("G:\\no\\such\\dir.txt", "x"); }), 76);
}

TEST(PosixFiles, LinesEndAtCrLfOrALoneCrAcrossBufferBoundaries) {
    Fixture f;
    // The CR of a CR LF pair falls exactly on the reader's 64 KiB boundary.
    std::string first(64 * 1024 - 1, 'a');
    // first has 65535 bytes, so its CR is the last byte of the first 64 KiB and its LF the first
    // byte of the next; the two must still end one line. "b\r" ends "b" at a lone CR, a lone LF
    // stays inside "c\nd", the CR LF pair after that yields an empty line, and the unterminated
    // "e" still counts as a line.
    write_file(f.dir.path() / "g" / "t.txt", first + "\r\nb\rc\nd\r\n\r\ne");
    auto reader = f.files.open_lines("G:\\t.txt");
    std::vector<std::string> lines;
    std::string line;
    while (reader->next(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{first, "b", "c\nd", "", "e"}));

    // With a limit of 10 bytes, the long first line comes back cut to its first 10 bytes and the
    // rest of it is skipped, so the next call returns "b".
    auto bounded = f.files.open_lines("G:\\t.txt", 10);
    ASSERT_TRUE(bounded->next(line));
    EXPECT_EQ(line, std::string(10, 'a'));
    ASSERT_TRUE(bounded->next(line));
    EXPECT_EQ(line, "b");
}

TEST(PosixFiles, FileVersionFoundInsideTheExecutable) {
    Fixture f;
    // The marker lies 300000 bytes into the file, so the search is not limited to the file's
    // start. The text after the newline is not part of the version.
    write_file(f.dir.path() / "g" / "prog", std::string(300000, '\0') + "TKTSRV-FILE-VERSION=15.0.0.2\n" + "tail");
    write_file(f.dir.path() / "g" / "plain", "no version here");
    EXPECT_EQ(f.files.file_version("G:\\prog"), "15.0.0.2");
    // A file without the marker gives an empty string rather than an error.
    EXPECT_EQ(f.files.file_version("G:\\plain"), "");
    // The built program carries the marker with the build's own version text.
    EXPECT_EQ(f.files.file_version(TKTSRV_BINARY_DIR "/TKTSRV"), TKTSRV_VERSION_TEXT);
}

// What a local writer is doing, told by the folder's change notifications
// from the first question about the folder on.
TEST(PosixFiles, WriterStateFollowsLocalWritersFromTheFirstQuestionOn) {
    using State = Files::WriterState;
    Fixture f;
    const fs::path folder = f.dir.path() / "g" / "Shared" / "Files";
    const std::string a = "G:\\Shared\\Files\\a.ifh", b = "G:\\Shared\\Files\\b.ifh";
    write_file(folder / "a.ifh", "before");
    // This question is the first about the folder, so nothing before it was seen. It also starts
    // the watch that lets the later writes to b be followed.
    EXPECT_EQ(f.files.writer_state(a), State::unknown) << "written before anyone watched";

    int fd = ::open((folder / "b.ifh").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    // A file created and still open is reported as still being written before any byte arrives.
    EXPECT_EQ(f.files.writer_state(b), State::still_writing) << "created, not closed";
    ASSERT_EQ(::write(fd, "respabrir\r\n", 11), 11);
    EXPECT_EQ(f.files.writer_state(b), State::still_writing);
    // A reader (this program itself) changes nothing.
    f.files.read_all(b, 1024);
    EXPECT_EQ(f.files.writer_state(b), State::still_writing);
    ::close(fd);
    // Closing the writer's descriptor turns the state to done.
    EXPECT_EQ(f.files.writer_state(b), State::done);
    f.files.read_all(b, 1024);
    EXPECT_EQ(f.files.writer_state(b), State::done);
    EXPECT_EQ(f.files.writer_state("G:\\Shared\\Files\\B.IFH"), State::done) << "named without regard to case";

    // Opened again to add to it: writing until closed again.
    fd = ::open((folder / "b.ifh").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "1\r\n", 3), 3);
    EXPECT_EQ(f.files.writer_state(b), State::still_writing);
    ::close(fd);
    EXPECT_EQ(f.files.writer_state(b), State::done);

    // Written under another name and renamed into place: done.
    write_file(folder / "c.ifh.tmp", "whole");
    // A rename into the name counts as done even though the name itself was never opened and
    // closed.
    fs::rename(folder / "c.ifh.tmp", folder / "c.ifh");
    EXPECT_EQ(f.files.writer_state("G:\\Shared\\Files\\c.ifh"), State::done);
    // Gone, and the name written again later: known afresh.
    fs::remove(folder / "b.ifh");
    // Removing the file drops what was known about the name, so it reads as unknown until a writer
    // opens it again.
    EXPECT_EQ(f.files.writer_state(b), State::unknown);
    fd = ::open((folder / "b.ifh").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(f.files.writer_state(b), State::still_writing);
    ::close(fd);

    // A folder that was removed and made again is watched again.
    fs::remove_all(folder);
    // Removing the folder ends the watch, and nothing is known about its files.
    EXPECT_EQ(f.files.writer_state(b), State::unknown);
    fs::create_directories(folder);
    // The recreated folder has no history, so this question answers unknown. It also makes the
    // folder watched again, so the open that follows is seen.
    EXPECT_EQ(f.files.writer_state(b), State::unknown);
    fd = ::open((folder / "b.ifh").c_str(), O_WRONLY | O_CREAT, 0644);
    EXPECT_EQ(f.files.writer_state(b), State::still_writing);
    ::close(fd);
    EXPECT_EQ(f.files.writer_state(b), State::done);
    // Unreachable drives and missing folders say nothing.
    EXPECT_EQ(f.files.writer_state("Q:\\x.ifh"), State::unknown);
    // A missing folder on a mapped drive and an unmapped drive both give unknown here; present
    // raised 52 for the same unmapped drive.
    EXPECT_EQ(f.files.writer_state("G:\\Nope\\x.ifh"), State::unknown);
}

// Writers on other machines leave no notification on a mounted share.
TEST(PosixFiles, NetworkFileSystemsAreNeverWatched) {
    // Each case pairs a file-system magic number with the answer is_network_file_system must give.
    // On failure the number is printed in hex to name the case.
    struct Case {
        long magic;
        bool network;
    };
    const Case cases[] = {{0xFF534D42, true}, {0xFE534D42, true}, {0x517B, true},      {0x6969, true},
                          {0x65735546, true}, {0xEF53, false},    {0x01021994, false}, {0x9123683E, false}};
    for (const auto& c : cases)
        EXPECT_EQ(WriterWatch::is_network_file_system(c.magic), c.network) << std::hex << c.magic;
}

}  // namespace
}  // namespace tktsrv
