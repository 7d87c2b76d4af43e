#include "config/database_key.h"

#include <gtest/gtest.h>

#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using testing::TestSite;

TEST(DatabaseKey, NumberFromThePath) {
    struct Case {
        std::string path;
        std::string number;
        bool recognised;
    };
    const Case cases[] = {
        {"G:\\Shared\\CommonTables ABC 0000012345.mdb", "0000012345", true},
        {"G:\\Shared\\commontables abc 0000012345.mdb", "0000012345", true},  // any case
        {"G:\\Shared\\F&B PedidosPendientes ABC 0000000077.mdb", "0000000077", true},
        {"G:\\Shared\\F&B ABC 0000000088.mdb", "0000000088", true},
        {"G:\\Shared\\CommonTablesStandAlone ABC 0000000099.mdb", "0000000099", true},
        {"G:\\Shared\\Users ABC 12.mdb", "12.mdb", true},  // short: fallback password
        {"G:\\Old-Shared\\CommonTables ABC 0000012345.mdb", "012345.mdb",
         true},  // the dash rule wins
        {"G:\\x-12345", "1234500000", true},
        {"G:\\x-123456789012", "3456789012", true},
        {"0123456789", "0123456789", true},
        // characters 18 to 27 of the whole path
        {"C:\\KeelCleaner\\AB0000000042 KeelCleaner.mdb", "0000000042", true},
        {"C:\\KeelCleaner\\AB0000000042 keelcleaner.mdb", "",
         false},  // the ending matches only as written
        {"G:\\Shared\\Other ABC 0000000001.mdb", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        auto got = database_number(c.path, Regional{});
        EXPECT_EQ(got.number, c.number) << c.path;
        EXPECT_EQ(got.recognised, c.recognised) << c.path;
    }
}

TEST(DatabaseKey, PasswordDerivation) {
    DatabaseKeySettings s{"9876543210", "#", 2, 5};
    // 9876543210 - 12345 = 9876530865 -> "9876530865" + "#" + "8" + "5"
    EXPECT_EQ(derive_password("0000012345", s, Regional{}), "9876530865#85");
    EXPECT_EQ(derive_password("00000123459999", s, Regional{}), "9876530865#85")
        << "first ten characters only";
    // A number above the constant gives a negative difference, written as it is.
    EXPECT_EQ(derive_password("9999999999", s, Regional{}), "-123456789#14");
    EXPECT_THROW(derive_password("00000x2345", s, Regional{}), Error);
}

TEST(DatabaseKey, SetsPasswordOrSkip) {
    TestSite site;
    site.shape_labels();
    App& app = *site.app;
    app.HFGLabels.set_cell(68, 0, "fallback");
    app.db_key = {"9876543210", "#", 2, 5};

    GET_DATABASE_KEY(app, "G:\\Shared\\CommonTables ABC 0000012345.mdb");
    EXPECT_FALSE(app.settings.db_skip);
    EXPECT_EQ(app.g.GLOBAL_DB_PASSWORD, "9876530865#85");

    GET_DATABASE_KEY(app, "G:\\Shared\\Users ABC 12.mdb");
    EXPECT_EQ(app.g.GLOBAL_DB_PASSWORD, "fallback");

    // Unknown kind and an empty Shared folder: skipped without a word.
    GET_DATABASE_KEY(app, "G:\\Shared\\Other.mdb");
    EXPECT_TRUE(app.settings.db_skip);
    EXPECT_TRUE(site.window.shown.empty());

    // With a file in Shared the incompatibility is shown for five seconds.
    testing::write_file(site.shared_dir() / "x.mdb", "x");
    auto before = site.clock.monotonic_ms();
    GET_DATABASE_KEY(app, "");
    EXPECT_TRUE(app.settings.db_skip);
    EXPECT_EQ(site.window.shown, (std::vector<std::string>{"Bases de Datos NO Compatible!!!\r:("}));
    EXPECT_EQ(site.clock.monotonic_ms() - before, 5000);
}

}  // namespace
}  // namespace tktsrv
