// Start-up with the point of sale holding CommonTables open: its lock file is
// beside the database and cannot be deleted. The three loaders run as a
// start-up runs them, in virtual time (the waits are the traffic light's one-
// second steps), once as before (every loader waits the lock out again) and
// once as now (a lock waited out once in a start-up is not waited for again).
// Prints the seconds to the end of the loaders, which is when the first tick
// can come, and their ratio.
#include <cstdio>
#include <filesystem>

#include "config/loaders.h"
#include "fakes/interposed_files.h"
#include "fakes/test_site.h"
#include "mdbwriter.h"
#include "platform/error.h"
#include "platform/posix/mdb_database.h"
#include "suite_tables.h"

namespace {

const tktsrv::DatabaseKeySettings kKey{"9876543210", "#", 2, 5};
const std::string kDbName = "CommonTables ABC 0000012345.mdb";

double loaders_seconds(bool forget_between_loaders) {
    using namespace tktsrv;
    testing::TestSite site;
    testing::InterposedFiles files{site.files};
    site.platform.files = &files;
    MdbDatabaseEngine engine{[&](const std::string& p) { return site.files.native(p); }};
    site.platform.database = &engine;
    site.shape_labels();
    App& app = *site.app;
    app.db_key = kKey;
    app.HFGLabels.set_cell(7, 0, "G:\\Shared\\" + kDbName);
    std::filesystem::create_directories(site.shared_dir() / "Files" / "TL");

    mdbwriter::SuiteTables t;
    t.settings = {{0, "Bolera"}, {69, "abc"}};
    t.computers = {{"CAJA1", {}}};
    t.printers = {{1, "IFH1", "HASAR", "P441", "127.0.0.1", 3000, nullptr}};
    t.companies = {{1, "Empresa", "30-1"}};
    t.password = derive_password("0000012345", kKey, Regional{});
    mdbwriter::write(mdbwriter::common_tables(t), (site.shared_dir() / kDbName).string());
    testing::write_file(site.shared_dir() / "CommonTables ABC 0000012345.ldb", "CAJA1 Admin ");
    files.before = [](std::string_view op, const std::string& path) {
        if (op == "delete_file" && path.ends_with(".ldb"))
            throw Error(err::kPermissionDenied, "Permission denied");
    };

    const std::int64_t start = site.clock.monotonic_ms();
    for (auto* loader : {&LOAD_CONFIG_IFH, &LOAD_COMPUTERS_IFH, &LOAD_COMPANIES}) {
        if (forget_between_loaders) app.stale_locks.clear();
        try {
            loader(app);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "loader failed: %s\n", e.what());
        }
    }
    return static_cast<double>(site.clock.monotonic_ms() - start) / 1000.0;
}

}  // namespace

int main() {
    const double before = loaders_seconds(true);
    const double after = loaders_seconds(false);
    std::printf("start-up to the first tick with a held lock file (virtual seconds)\n");
    std::printf("  every loader waits: %.0f s\n", before);
    std::printf("  one wait per start-up: %.0f s\n", after);
    std::printf("  ratio before/after: %.2f\n", after > 0 ? before / after : 0.0);
    return 0;
}
