#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "fakes/test_site.h"
#include "platform/posix/file_registry.h"
#include "startup/services.h"

namespace tktsrv {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::TestSite;
using testing::write_file;

// Every test uses this root.
constexpr auto HKLM = RegRoot::LocalMachine;

struct RegistryFile : ::testing::Test {
    TempDir dir;
    std::string path = (dir.path() / "registry.reg").string();
    std::vector<std::string> warnings;
    // Parse warnings go into the vector, so the tests can count them and match their wording.
    FileRegistry reg{path, [this](const std::string& w) { warnings.push_back(w); }};

    std::string text(const std::string& key, const std::string& name) {
        auto v = reg.query(HKLM, key, name);
        return v && v->type == regtype::kSz ? v->data : "<none>";
    }
};

TEST_F(RegistryFile, WrittenValuesReadBackFromANewReaderAndKeepTheirBytes) {
    // Backslashes, quotes and a byte above 0x7F must all survive escaping and reading back.
    const std::string odd = "C:\\Archivos \"TKTSRV\"\\Espa\xF1ol";
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "VersionFRSD", "3,12,"));
    ASSERT_TRUE(
        reg.set_text(HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TKTSRV", odd));
    // This lower-case key and name replace the first value instead of adding a second one.
    ASSERT_TRUE(
        reg.set_text(HKLM, "software\\zoziv", "VersionFRSD", "4,16,"));  // same key, other case

    // A fresh instance reads only the file, so this proves the values were written to disk.
    FileRegistry again(path, [](const std::string&) {});
    auto v = again.query(HKLM, "SOFTWARE\\ZOZIV", "versionfrsd");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->type, regtype::kSz);
    EXPECT_EQ(v->data, "4,16,");
    EXPECT_EQ(
        again.query(HKLM, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", "TKTSRV")->data,
        odd);

    std::string file = read_file(path);
    // A file created from nothing starts with the REGEDIT4 header and CRLF line ends.
    EXPECT_EQ(file.rfind("REGEDIT4\r\n", 0), 0u) << file;
    // Backslashes and quotes are escaped with a backslash, and the high byte is written unchanged.
    EXPECT_NE(file.find("\"TKTSRV\"=\"C:\\\\Archivos \\\"TKTSRV\\\"\\\\Espa\xF1ol\""),
              std::string::npos)
        << file;
    EXPECT_EQ(file.find("VersionFRSD\"=\"3,12,"), std::string::npos)
        << "the old value must be replaced";
    EXPECT_TRUE(warnings.empty());
    // Nothing is left behind by the temporary-file-and-rename write.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(RegistryFile, AnUnchangedValueIsNotWrittenAgain) {
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "A", "uno"));
    // A rename replaces the inode, so an unchanged inode shows that the file was not rewritten.
    auto inode = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_ino;
    };
    auto before = inode();
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "A", "uno"));
    EXPECT_EQ(inode(), before) << "rewritten although nothing changed";
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "A", "dos"));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(text("SOFTWARE\\Zoziv", "A"), "dos");
}

TEST_F(RegistryFile, TemporariesOfAKilledWriteAreRemovedAtStart) {
    // A pid that cannot be running (above the kernel's limit).
    write_file(path + ".tmp99999999", "half");
    // A suffix that is not all digits is not treated as a temporary file of this class, and is
    // kept.
    write_file(path + ".tmp12x", "not ours");
    FileRegistry again(path, [](const std::string&) {});
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp99999999"));
    EXPECT_TRUE(std::filesystem::exists(path + ".tmp12x"));
}

TEST_F(RegistryFile, TextWithNulIsStoredAsBytesAndReadsUpToTheNul) {
    // The explicit length of 11 keeps the NUL and the bytes after it, which forces hex(1) storage.
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "68_0", std::string("clave\0resto", 11)));
    EXPECT_NE(read_file(path).find("\"68_0\"=hex(1):63,6c,61,76,65,00,72,65,73,74,6f"),
              std::string::npos);
    TestSite site;
    site.platform.registry = &reg;
    // REG_READ_TEXT stops at the first NUL.
    EXPECT_EQ(REG_READ_TEXT(*site.app, HKLM, "SOFTWARE\\Zoziv", "68_0"), "clave");
}

