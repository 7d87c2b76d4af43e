#include "platform/win32/dao_database.h"

#include <gtest/gtest.h>

#include "dbenv/dbenv.h"
#include "fakes/test_site.h"
#include "platform/error.h"
#include "platform/win32/fake_dispatch.h"

namespace tktsrv {
namespace {

using testing::FakeDispatch;

// A factory that knows some identifiers and records every one it is asked for.
struct Installed {
    std::vector<std::string> asked;
    std::map<std::string, std::function<win32::Dispatch()>> objects;
    ComFactory factory() {
        return [this](const std::string& progid) {
            asked.push_back(progid);
            auto it = objects.find(progid);
            if (it == objects.end())
                throw Error(win32::kCannotCreateObject, "ActiveX component can't create object",
                            progid);
            return it->second();
        };
    }
};

win32::Dispatch any_object() {
    return FakeDispatch::make();
}

TEST(DaoEngine, WithoutDaoOpeningRaises429NamingBothEngines) {
    Installed none;
    DaoDatabaseEngine engine(none.factory());
    try {
        engine.open("G:\\Shared\\CommonTables ABC 0000000001.mdb", {}, "MS Access;pwd=x");
        FAIL() << "opened";
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), 429);
        EXPECT_NE(e.description().find("DAO.DBEngine.120, DAO.DBEngine.36"), std::string::npos)
            << e.description();
    }
    EXPECT_EQ(none.asked, (std::vector<std::string>{"DAO.DBEngine.120", "DAO.DBEngine.36"}));
}

TEST(DaoEngine, TheMachinesOwnDaoIsLookedForByItsIdentifiers) {
    win32::ComApartment com;
    DaoDatabaseEngine engine(com_object_factory());
    try {
        engine.open("C:\\none.mdb", {}, "MS Access;pwd=");
        FAIL() << "a file that does not exist was opened";
    } catch (const Error& e) {
        if (e.number() != 429)
            GTEST_SKIP() << "DAO is installed on this machine (" << e.number() << ": "
                         << e.description() << ")";
        EXPECT_NE(e.description().find("DAO.DBEngine"), std::string::npos);
    }
}

TEST(DaoEngine, OpenPassesPathOptionsAndConnectStringToTheEngine) {
    FakeDispatch* engine_fake = nullptr;
    FakeDispatch* db_fake = nullptr;
    win32::Dispatch db = FakeDispatch::make({}, {{"OpenRecordset", 10}, {"Close", 11}}, &db_fake);
    Installed dao36;
    dao36.objects["DAO.DBEngine.36"] = [&] {
        return FakeDispatch::make(
            [&](const FakeDispatch::Call&, VARIANT* result, EXCEPINFO*) {
                result->vt = VT_DISPATCH;
                result->pdispVal = db.get();
                db->AddRef();
                return S_OK;
            },
            {{"OpenDatabase", 1}}, &engine_fake);
    };
    DaoDatabaseEngine engine(dao36.factory());
    OpenOptions rw;
    rw.read_only = false;
    auto opened =
        engine.open("G:\\Shared\\CommonTables ABC 0000000001.mdb", rw, "MS Access;pwd=abc");
    EXPECT_EQ(dao36.asked, (std::vector<std::string>{"DAO.DBEngine.120", "DAO.DBEngine.36"}));
    ASSERT_EQ(engine_fake->calls.size(), 1u);
    const auto& args = engine_fake->calls[0].args;
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[0].type(), VT_BSTR);
    EXPECT_EQ(win32::to_text(args[0], ""), "G:\\Shared\\CommonTables ABC 0000000001.mdb");
    EXPECT_EQ(args[1].type(), VT_BOOL);
    EXPECT_FALSE(win32::to_bool(args[1], ""));  // not exclusive
    EXPECT_EQ(args[2].type(), VT_BOOL);
    EXPECT_FALSE(win32::to_bool(args[2], ""));  // read-write
    EXPECT_EQ(win32::to_text(args[3], ""), "MS Access;pwd=abc");
    opened->close();
    ASSERT_EQ(db_fake->calls.size(), 1u);
    EXPECT_EQ(db_fake->calls[0].id, 11);
    // The engine made once serves the next open.
    engine.open("x.mdb", {}, "");
    EXPECT_EQ(dao36.asked.size(), 2u);
}

