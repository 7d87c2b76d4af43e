// Loading the configuration: the four tables from a CommonTables database with
// 1,000 computers, 4 printers and 200 companies through the loaders, against
// the floor of reading the same rows with libmdb directly in a plain loop.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "config/database_key.h"
#include "config/loaders.h"
#include "fakes/test_site.h"
#include "mdbwriter.h"
#include "platform/posix/mdb_database.h"
#include "suite_tables.h"

// After the C++ headers: glib, which it includes, must see them first.
#include <mdbtools.h>

using namespace tktsrv;
using Steady = std::chrono::steady_clock;

namespace {

const DatabaseKeySettings kKey{"9876543210", "#", 2, 5};
const std::string kName = "CommonTables ABC 0000012345.mdb";

double since(Steady::time_point t) { return std::chrono::duration<double>(Steady::now() - t).count(); }

// Every row of every table read with libmdb's own row fetch, values bound as text.
std::size_t floor_read(const std::string& path) {
    std::size_t cells = 0;
    MdbHandle* mdb = mdb_open(path.c_str(), MDB_NOFLAGS);
    if (!mdb) std::abort();
    for (const char* name : {"Configuraciones", "Computers", "FiscalPrinters", "CompanyNames"}) {
        MdbTableDef* t = mdb_read_table_by_name(mdb, const_cast<gchar*>(name), MDB_TABLE);
        if (!t) std::abort();
        mdb_read_columns(t);
        mdb_rewind_table(t);
        std::vector<std::vector<char>> bound(t->num_cols, std::vector<char>(MDB_BIND_SIZE));
        std::vector<int> lens(t->num_cols);
        for (unsigned i = 0; i < t->num_cols; ++i) mdb_bind_column(t, static_cast<int>(i + 1), bound[i].data(), &lens[i]);
        while (mdb_fetch_row(t)) cells += t->num_cols;
        mdb_free_tabledef(t);
    }
    mdb_close(mdb);
    return cells;
}

}  // namespace

int main(int argc, char** argv) {
    int reps = argc > 1 ? std::atoi(argv[1]) : 20;
    testing::TestSite site;
    site.shape_labels();
    MdbDatabaseEngine engine{[&](const std::string& p) { return site.files.native(p); }};
    site.platform.database = &engine;
    site.app->db_key = kKey;
    site.app->HFGLabels.set_cell(7, 0, "G:\\Shared\\" + kName);

    mdbwriter::SuiteTables t;
    t.password = derive_password("0000012345", kKey, Regional{});
    for (int i = 0; i < 81; ++i) t.settings[i] = "valor " + std::to_string(i);
    t.settings[57] = "2500";
    for (int i = 0; i < 1000; ++i) {
        t.computers.push_back({"CAJA" + std::to_string(i), {{"CompuCODE", std::to_string(i)}, {"PV", "1"}}});
    }
    for (int i = 1; i <= 4; ++i) t.printers.push_back({i, "IFH" + std::to_string(i), "HASAR", "P441", "127.0.0.1", 5000, 5000});
    for (int i = 1; i <= 200; ++i) t.companies.push_back({i, "Empresa " + std::to_string(i), "30-1"});
    const std::string path = (site.shared_dir() / kName).string();
    mdbwriter::write(mdbwriter::common_tables(t), path);

    // Warm both paths once (page cache, first-use costs).
    floor_read(path);
    LOAD_CONFIG_IFH(*site.app);

    auto start = Steady::now();
    for (int r = 0; r < reps; ++r) {
        LOAD_CONFIG_IFH(*site.app);
        LOAD_COMPUTERS_IFH(*site.app);
        LOAD_COMPANIES(*site.app);
    }
    double loaders = since(start);
    if (site.app->HFGComputers.rows() != 1000 || site.app->HFGCompanies.rows() != 200) std::abort();

    start = Steady::now();
    std::size_t cells = 0;
    for (int r = 0; r < reps; ++r) cells += floor_read(path);
    double floor = since(start);
    std::printf("configuration load: 1000 computers, 4 printers, 200 companies, %d loads (%zu cells a load)\n", reps,
                cells / static_cast<std::size_t>(reps));
    std::printf("  loaders %7.3f s   floor (libmdb rows) %7.3f s   ratio %.2fx\n", loaders, floor, loaders / floor);
    return 0;
}
