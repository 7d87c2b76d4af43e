/*
 * Tests the loaders that read the CommonTables file: LOAD_CONFIG_IFH fills LBCONFIG and the site
 * code, LOAD_COMPUTERS_IFH fills HFGComputers and HFGFiscalPrinters, and LOAD_COMPANIES fills
 * HFGCompanies. LoaderSite puts a real MdbDatabaseEngine over the fake file system, sets the
 * database key, and places the file's path in label cell (7,0), where the loaders take it from.
 * make() writes the file under the password derived from the number in that path. Later tests
 * damage, lock, read-protect or misname the file and check what the caller, the trace and
 * Errors.txt receive.
 */
#include "config/loaders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "fakes/test_site.h"
#include "mdbwriter.h"
#include "platform/error.h"
#include "platform/posix/mdb_database.h"
#include "suite_tables.h"

namespace tktsrv {
namespace {

namespace fs = std::filesystem;
using mdbwriter::SuiteTables;

// The same constant, separator and counts as the key test, where the number 0000012345 yields the
// password "9876530865#85".
const DatabaseKeySettings kKey{"9876543210", "#", 2, 5};
// The last ten characters before ".mdb" are the number that make() passes to derive_password;
// changing one means changing the other.
const std::string kDbName = "CommonTables ABC 0000012345.mdb";

struct LoaderSite : testing::TestSite {
    // The engine is handed Windows-style paths and turns them into real paths through the fake
    // file system.
    MdbDatabaseEngine engine{[this](const std::string& p) { return files.native(p); }};
    LoaderSite() {
        shape_labels();
        platform.database = &engine;
        app->db_key = kKey;
        app->HFGLabels.set_cell(7, 0, "G:\\Shared\\" + kDbName);
        // The main machine is written "Monitor", while sample() names a computer "monitor", so the
        // forced options test also checks a match that ignores case.
        app->g.GLOBAL_MAIN_MACHINE = "Monitor";
    }
    // The loaders derive the password from the path in cell (7,0), so deriving it here from the
    // same number is what lets them open the file.
    void make(SuiteTables t) {
        t.password = derive_password("0000012345", kKey, Regional{});
        mdbwriter::write(mdbwriter::common_tables(t), (shared_dir() / kDbName).string());
    }
};

// Setting 57 holds a company limit and 69 a site code. The second printer has an empty brand and
// null IP and port. The companies are pushed out of order so the loader's ordering shows.
SuiteTables sample() {
    SuiteTables t;
    t.settings = {{0, "Bolera Centro"}, {14, "BOLERA SA"}, {57, "2500"}, {69, "abc"}};
    t.computers = {{"CAJA1", {{"BOAccess", "NO"}, {"PV", "3"}}},
                   {"monitor", {{"BOAccess", "NO"}, {"InternetMachine", ""}}}};
    t.printers = {{1, "IFH1", "HASAR", "P441", "127.0.0.1", 3000, nullptr}, {2, "IFH2", "", "PT250", "", {}, {}}};
    for (int i : {7, 3, 5, 1, 2, 9, 4}) t.companies.push_back({i, "Empresa " + std::to_string(i), "30-1"});
    return t;
}

TEST(Loaders, SettingsGiveTheListAndTheSiteCode) {
    struct Case {
        std::map<int, std::string> settings;
        std::string site_code;
    };
    // The site code comes from setting 69 in capitals, else from setting 1, else from the first
    // three letters of setting 0: "bolera" gives "BOL".
    const Case cases[] = {
        {{{69, "abc"}, {1, "XYZ"}}, "ABC"},
        {{{1, "qr"}, {0, "Bolera"}}, "QR"},
        {{{0, "bolera"}}, "BOL"},
    };
    for (const auto& c : cases) {
        LoaderSite site;
        site.enable_trace();
        SuiteTables t;
        t.settings = c.settings;
        site.make(t);
        LOAD_CONFIG_IFH(*site.app);
        // LBCONFIG always gets 81 entries, however few settings rows the table has.
        EXPECT_EQ(site.app->LBCONFIG.size(), 81u);
        EXPECT_EQ(site.app->g.GLOBAL_SITE_CODE, c.site_code);
        auto traces = site.trace_texts();
        ASSERT_GE(traces.size(), 4u);
        EXPECT_EQ(traces[0], "16-1 G:\\Shared\\" + kDbName);
        EXPECT_EQ(traces.back(), "16-4");
    }
}

// Row 1 is the computer whose name matches the main machine. Columns 26, 15 and 32 are forced to
// YES, SI and YES, although the table stores BOAccess as NO.
TEST(Loaders, ComputersForceTheMainMachinesOptionsAndLoadThePrinters) {
    LoaderSite site;
    site.make(sample());
    LOAD_COMPUTERS_IFH(*site.app);
    const Table& c = site.app->HFGComputers;
    ASSERT_EQ(c.rows(), 2u);
    // Two columns beyond the 39 that the test treats as the table's fields.
    EXPECT_EQ(c.cols(), 39u + 2u);
    EXPECT_EQ(c.cell(0, 1), "CAJA1");
    EXPECT_EQ(c.cell(0, 26), "NO");
    EXPECT_EQ(c.cell(0, 6), "3");
    EXPECT_EQ(c.cell(1, 1), "monitor");  // the main machine, named in another case
    EXPECT_EQ(c.cell(1, 26), "YES");
    EXPECT_EQ(c.cell(1, 15), "SI");
    EXPECT_EQ(c.cell(1, 32), "YES");

    // Columns 6 and 7 hold the fixed values shown below. Column 25 joins brand, model and name
    // with spaces, so an empty brand leaves a leading space.
    const Table& p = site.app->HFGFiscalPrinters;
    ASSERT_EQ(p.rows(), 2u);
    EXPECT_EQ(p.cell(0, 1), "IFH1");
    EXPECT_EQ(p.cell(0, 4), "127.0.0.1");
    EXPECT_EQ(p.cell(0, 6), "1.0.0.0") << "gateway never comes from the table";
    EXPECT_EQ(p.cell(0, 7), "80");
    EXPECT_EQ(p.cell(0, 8), "3000");
    EXPECT_EQ(p.cell(0, 9), "");
    EXPECT_EQ(p.cell(0, 25), "HASAR P441 IFH1");
    EXPECT_EQ(p.cell(1, 4), "") << "a Null IP";
    EXPECT_EQ(p.cell(1, 25), " PT250 IFH2");

    // The hidden fields got their zero width in the file, and a second load
    // works over the existing properties.
    auto db = site.engine.open("G:\\Shared\\" + kDbName, OpenOptions{},
                               "MS Access;pwd=" + site.app->g.GLOBAL_DB_PASSWORD);
    // Opening the file again with the loaded password checks what the loader wrote to the
    // Computers fields.
    auto rs = db->open_table("Computers");
    for (const char* f : {"FTPFieldMonitor", "MaquinaActiva"}) {
        auto w = rs->field(f).property("ColumnWidth");
        ASSERT_TRUE(w.has_value()) << f;
        EXPECT_EQ(std::get<std::int32_t>(*w), 0);
    }
    // Both handles are released before the second load, so that load does not find the file held
    // open by the test.
    rs.reset();
    db.reset();
    EXPECT_NO_THROW(LOAD_COMPUTERS_IFH(*site.app));
    EXPECT_EQ(site.app->HFGComputers.rows(), 2u);
}

// The three rows stay but their cells are emptied, so the earlier IP no longer names a printer.
TEST(Loaders, AnEmptyPrintersTableKeepsTheRowsItHad) {
    LoaderSite site;
    SuiteTables t = sample();
    t.printers.clear();
    site.make(t);
    site.app->HFGFiscalPrinters = Table(3, 26);
    site.app->HFGFiscalPrinters.set_cell(0, 4, "10.0.0.9");
    LOAD_COMPUTERS_IFH(*site.app);
    EXPECT_EQ(site.app->HFGFiscalPrinters.rows(), 3u);
    EXPECT_EQ(site.app->HFGFiscalPrinters.cell(0, 4), "") << "cells cleared: nothing will be connected";
}

TEST(Loaders, CompaniesInRecordOrderWithTheirLimits) {
    struct Case {
        std::string setting;
        std::vector<std::string> limits;  // of the seven companies, in record order
    };
    // The limit text comes from LBCONFIG[57]. Empty text gives 100000 to every company. One value
    // covers the first five companies. A pipe list gives one value per company, with an empty or 0
    // entry turned into 100000. Companies past the fifth always get 100000.
    const Case cases[] = {
        {"", {"100000", "100000", "100000", "100000", "100000", "100000", "100000"}},
        {"2500", {"2500", "2500", "2500", "2500", "2500", "100000", "100000"}},
        {"1|2||4,5|5", {"1", "2", "100000", "4.5", "5", "100000", "100000"}},
        {"1|2|0|4|5", {"1", "2", "100000", "4", "5", "100000", "100000"}},
    };
    for (const auto& c : cases) {
        LoaderSite site;
        // With a comma decimal separator, "4,5" reads as four and a half.
        site.platform.regional.decimal_separator = ',';
        site.platform.regional.thousands_separator = '.';
        site.make(sample());
        site.app->LBCONFIG.assign(81, "");
        site.app->LBCONFIG[57] = c.setting;
        LOAD_COMPANIES(*site.app);
        const Table& t = site.app->HFGCompanies;
        ASSERT_EQ(t.rows(), 7u) << c.setting;
        std::vector<std::string> records, limits;
        for (std::size_t r = 0; r < t.rows(); ++r) {
            records.push_back(t.cell(r, 0));
            std::string l = t.cell(r, 8);
            // Commas become points so the comparison holds whichever decimal sign the loader
            // writes.
            std::replace(l.begin(), l.end(), ',', '.');
            limits.push_back(l);
        }
        // The records come out in ascending order, although sample() inserts them as 7, 3, 5, 1,
        // 2, 9, 4.
        EXPECT_EQ(records, (std::vector<std::string>{"1", "2", "3", "4", "5", "7", "9"}));
        EXPECT_EQ(limits, c.limits) << c.setting;
        EXPECT_EQ(t.cell(0, 7), "Linea 1 Empresa 1") << "name line 1 in column 7";
    }
}

TEST(Loaders, BadLimitsEndTheLoadWithTheTableEmptied) {
    // Three entries, six entries and a word all fail. The table had two rows before, and it is
    // emptied before the error reaches the caller.
    for (const char* setting : {"1|2|3", "1|2|3|4|5|6", "mil"}) {
        LoaderSite site;
        site.make(sample());
        site.app->LBCONFIG.assign(81, "");
        site.app->LBCONFIG[57] = setting;
        site.app->HFGCompanies = Table(2, 9);
        EXPECT_THROW(LOAD_COMPANIES(*site.app), Error) << setting;
        EXPECT_EQ(site.app->HFGCompanies.rows(), 0u) << setting;
    }
}

TEST(Loaders, DatabaseFailuresReachTheCaller) {
    struct Case {
        const char* name;
        std::function<void(LoaderSite&)> spoil;
        std::int32_t number;
    };
    // Each spoil runs after make(). A different constant derives a different password, removing
    // the file leaves nothing to open, and a plain text file is not a database.
    const Case cases[] = {
        {"wrong password", [](LoaderSite& s) { s.app->db_key.constant = "1111111111"; }, dberr::kBadPassword},
        {"missing file", [](LoaderSite& s) { fs::remove(s.shared_dir() / kDbName); }, dberr::kFileNotFound},
        {"not a database", [](LoaderSite& s) { testing::write_file(s.shared_dir() / kDbName, "hola"); },
         dberr::kUnrecognizedFormat},
    };
    for (const auto& c : cases) {
        LoaderSite site;
        site.make(sample());
        c.spoil(site);
        try {
            LOAD_CONFIG_IFH(*site.app);
            ADD_FAILURE() << c.name;
        } catch (const Error& e) {
            EXPECT_EQ(e.number(), c.number) << c.name << ": " << e.description();
        }
        // A failed load leaves LBCONFIG empty, not partly filled.
        EXPECT_TRUE(site.app->LBCONFIG.empty()) << c.name;
    }
}

// "Otra.mdb" is not a recognised kind, so the database is skipped. All three loaders then do
// nothing, and the old site code survives.
TEST(Loaders, ASkippedDatabaseLoadsNothing) {
    LoaderSite site;
    site.make(sample());
    site.app->HFGLabels.set_cell(7, 0, "G:\\Shared\\Otra.mdb");
    site.app->g.GLOBAL_SITE_CODE = "OLD";
    LOAD_CONFIG_IFH(*site.app);
    LOAD_COMPUTERS_IFH(*site.app);
    LOAD_COMPANIES(*site.app);
    EXPECT_TRUE(site.app->LBCONFIG.empty());
    EXPECT_EQ(site.app->g.GLOBAL_SITE_CODE, "OLD");
    EXPECT_EQ(site.app->HFGComputers.rows(), 0u);
    EXPECT_EQ(site.app->HFGCompanies.rows(), 0u);
}


// ---- the suite's file as others use it ------------------------------------------------

std::string db_file(LoaderSite& site) { return (site.shared_dir() / kDbName).string(); }

// The file's bytes are compared before and after the load: with the lock file present, both tables
// still load but the file is never written, and the trace says so once.
TEST(Loaders, ABusyDatabaseLoadsWithoutTheWidthWrite) {
    LoaderSite site;
    site.enable_trace();
    site.make(sample());
    fs::create_directories(site.shared_dir() / "Files");
    const std::string before = testing::read_file(db_file(site));
    // The point of sale has it open: its lock file is beside it all along.
    const auto lock = site.shared_dir() / "CommonTables ABC 0000012345.ldb";
    testing::write_file(lock, "CAJA1 Admin ");
    LOAD_COMPUTERS_IFH(*site.app);
    EXPECT_EQ(site.app->HFGComputers.rows(), 2u);
    EXPECT_EQ(site.app->HFGFiscalPrinters.rows(), 2u);
    EXPECT_EQ(testing::read_file(db_file(site)), before);
    int skipped = 0;
    for (const auto& t : site.trace_texts()) {
        if (t.rfind("ColumnWidth NO Grabado: G:\\Shared\\" + kDbName + " - ", 0) == 0) ++skipped;
    }
    EXPECT_EQ(skipped, 1) << "one line naming the database";
}

// Runs `work` where a read-only file really is read-only: as root in a child
// process that gives up root first. True when `work` returned true.
bool without_root(const std::function<bool()>& work) {
    // Without root, permission bits already apply, so the work runs in this process.
    if (::geteuid() != 0) return work();
    pid_t pid = ::fork();
    if (pid == 0) {
        bool ok = false;
        // The group is dropped before the user, because after setuid the process no longer has the
        // right to change its group.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                ok = work();
            } catch (...) {
                ok = false;
            }
        }
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // True only for a normal exit with status 0; a child killed by a signal counts as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(Loaders, AReadOnlyDatabaseStillGivesThePrinters) {
    LoaderSite site;
    site.make(sample());
    const std::string before = testing::read_file(db_file(site));
    ::chmod(db_file(site).c_str(), 0444);
    // Each folder up to the temp directory or the root gets 0755, so the unprivileged child can
    // reach the file.
    for (fs::path d = site.shared_dir(); d != d.root_path() && d != fs::temp_directory_path(); d = d.parent_path()) {
        ::chmod(d.c_str(), 0755);
    }
    // As root the lambda runs in the child, whose changes to site.app never reach this process;
    // that is why it returns the check as a bool instead of leaving it to EXPECT lines here.
    bool loaded = without_root([&] {
        LOAD_COMPUTERS_IFH(*site.app);
        return site.app->HFGComputers.rows() == 2 && site.app->HFGFiscalPrinters.rows() == 2 &&
               site.app->HFGFiscalPrinters.cell(0, 1) == "IFH1";
    });
    EXPECT_TRUE(loaded);
    EXPECT_EQ(testing::read_file(db_file(site)), before);
}

TEST(Loaders, DamagedTablesAndStaleCountsReachErrorsTxt) {
    // Zeroed data pages read as an error, never as a table with no printers.
    {
        LoaderSite site;
        site.make(sample());
        std::string bytes = testing::read_file(db_file(site));
        // The file is read as 4096-byte pages. From page 3 on, each page that passes the header
        // test is filled with zeros, and pages marked "LVAL" are left as they are.
        for (std::size_t p = 3; p * 4096 < bytes.size(); ++p) {
            auto* b = reinterpret_cast<const unsigned char*>(bytes.data()) + p * 4096;
            if (b[0] == 1 && (b[4] | b[5] << 8) > 2 && std::memcmp(b + 4, "LVAL", 4) != 0)
                std::fill_n(bytes.begin() + static_cast<long>(p * 4096), 4096, '\0');
        }
        testing::write_file(db_file(site), bytes);
        try {
            LOAD_COMPUTERS_IFH(*site.app);
            ADD_FAILURE() << "loaded " << site.app->HFGComputers.rows() << " rows";
        } catch (const Error& e) {
            // The error names the database, so the failing file can be found from the message
            // alone.
            EXPECT_EQ(e.number(), dberr::kCorrupt);
            EXPECT_NE(e.description().find(kDbName), std::string::npos) << e.description();
        }
    }
    // A row count left stale: the rows read are used and the difference recorded.
    LoaderSite site;
    site.enable_trace();
    site.make(sample());
    fs::create_directories(site.shared_dir() / "Files");
    std::string bytes = testing::read_file(db_file(site));
    for (std::size_t p = 3; p * 4096 < bytes.size(); ++p) {
        if (bytes[p * 4096] == 2) bytes[p * 4096 + 16] = static_cast<char>(bytes[p * 4096 + 16] + 4);
    }
    testing::write_file(db_file(site), bytes);
    LOAD_COMPUTERS_IFH(*site.app);
    EXPECT_EQ(site.app->HFGComputers.rows(), 2u);
    EXPECT_EQ(site.app->HFGFiscalPrinters.rows(), 2u);
    std::string errors = testing::read_file(site.shared_dir() / "Files" / "Errors.txt");
    EXPECT_NE(errors.find("IFH - LOAD_COMPUTERS_IFH\",\"Advertencia: table 'Computers'"), std::string::npos) << errors;
    EXPECT_NE(errors.find("IFH - LOAD_FISCAL_PRINTERS_IFH\",\"Advertencia: table 'FiscalPrinters'"), std::string::npos)
        << errors;
}

// The machine name "CAJA-01" holds a dash, and the key rule that prefers text after a dash then
// reads "01\G\Shared\..." as the number. That text is not numeric, so derivation fails, and the
// error must name both the path and the dash.
TEST(Loaders, ANumberThatCannotBeDerivedNamesThePathAndWhy) {
    LoaderSite site;
    site.make(sample());
    const std::string path = "\\\\CAJA-01\\G\\Shared\\" + kDbName;
    site.app->HFGLabels.set_cell(7, 0, path);
    try {
        LOAD_CONFIG_IFH(*site.app);
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), err::kTypeMismatch);
        EXPECT_NE(e.description().find(path), std::string::npos) << e.description();
        EXPECT_NE(e.description().find("'-'"), std::string::npos) << e.description();
    }
}

}  // namespace
}  // namespace tktsrv
