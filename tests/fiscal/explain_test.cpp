/*
 * Checks explain_command_file, which reads a command file and writes one row per line to a stream,
 * each row holding the line's position and text. It also writes what each block means and the
 * printer call that block would make. It returns 0 when every line would run, 1 when one would
 * fail and 2 when the file cannot be opened.
 */
#include "fiscal/explain.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

TEST(Explain, ShowsEachLineItsMeaningAndTheCalls) {
    testing::TempDir dir;
    testing::SiteFiles files{testing::SiteMap{}};
    auto path = dir.path() / "t.ifh";
    testing::write_file(path, testing::crlf({"respabrir", "1", "ImprimirItem", "Soda", "2", "150", "-", "21", "-", "-",
                                             "-", "-", "-", "-", "123", "-", "-"}));
    std::ostringstream out;
    EXPECT_EQ(explain_command_file(files, path.string(), Regional{}, out), 0);
    std::string text = out.str();
    EXPECT_NE(text.find("     2       2  1"), std::string::npos) << text;
    EXPECT_NE(text.find("respabrir: printer number, opens a consumer ticket\n        -> HASARNG(1).AbrirDocumento(83)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("    14      21  -"), std::string::npos) << text;
    EXPECT_NE(text.find("ImprimirItem: prints the sale line\n        -> HASARNG(1).ImprimirItem(\"Soda\", 2, 150"),
              std::string::npos)
        << text;
}

TEST(Explain, NamesTheLineThatWouldFail) {
    testing::TempDir dir;
    testing::SiteFiles files{testing::SiteMap{}};
    auto path = dir.path() / "bad.ifh";
    testing::write_file(path, testing::crlf({"respabrir", "9"}));
    std::ostringstream out;
    EXPECT_EQ(explain_command_file(files, path.string(), Regional{}, out), 1);
    EXPECT_NE(out.str().find("     2       2  9"), std::string::npos);
    EXPECT_NE(out.str().find("error 340: Control array element '9' doesn't exist"), std::string::npos) << out.str();

    std::ostringstream missing;
    // A path that names no file gives 2; nothing is asserted about the stream.
    EXPECT_EQ(explain_command_file(files, (dir.path() / "none.ifh").string(), Regional{}, missing), 2);
}

}  // namespace
}  // namespace tktsrv
