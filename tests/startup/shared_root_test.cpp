/*
 * Tests FIND_SHARED_ROOT, which sets GLOBAL_SHARED_ROOT and GLOBAL_SERVER_NAME. It draws on
 * Root.ord in the program directory, scrambled registry values under kZozivKey, the main machine's
 * G: drive or share, and questions asked on development machines. Each DiscoveryCase describes the
 * site and the scripted answers, then the expected root and server. It also gives the expected
 * retry timer, message boxes, fatal label text, registry contents afterwards and whether Root.ord
 * was deleted. Two more tests cover a Root.ord that cannot be deleted, and the exact texts and
 * flags of the boxes.
 */
#include "startup/shared_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "platform/error.h"
#include "startup/scramble.h"
#include "startup/startup.h"

namespace tktsrv {
namespace {

using testing::TestSite;

// These are the answers a case scripts for the fake window's message boxes.
constexpr int Yes = mb::kAnswerYes, No = mb::kAnswerNo;
// A machine name containing kDevMark is treated as a development machine in the cases below.
const std::string kDev = std::string("CAJA-") + kDevMark;

// Default member values let each case name only what differs from a plain production machine.
struct DiscoveryCase {
    const char* name;
    std::string machine = "CAJA1";
    // Each line is scrambled with multiplier 3 and written with CRLF.
    std::vector<std::string> root_ord = {};       // plain lines, written scrambled
    // Used when set; the value "LF" instead selects a fixed file with LF line ends.
    std::string root_ord_raw = {};                // or the file's bytes as they stand
    std::map<std::string, std::string> reg = {};  // value name under SOFTWARE\Zoziv -> plain
    // "G" is drive G: and "unc/HOST/SHARE" is a share on HOST.
    std::vector<std::string> dirs =
        {};                // made under the site (G is drive G:, unc/HOST/SHARE a share)
    // When false, the site's G:\Shared directory is removed before the run.
    bool g_shared = true;  // G:\Shared exists
    bool shared_local = false;
    // Answers are consumed in order, and the test requires all of them to be used.
    std::vector<int> answers = {};
    // What must come out.
    std::string root;
    std::string server;
    // Retry means TimerFOLDERS is enabled with a 60000 ms interval.
    bool retry = false;
    // nullopt means no EndProgram was thrown.
    std::optional<int> exit_code = {};
    std::vector<std::string> boxes = {};  // titles of the boxes shown, in order
    std::string message = {};             // the fatal message on the label
    // A nullopt entry means the value must be absent afterwards.
    std::map<std::string, std::optional<std::string>> reg_after = {};
    // Checked only when the case wrote a Root.ord.
    bool root_ord_deleted = false;
};

// Gives gtest the case name in failure output instead of a byte dump.
void PrintTo(const DiscoveryCase& c, std::ostream* os) {
    *os << c.name;
}

// Empty lines stay empty, and the fixed multiplier makes the file contents repeatable.
std::string scrambled(const std::string& plain) {
    return plain.empty() ? "" : scramble_with(plain, 3);
}

// Root.ord lines are, in order: the share root, the program root, a save flag and a delete flag.
// The flags are matched without regard to case. With nothing found, MAIN gets "G:" and server
// MAIN, and another machine reaching unc/MAIN/G gets "\\MAIN\G". If nothing is reachable, the root
// is empty and a retry is armed.
const DiscoveryCase kCases[] = {
    {.name = "main machine with nothing configured",
     .machine = "MAIN",
     .root = "G:",
     .server = "MAIN"},
    {.name = "main machine without G:\\Shared still takes G:",
     .machine = "MAIN",
     .g_shared = false,
     .root = "G:",
     .server = "MAIN"},
    {.name = "other machine reaches the main share",
     .dirs = {"unc/MAIN/G/Shared"},
     .root = "\\\\MAIN\\G",
     .server = "MAIN"},
    {.name = "main share reachable without Shared",
     .dirs = {"unc/MAIN/G"},
     .root = "\\\\MAIN\\G",
     .server = "MAIN"},
    {.name = "main machine unreachable: silent retry", .root = "", .server = "", .retry = true},
    {.name = "Root.ord share of another server",
     .root_ord = {"\\\\SRV\\X"},
     .dirs = {"unc/SRV/X"},
     .root = "\\\\SRV\\X",
     .server = "SRV"},
    {.name = "Root.ord share unreachable: silent retry",
     .root_ord = {"\\\\SRV\\X"},
     .root = "\\\\SRV\\X",
     .server = "SRV",
     .retry = true},
    {.name = "Root.ord share on this machine is probed as a drive",
     .machine = "SRV",
     .root_ord = {"\\\\SRV\\G"},
     .root = "\\\\SRV\\G",
     .server = "SRV"},
    {.name = "Root.ord share on this machine, drive not mapped",
     .machine = "SRV",
     .root_ord = {"\\\\SRV\\X"},
     .dirs = {"unc/SRV/X"},
     .root = "\\\\SRV\\X",
     .server = "SRV",
     .retry = true},
    {.name = "Root.ord G: names the main machine",
     .root_ord = {"G:"},
     .root = "G:",
     .server = "MAIN"},
    {.name = "on the main machine G:\\Shared beats Root.ord",
     .machine = "MAIN",
     .root_ord = {"\\\\SRV\\G"},
     .dirs = {"unc/SRV/G"},
     .root = "G:",
     .server = "SRV"},
    {.name = "Root.ord line 1 malformed: fatal message",
     .root_ord = {"XYZ"},
     .server = "Z",
     .exit_code = 1,
     .message = "El Archivo 'Root.ord' NO Puede Ser Utilizado\r\rDebe Tener el Nombre de la "
                "Maquina y el Root del "
                "'Shared'\rConfigurados de la Siguiente Forma:\r'\\\\Maquina\\X'"},
    {.name = "Root.ord line 2 malformed ends a production machine silently",
     .root_ord = {"\\\\SRV\\X", "nada"},
     .dirs = {"unc/SRV/X"},
     .server = "SRV",
     .exit_code = 1},
    {.name = "Root.ord line 2 malformed: development machine goes local",
     .machine = kDev,
     .root_ord = {"\\\\SRV\\X", "nada"},
     .answers = {Yes, Yes, Yes},
     .root = "D:",
     .server = "SRV",
     .boxes = {":)", ":)", ":("}},
    {.name = "Root.ord line 2 malformed: development machine declines",
     .machine = kDev,
     .root_ord = {"\\\\SRV\\X", "nada"},
     .answers = {Yes, No},
     .server = "SRV",
     .exit_code = 1,
     .boxes = {":)", ":)"}},
    {.name = "empty lines with the save flag clear the registry and start over",
     .machine = "MAIN",
     .root_ord = {"", "", "YES"},
     .reg = {{"VersionFRSC", "C:\\P"}, {"VersionFRSD", "\\\\OLD\\G"}},
     .root = "G:",
     .server = "MAIN",
     .reg_after = {{"VersionFRSC", std::nullopt}, {"VersionFRSD", std::nullopt}},
     .root_ord_deleted = true},
    {.name = "save and delete flags move Root.ord into the registry",
     .root_ord = {"\\\\SRV\\G", "C:\\TKTSRV", "yes", "Yes"},
     .dirs = {"unc/SRV/G"},
     .root = "\\\\SRV\\G",
     .server = "SRV",
     .reg_after = {{"VersionFRSD", "\\\\SRV\\G"}, {"VersionFRSC", "C:\\TKTSRV"}},
     .root_ord_deleted = true},
    {.name = "saved program root alone: root from the main machine",
     .root_ord = {"", "C:\\TKTSRV", "YES"},
     .reg = {{"VersionFRSD", "\\\\OLD\\G"}},
     .dirs = {"unc/MAIN/G/Shared"},
     .root = "\\\\MAIN\\G",
     .server = "MAIN",
     .reg_after = {{"VersionFRSD", std::nullopt}, {"VersionFRSC", "C:\\TKTSRV"}}},
    {.name = "registry root without a program root gives way to the main share",
     .reg = {{"VersionFRSD", "\\\\OTHER\\G"}},
     .dirs = {"unc/MAIN/G"},
     .root = "\\\\MAIN\\G",
     .server = "MAIN"},
    {.name = "registry root with a program root is kept",
     .reg = {{"VersionFRSD", "\\\\OTHER\\G"}, {"VersionFRSC", "C:\\TKTSRV"}},
     .dirs = {"unc/MAIN/G"},
     .root = "\\\\OTHER\\G",
     .server = "MAIN"},
    {.name = "registry values of the other version prefix are not read",
     .reg = {{"Version7RSD", "\\\\OTHER\\G"}, {"Version7RSC", "C:\\TKTSRV"}},
     .root = "",
     .server = "",
     .retry = true},
    {.name = "local mode: registry override refused",
     .machine = kDev,
     .reg = {{"VersionFRSD", "\\\\X\\G"}},
     .shared_local = true,
     .answers = {No},
     .root = "D:",
     .server = kDev,
     .boxes = {":)"}},
    {.name = "local mode: registry override taken",
     .machine = kDev,
     .reg = {{"VersionFRSD", "\\\\X\\G"}},
     .shared_local = true,
     .answers = {Yes},
     .root = "\\\\X\\G",
     .server = kDev,
     .boxes = {":)"}},
    {.name = "local mode without overrides",
     .machine = kDev,
     .shared_local = true,
     .root = "D:",
     .server = kDev},
    {.name = "local mode keeps an accepted Root.ord",
     .machine = kDev,
     .root_ord = {"\\\\SRV\\X"},
     .shared_local = true,
     .answers = {Yes},
     .root = "\\\\SRV\\X",
     .server = kDev,
     .boxes = {":)"}},
    {.name = "development machine declines Root.ord",
     .machine = kDev,
     .root_ord = {"\\\\SRV\\X"},
     .dirs = {"unc/MAIN/G/Shared"},
     .answers = {No},
     .root = "\\\\MAIN\\G",
     .server = "MAIN",
     .boxes = {":)"}},
    {.name = "development machine off the network runs local",
     .machine = kDev,
     .answers = {Yes},
     .root = "D:",
     .server = "",
     .boxes = {":("}},
    {.name = "development machine off the network gives up",
     .machine = kDev,
     .answers = {No},
     .exit_code = 1,
     .boxes = {":("},
     .message = "NO Hay Acceso a la Red!\rN\xC3O Ha Acesso a Rede!\rNO Network Access!"},
    {.name = "development machine cannot reach the Root.ord share",
     .machine = kDev,
     .root_ord = {"\\\\SRV\\X"},
     .answers = {Yes},
     .root = "\\\\SRV\\X",
     .server = "SRV",
     .exit_code = 1,
     .boxes = {":)"},
     .message = "\\\\SRV\\X\\\rNO esta en la Red"},
    {.name = "Root.ord written with line feeds reads the same",
     .root_ord_raw = "LF",
     .dirs = {"unc/SRV/G"},
     .root = "\\\\SRV\\G",
     .server = "SRV",
     .reg_after = {{"VersionFRSC", "C:\\TKTSRV"}}},
    {.name = "binary Root.ord reads as empty lines",
     .machine = "MAIN",
     .root_ord_raw = std::string("\x00\x01\xFF\x80 garbage\r\n\x7F,,\"\r\n", 18),
     .root = "G:",
     .server = "MAIN"},
};

// Parameterised by kCases; the suffix of each test name comes from the case name.
class Discovery : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(Discovery, FindsTheRoot) {
    const DiscoveryCase& c = GetParam();
    TestSite site;
    App& app = *site.app;
    app.g.GLOBAL_MACHINE_NAME = c.machine;
    // The main machine is MAIN, and registry values are read as GLOBAL_REG_PREFIX plus RSD (share
    // root) or RSC (program root).
    app.g.GLOBAL_MAIN_MACHINE = "MAIN";
    app.g.GLOBAL_DEV_MARK = kDevMark;
    app.g.GLOBAL_REG_PREFIX = "VersionF";
    app.settings.shared_local = c.shared_local;
    if (!c.g_shared)
        std::filesystem::remove_all(site.shared_dir());
    for (const auto& d : c.dirs) std::filesystem::create_directories(site.root() / d);
    const auto root_ord = site.program_dir() / "Root.ord";
    // Three LF lines holding the share, the program root and the save flag. The case expects
    // VersionFRSC to be saved from them.
    if (c.root_ord_raw == "LF") {
        testing::write_file(root_ord, scrambled("\\\\SRV\\G") + "\n" + scrambled("C:\\TKTSRV") +
                                          "\n" + scrambled("YES") + "\n");
    } else if (!c.root_ord_raw.empty()) {
        testing::write_file(root_ord, c.root_ord_raw);
    } else if (!c.root_ord.empty()) {
        std::vector<std::string> lines;
        for (const auto& l : c.root_ord) lines.push_back(scrambled(l));
        // The scrambled lines are joined with CRLF, matching how the program is expected to find
        // the file.
        testing::write_file(root_ord, testing::crlf(lines));
    }
    for (const auto& [name, plain] : c.reg)
        site.registry.set_text(RegRoot::LocalMachine, kZozivKey, name, scrambled(plain));
    site.window.answers.assign(c.answers.begin(), c.answers.end());