TEST_F(RegistryFile, HandEditedFileWithEveryKindOfValue) {
    // LF line ends, a comment, a continued hex line, a dword, hex(2), hex(1), the default value
    // "@", the HKLM short form and a second hive.
    write_file(path,
               "REGEDIT4\n"
               "; made by hand\n"
               "\n"
               "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zoziv\\Version7.1]\n"
               "\"68_0\"=\"5,10,\"\n"
               "\"68_1\"=dword:0000002a\n"
               "\"Bin\"=hex:01,02,\\\n"
               "  03,04\n"
               "\"Expand\"=hex(2):25,00\n"
               "\"Nul\"=hex(1):61,62,00,63,00\n"
               "@=\"default\"\n"
               "\n"
               "[HKLM\\SOFTWARE\\Zoziv]\n"
               "\"VersionFRSC\"=\"2,4,\"\n"
               "[HKEY_CURRENT_USER\\SOFTWARE\\Zoziv]\n"
               "\"VersionFRSD\"=\"9,9,\"\n");
    TestSite site;
    site.platform.registry = &reg;
    auto read = [&](const char* key, const char* name) {
        return REG_READ_TEXT(*site.app, HKLM, key, name);
    };
    const char* k71 = "SOFTWARE\\Zoziv\\Version7.1";
    EXPECT_EQ(read(k71, "68_0"), "5,10,");
    EXPECT_EQ(read(k71, "68_1"), "") << "a REG_DWORD is not text";
    // The dword 0x2a is held as four little-endian bytes.
    EXPECT_EQ(reg.query(HKLM, k71, "68_1")->data, std::string("\x2a\0\0\0", 4));
    EXPECT_EQ(reg.query(HKLM, k71, "Bin")->data, "\x01\x02\x03\x04");
    EXPECT_EQ(read(k71, "Expand"), "") << "REG_EXPAND_SZ is not REG_SZ";
    // The hex(1) data is read as text up to its first NUL.
    EXPECT_EQ(read(k71, "Nul"), "ab");
    // An empty name reads the "@" default value.
    EXPECT_EQ(read(k71, ""), "default");
    // A section written as HKLM counts as HKEY_LOCAL_MACHINE.
    EXPECT_EQ(read("SOFTWARE\\Zoziv", "VersionFRSC"), "2,4,");
    EXPECT_EQ(read("SOFTWARE\\Zoziv", "VersionFRSD"), "") << "another hive";
    EXPECT_EQ(read("SOFTWARE\\Nada", "x"), "");
    EXPECT_TRUE(warnings.empty()) << warnings.front();

    // A write keeps what the administrator wrote, in the file's own line ends.
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "VersionFRSD", "1,1,"));
    ASSERT_TRUE(reg.delete_value(HKLM, k71, "Bin"));
    std::string file = read_file(path);
    EXPECT_NE(file.find("; made by hand\n"), std::string::npos);
    EXPECT_NE(file.find("\"68_1\"=dword:0000002a\n"), std::string::npos);
    EXPECT_EQ(file.find("\"Bin\""), std::string::npos);
    // Deleting Bin also removes its continuation line.
    EXPECT_EQ(file.find("  03,04"), std::string::npos) << "a continued value goes whole";
    EXPECT_NE(file.find("\"VersionFRSC\"=\"2,4,\"\n\"VersionFRSD\"=\"1,1,\"\n"), std::string::npos)
        << file;
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_EQ(read("SOFTWARE\\Zoziv", "VersionFRSD"), "1,1,");
}

