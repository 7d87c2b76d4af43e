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

struct Fixture {
    TempDir dir;
    PosixFiles files{[&] {
        PathMap m;
        m.drives['G'] = (dir.path() / "g").string();
        m.unc_root = (dir.path() / "unc").string();
        return m;
    }()};
    Fixture() {
        fs::create_directories(dir.path() / "g" / "Shared" / "Files");
        fs::create_directories(dir.path() / "unc" / "MAIN" / "G" / "Shared");
    }
};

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
    EXPECT_EQ(f.files.native("g:\\"), (f.dir.path() / "g").string() + "/");
    EXPECT_EQ(f.files.native("\\\\MAIN\\G\\Shared"), (f.dir.path() / "unc/MAIN/G/Shared").string());
    EXPECT_EQ(f.files.native("/opt/tktsrv\\TKTSRV.deb"), "/opt/tktsrv/TKTSRV.deb");
    // A name in another case is found as Windows would find it.
    EXPECT_EQ(f.files.native("G:\\SHARED\\files\\IFH"), (f.dir.path() / "g/Shared/Files/IFH").string());

    EXPECT_TRUE(f.files.present("G:\\Shared"));
    EXPECT_TRUE(f.files.present("\\\\MAIN\\G\\Shared"));
    EXPECT_FALSE(f.files.present("G:\\Nope")) << "absent on a reachable drive is no error";
    EXPECT_TRUE(f.files.list("G:\\Nope").empty());
    // Unreachable: a drive not in the map, a share whose mount point is missing.
    EXPECT_EQ(error_number([&] { f.files.present("Q:\\Shared"); }), 52);
    EXPECT_EQ(error_number([&] { f.files.list("\\\\OTHER\\G\\Shared"); }), 52);
    EXPECT_EQ(error_number([&] { f.files.present("\\\\MAIN\\X"); }), 52);
}

TEST(PosixFiles, ListingOrderIsByNameWithoutCase) {
    Fixture f;
    for (const char* n : {"b.ifh", "A.ifh", "c.IFH", "a2.ifh"}) write_file(f.dir.path() / "g" / n, "x");
    fs::create_directories(f.dir.path() / "g" / "B-folder");
    std::vector<std::string> names;
    for (const auto& e : f.files.list("G:\\")) names.push_back(e.name + (e.is_dir ? "/" : ""));
    EXPECT_EQ(names, (std::vector<std::string>{"A.ifh", "a2.ifh", "B-folder/", "b.ifh", "c.IFH", "Shared/"}));
}

TEST(PosixFiles, FileOperationsAndTheirErrors) {
    Fixture f;
    f.files.append("G:\\log.txt", "a\r\n");
    f.files.append("G:\\log.txt", "b\r\n");
    EXPECT_EQ(f.files.read_all("G:\\log.txt", 100), "a\r\nb\r\n");
    f.files.copy_file("G:\\log.txt", "G:\\Shared\\copy.txt");
    f.files.write("G:\\log.txt", "new");
    f.files.copy_file("G:\\log.txt", "G:\\Shared\\copy.txt");  // replaces
    EXPECT_EQ(f.files.read_all("G:\\Shared\\copy.txt", 100), "new");
    EXPECT_EQ(f.files.info("G:\\Shared\\copy.txt")->size, 3u);
    EXPECT_FALSE(f.files.info("G:\\none.txt").has_value());
    f.files.delete_file("G:\\Shared\\copy.txt");
    EXPECT_FALSE(f.files.present("G:\\Shared\\copy.txt"));

    EXPECT_EQ(error_number([&] { f.files.delete_file("G:\\none.txt"); }), 53);
    EXPECT_EQ(error_number([&] { f.files.copy_file("G:\\none.txt", "G:\\x.txt"); }), 53);
    EXPECT_EQ(error_number([&] { f.files.create_folder("G:\\Shared"); }), 75);
    EXPECT_EQ(error_number([&] { f.files.create_folder("G:\\a\\b\\c"); }), 76);
    EXPECT_EQ(error_number([&] { f.files.read_all("G:\\log.txt", 2); }), 7);
    EXPECT_EQ(error_number([&] { f.files.append("G:\\no\\such\\dir.txt", "x"); }), 76);
}

TEST(PosixFiles, LinesEndAtCrLfOrALoneCrAcrossBufferBoundaries) {
    Fixture f;
    // The CR of a CR LF pair falls exactly on the reader's 64 KiB boundary.
    std::string first(64 * 1024 - 1, 'a');
    write_file(f.dir.path() / "g" / "t.txt", first + "\r\nb\rc\nd\r\n\r\ne");
    auto reader = f.files.open_lines("G:\\t.txt");
    std::vector<std::string> lines;
    std::string line;
    while (reader->next(line)) lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{first, "b", "c\nd", "", "e"}));

    auto bounded = f.files.open_lines("G:\\t.txt", 10);
    ASSERT_TRUE(bounded->next(line));
    EXPECT_EQ(line, std::string(10, 'a'));
    ASSERT_TRUE(bounded->next(line));
    EXPECT_EQ(line, "b");
}

TEST(PosixFiles, FileVersionFoundInsideTheExecutable) {
    Fixture f;
    write_file(f.dir.path() / "g" / "prog", std::string(300000, '\0') + "TKTSRV-FILE-VERSION=15.0.0.2\n" + "tail");
    write_file(f.dir.path() / "g" / "plain", "no version here");
    EXPECT_EQ(f.files.file_version("G:\\prog"), "15.0.0.2");
    EXPECT_EQ(f.files.file_version("G:\\plain"), "");
    EXPECT_EQ(f.files.file_version(TKTSRV_BINARY_DIR "/TKTSRV"), TKTSRV_VERSION_TEXT);
}

}  // namespace
}  // namespace tktsrv