    std::optional<int> ended;
    // EndProgram carries the exit code, and catching it lets the remaining checks run on fatal
    // paths too.
    try {
        FIND_SHARED_ROOT(app);
    } catch (const EndProgram& e) {
        ended = e.exit_code;
    }

    EXPECT_EQ(ended, c.exit_code);
    EXPECT_EQ(app.g.GLOBAL_SHARED_ROOT, c.root);
    EXPECT_EQ(app.g.GLOBAL_SERVER_NAME, c.server);
    // The timer must be enabled only for the retry cases.
    EXPECT_EQ(app.TimerFOLDERS.enabled(), c.retry);
    if (c.retry) {
        EXPECT_EQ(app.TimerFOLDERS.interval(), 60000);
    }
    std::vector<std::string> titles;
    for (const auto& b : site.window.boxes) titles.push_back(b.title);
    EXPECT_EQ(titles, c.boxes);
    // Any scripted answer left over means an expected question was never asked.
    EXPECT_TRUE(site.window.answers.empty()) << "questions scripted but not asked";
    EXPECT_EQ(app.window.label, c.message);
    for (const auto& [name, plain] : c.reg_after) {
        // Read the stored value back and unscramble it before comparing with the plain text.
        auto stored = site.registry.text(kZozivKey, name);
        if (!plain) {
            EXPECT_FALSE(stored) << name;
            continue;
        }
        ASSERT_TRUE(stored) << name;
        std::string v = *stored;
        UNSCRAMBLE_TEXT(v);
        EXPECT_EQ(v, *plain) << name;
    }
    // Deletion is only meaningful when the case created the file.
    if (!c.root_ord.empty() || !c.root_ord_raw.empty()) {
        EXPECT_EQ(!std::filesystem::exists(root_ord), c.root_ord_deleted);
    }
}

// gtest parameter names allow only letters, digits and underscores, so every other character
// becomes '_'.
INSTANTIATE_TEST_SUITE_P(Cases, Discovery, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string n;
    for (const char* p = info.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(Discovery, ARootOrdThatCannotBeDeletedDoesNotStopTheStartUp) {
    TestSite site;
    // The interposed files wrap the fake file system, so one operation can be made to fail.
    testing::InterposedFiles files{site.files};
    site.platform.files = &files;
    files.before = [](std::string_view op, const std::string& path) {
        if (op == "delete_file" && path.ends_with("Root.ord"))
            throw Error(err::kPermissionDenied, "Permission denied");
    };
    // Tracing is switched on so the failed deletions can be counted afterwards.
    site.enable_trace();
    App& app = *site.app;
    app.g.GLOBAL_MACHINE_NAME = "CAJA1";
    app.g.GLOBAL_MAIN_MACHINE = "MAIN";
    app.g.GLOBAL_DEV_MARK = kDevMark;
    app.g.GLOBAL_REG_PREFIX = "VersionF";
    std::filesystem::create_directories(site.root() / "unc/SRV/G");
    std::filesystem::create_directories(site.root() / "unc/MAIN/G/Shared");
    // Two runs: the delete flag alone, and empty lines with the save flag. Each must still finish
    // with a root and no retry.
    for (const auto& lines : std::vector<std::vector<std::string>>{
             {"\\\\SRV\\G", "", "", "YES"},  // delete flag
             {"", "", "YES"}}) {             // clear the registry, delete and start over
        std::vector<std::string> scrambled_lines;
        for (const auto& l : lines) scrambled_lines.push_back(scrambled(l));
        testing::write_file(site.program_dir() / "Root.ord", testing::crlf(scrambled_lines));
        // Reset between runs, so the check below holds for each run separately.
        app.TimerFOLDERS.set_enabled(false);
        EXPECT_NO_THROW(FIND_SHARED_ROOT(app));
        EXPECT_FALSE(app.TimerFOLDERS.enabled()) << "no retry for ever";
        EXPECT_FALSE(app.g.GLOBAL_SHARED_ROOT.empty());
    }
    int traced = 0;
    for (const auto& t : site.trace_texts()) traced += t.rfind("Root.ord NO Borrado: ", 0) == 0;
    // One trace line is expected for each deletion that failed.
    EXPECT_EQ(traced, 2);
}

TEST(DiscoveryBoxes, QuestionsAndErrorsUseTheirButtons) {
    TestSite site;
    App& app = *site.app;
    app.g.GLOBAL_MACHINE_NAME = kDev;
    // Mixed case here, yet the third box is expected to show 'MAIN' in upper case.
    app.g.GLOBAL_MAIN_MACHINE = "Main";
    app.g.GLOBAL_DEV_MARK = kDevMark;
    testing::write_file(site.program_dir() / "Root.ord", testing::crlf({"", scrambled("nada")}));
    site.window.answers = {Yes, Yes, Yes};
    FIND_SHARED_ROOT(app);
    ASSERT_EQ(site.window.boxes.size(), 3u);
    const auto& q = site.window.boxes[0];
    EXPECT_EQ(q.text, "El Archivo 'Root.ord' Esta Presente\rLo Utilizamos?");
    // The question defaults to its second button, No; the error box below uses a stop icon and no
    // default button.
    EXPECT_EQ(q.flags, mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground);
    const auto& e = site.window.boxes[1];
    EXPECT_EQ(
        e.text,
        "Hay Que Hacer un Archivo Nuevocon los Datos Correctos del Root del Programa\r\rRodamos en "
        "Modo Local?");
    EXPECT_EQ(e.flags, mb::kYesNo | mb::kIconStop | mb::kSetForeground);
    EXPECT_EQ(site.window.boxes[2].text, "'MAIN' NO Estan en la Red\r\rRodamos en Modo 'LOCAL'?");
}

}  // namespace
}  // namespace tktsrv
