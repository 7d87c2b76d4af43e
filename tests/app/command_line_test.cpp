// The command line offers what this build has, and refuses the options of the
// other platform's build with a message naming them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli.h"

namespace tktsrv {
namespace {

// Exit status and the captured standard output and error of one run.
struct Outcome {
    int code;
    std::string out, err;
};

// argv[0] is the program name as a shell would pass it; the char pointers point into args, which
// is a by-value copy that outlives the call. Both streams are captured before the call and read
// back after it.
Outcome run(std::vector<std::string> args) {
    args.insert(args.begin(), "TKTSRV");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int code = run_command_line(static_cast<int>(argv.size()), argv.data());
    std::string out = ::testing::internal::GetCapturedStdout();
    return {code, out, ::testing::internal::GetCapturedStderr()};
}

// Each build must list its own options and must not list the other build's, such as the Windows
// default folder or the POSIX drive mapping.
TEST(CommandLine, HelpOffersWhatThisBuildHas) {
    Outcome r = run({"--help"});
    ASSERT_EQ(r.code, 0) << r.err;
#ifdef _WIN32
    const std::vector<std::string> offered = {"--printer-backend control|sim",
                                              "TKTSRV explain FILE", "C:\\Zoziv\\TKTSRV"};
    const std::vector<std::string> absent = {"--drive",     "--unc-root",           "--registry",
                                             "TKTSRV demo", "printer-sim --listen", "net (JSON"};
#else
    const std::vector<std::string> offered = {"--drive",    "--unc-root",
                                              "--registry", "printer-sim --listen",
                                              "net (JSON",  "TKTSRV explain FILE"};
    const std::vector<std::string> absent = {"control|sim", "C:\\Zoziv"};
#endif
    for (const auto& text : offered) EXPECT_NE(r.out.find(text), std::string::npos) << text;
    for (const auto& text : absent) EXPECT_EQ(r.out.find(text), std::string::npos) << text;
}

// Each case gives the arguments and the text that standard error must name. On POSIX, "Net" is
// refused even though "net" is a choice there, so backend names are matched with case.
TEST(CommandLine, OptionsThisBuildHasNotAreRefused) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
#ifdef _WIN32
    const std::vector<Case> cases = {{{"--drive", "G:=C:\\x"}, "--drive"},
                                     {{"--unc-root", "C:\\x"}, "--unc-root"},
                                     {{"--printer-backend", "net"}, "net"},
                                     {{"--printer-backend", "control", "--printer-sim", "C:\\x"},
                                      "--printer-sim"}};
#else
    const std::vector<Case> cases = {{{"--printer-backend", "control"}, "control"},
                                     {{"--printer-backend", "Net"}, "Net"}};
#endif
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        EXPECT_EQ(r.code, kUsageError) << c.args[0];
        EXPECT_NE(r.err.find(c.named), std::string::npos) << c.args[0] << ": " << r.err;
    }
}

TEST(CommandLine, VersionAndEachSubcommandsOwnHelp) {
    Outcome version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, std::string(TKTSRV_VERSION_TEXT) + "\n");

    Outcome main_help = run({"--help"});
    // The main help must not contain ":{"; the failure message ties that text to a list of choices
    // shown twice.
    EXPECT_EQ(main_help.out.find(":{"), std::string::npos) << "choices shown twice";
    Outcome help = run({"explain", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("explain [OPTIONS] FILE"), std::string::npos) << help.out;
    // A subcommand's help must leave out the main help's footer, which holds the verify-z example.
    EXPECT_EQ(help.out.find("TKTSRV verify-z PRINTER"), std::string::npos) << "the main footer";
    EXPECT_NE(help.out.find("Exit status 2: a usage error"), std::string::npos) << help.out;
}

// Unknown, out-of-range, missing and extra arguments, and a bad decimal separator that is checked
// only once a command uses it, all end with kUsageError.
TEST(CommandLine, UsageErrorsAllEndWithTheSameStatus) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"verify-z", "9"},            // out of range
        {"explain"},                  // a missing argument
        {"scramble", "a", "b"},       // one too many
        {"--decimal-separator", "ab", "explain", "x.ifh"},  // refused when used
    };
    for (const auto& args : cases) {
        Outcome r = run(args);
        EXPECT_EQ(r.code, kUsageError) << args[0] << ": " << r.err;
    }
}

TEST(CommandLine, ExplainOnAFolderSaysItCannotBeRead) {
    const std::string folder = ::testing::TempDir();
    Outcome r = run({"explain", folder});
    // Status 2 is the status the help text gives for a usage error; the reason is printed on
    // standard output.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.out.find("cannot be read"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tktsrv
