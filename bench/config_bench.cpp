// Loading the configuration: the four tables from a CommonTables database with
// 1,000 computers, 4 printers and 200 companies through the loaders, against
// the floor of reading the same rows with libmdb directly in a plain loop.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "config/database_key.h"
#include "config/loaders.h"
#include "fakes/test_site.h"
#include "mdbwriter.h"
#include "platform/posix/mdb_database.h"
#include "suite_tables.h"

// After the C++ headers: glib, which it includes, must see them first.
#include <mdbtools.h>

using namespace tktsrv;

namespace {

const DatabaseKeySettings kKey{"9876543210", "#", 2, 5};
const std::string kName = "CommonTables ABC 0000012345.mdb";

// CPU time of this thread: time lost to other programs on a busy machine
// (a slice of theirs inside a load) is not counted against either side.
double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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
    int reps = argc > 1 ? std::atoi(argv[1]) : 41;
    if (reps < 1) reps = 1;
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

    // Rounds of one load each way, in alternating order, each timed on its
    // own in CPU time: the median of each side is what other work on the
    // machine disturbs least.
    std::vector<double> loads, floors;
    std::size_t cells = 0;
    auto time_loaders = [&] {
        const double start = cpu_now();
        LOAD_CONFIG_IFH(*site.app);
        LOAD_COMPUTERS_IFH(*site.app);
        LOAD_COMPANIES(*site.app);
        loads.push_back(cpu_now() - start);
    };
    auto time_floor = [&] {
        const double start = cpu_now();
        cells += floor_read(path);
        floors.push_back(cpu_now() - start);
    };
    for (int r = 0; r < reps; ++r) {
        if (r % 2 == 0) {
            time_loaders();
            time_floor();
        } else {
            time_floor();
            time_loaders();
        }
    }
    if (site.app->HFGComputers.rows() != 1000 || site.app->HFGCompanies.rows() != 200) std::abort();

    auto total = [](const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0); };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double ratio = median(loads) / median(floors);
    std::printf("configuration load: 1000 computers, 4 printers, 200 companies, %d loads (%zu cells a load)\n", reps,
                cells / static_cast<std::size_t>(reps));
    std::printf("  CPU time in all: loaders %7.3f s   floor (libmdb rows) %7.3f s\n", total(loads), total(floors));
    std::printf("  a load, median: loaders %.2f ms   floor %.2f ms   ratio %.2fx   (target <= 1.50x: %s)\n",
                median(loads) * 1000, median(floors) * 1000, ratio, ratio <= 1.5 ? "met" : "NOT met");
    return 0;
}