// The order of evidence for an Access engine.
TEST(AccessEngine, EvidenceIsLookedForInItsOrder) {
    const std::vector<std::string> access_ids = {"Access.Application.10", "Access.Application.9",
                                                 "Access.Application.8"};
    const std::vector<std::string> dao_ids = {"DAO.DBEngine.120", "DAO.DBEngine.36"};
    testing::TempDir dir;
    Win32DriveMap map;
    map.drives['C'] = dir.path().string();
    Win32Files files(map);
    const OsVersion xp{OsVersion::kWindowsNT, 5, 1};
    const OsVersion seven{OsVersion::kWindowsNT, 6, 1};

    {  // Access 10 registered: the first step ends the search.
        Installed m;
        m.objects["Access.Application.10"] = any_object;
        EXPECT_TRUE(find_access_engine(m.factory(), seven, files));
        EXPECT_EQ(m.asked, std::vector<std::string>{"Access.Application.10"});
    }
    {  // On NT 5.x the application's own version names the identifier.
        Installed m;
        FakeDispatch* app = nullptr;
        m.objects["Access.Application"] = [&] {
            return FakeDispatch::make(
                [](const FakeDispatch::Call& call, VARIANT* result, EXCEPINFO*) {
                    if (call.args.size() != 1 || win32::to_i4(call.args[0], "") != 7)
                        return DISP_E_BADPARAMCOUNT;
                    result->vt = VT_BSTR;
                    result->bstrVal = win32::Bstr("11.0.6566").release();
                    return S_OK;
                },
                {{"SysCmd", 5}}, &app);
        };
        m.objects["Access.Application.11"] = any_object;
        EXPECT_TRUE(find_access_engine(m.factory(), xp, files));
        auto expected = access_ids;
        expected.push_back("Access.Application");
        expected.push_back("Access.Application.11");
        EXPECT_EQ(m.asked, expected);
        // Other versions of Windows never ask the application.
        Installed later;
        later.objects["Access.Application"] = any_object;
        find_access_engine(later.factory(), seven, files);
        EXPECT_EQ(std::count(later.asked.begin(), later.asked.end(), "Access.Application"), 0);
    }
    {  // Only MSAccess.exe under Office11: found at the paths, DAO not asked.
        testing::write_file(
            dir.path() / "Program Files" / "Microsoft Office" / "Office11" / "MSAccess.exe", "");
        Installed m;
        EXPECT_TRUE(find_access_engine(m.factory(), seven, files));
        EXPECT_EQ(m.asked, access_ids);
        std::filesystem::remove_all(dir.path() / "Program Files");
    }
    {  // A DAO engine alone still serves.
        Installed m;
        m.objects["DAO.DBEngine.36"] = any_object;
        EXPECT_TRUE(find_access_engine(m.factory(), seven, files));
        auto expected = access_ids;
        expected.insert(expected.end(), dao_ids.begin(), dao_ids.end());
        EXPECT_EQ(m.asked, expected);
    }
    {  // Nothing at all, not even a version answer.
        Installed m;
        EXPECT_FALSE(find_access_engine(m.factory(), std::nullopt, files));
    }
}

TEST(AccessEngine, NoEngineAnywhereEndsTheProgramWithTheMessage) {
    testing::TestSite site;
    Installed nothing;
    auto engine =
        find_access_engine(nothing.factory(), OsVersion{OsVersion::kWindowsNT, 6, 1}, site.files);
    site.platform.database = engine.get();
    EXPECT_THROW(CHECK_ACCESS_ENGINE(*site.app), EndProgram);
    ASSERT_FALSE(site.window.shown.empty());
    EXPECT_EQ(site.window.shown[0].rfind("No Existe Microsoft Access en Este Sistema.\r", 0), 0u);
    EXPECT_FALSE(site.window.visible);
}

}  // namespace
}  // namespace tktsrv