TEST_F(RegistryFile, MalformedLinesAreNamedSkippedAndKept) {
    // Each case gives a bad line and a word the warning must contain.
    struct Case {
        std::string line, reason;
    } cases[] = {
        {"\"a\"=\"unterminated", "closing quote"},
        {"\"a\"=dword:xyz", "dword"},
        {"\"a\"=dword:123456789", "dword"},
        {"\"a\"=hex:1,02", "hex bytes"},
        {"\"a\"=hex(zz):00", "hex(type)"},
        {"\"a\" \"b\"", "'='"},
        {"\"a=\"x\"", "'='"},
        {"\"a\"=\"x\" trailing", "after the text"},
        {"\"a\"=sz:hello", "unknown kind"},
        {"garbage here", "not a key"},
        {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Broken", "closing ']'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        warnings.clear();
        write_file(path,
                   "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zoziv]\r\n\"before\"=\"1\"\r\n" +
                       c.line + "\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Zoziv]\r\n\"after\"=\"2\"\r\n");
        EXPECT_EQ(text("SOFTWARE\\Zoziv", "before"), "1");
        EXPECT_EQ(text("SOFTWARE\\Zoziv", "after"), "2");
        // The value on the bad line must not be half-parsed.
        EXPECT_EQ(text("SOFTWARE\\Zoziv", "a"), "<none>");
        ASSERT_EQ(warnings.size(), 1u);
        // The warning names the file and the line number.
        EXPECT_NE(warnings[0].find(path + ", line 5: "), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(c.reason), std::string::npos) << warnings[0];
        // Said once, not at every read of the same content.
        text("SOFTWARE\\Zoziv", "after");
        EXPECT_EQ(warnings.size(), 1u);
        // A write keeps the line for the administrator to fix.
        ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "after", "3"));
        EXPECT_NE(read_file(path).find(c.line + "\r\n"), std::string::npos);
        EXPECT_EQ(text("SOFTWARE\\Zoziv", "after"), "3");
    }
}

TEST_F(RegistryFile, MissingHeaderAndValuesOutsideAKeyAreReported) {
    // No header, and a value that comes before any section.
    write_file(path, "\"lost\"=\"x\"\n[HKEY_LOCAL_MACHINE\\K]\n\"v\"=\"y\"\n");
    EXPECT_EQ(text("K", "v"), "y");
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_NE(warnings[0].find("line 1: expected the header REGEDIT4"), std::string::npos);
    EXPECT_NE(warnings[1].find("line 1: value outside a key"), std::string::npos);
}

TEST_F(RegistryFile, UnusableFileIsNeverOverwritten) {
    // The file starts with the UTF-16 byte-order mark, which this reader cannot use.
    const std::string utf16(
        "\xFF\xFE"
        "R\0E\0",
        6);
    write_file(path, utf16);
    EXPECT_EQ(text("K", "v"), "<none>");
    // Both writes fail, and the file stays byte for byte as it was.
    EXPECT_FALSE(reg.set_text(HKLM, "K", "v", "x"));
    EXPECT_FALSE(reg.delete_value(HKLM, "K", "v"));
    EXPECT_EQ(read_file(path), utf16);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("line 1: UTF-16"), std::string::npos);
}

TEST_F(RegistryFile, DeletingWhatIsNotThereIsNoFailure) {
    // Deleting from a file that does not exist succeeds and creates no file.
    EXPECT_TRUE(reg.delete_value(HKLM, "SOFTWARE\\Zoziv", "VersionFRSC"));
    EXPECT_FALSE(std::filesystem::exists(path));
    ASSERT_TRUE(reg.set_text(HKLM, "SOFTWARE\\Zoziv", "A", "1"));
    EXPECT_TRUE(reg.delete_value(HKLM, "SOFTWARE\\Zoziv", "A"));
    EXPECT_EQ(text("SOFTWARE\\Zoziv", "A"), "<none>");
}

}  // namespace
}  // namespace tktsrv
