/*
 * Checks the Windows database engine built on DAO automation objects, and the search for an Access
 * engine, with fake IDispatch objects in place of installed components. Installed is a factory
 * that records every identifier it is asked for and creates only those it was given, so tests can
 * check both the order of the search and what a missing component raises. Later tests chain
 * DaoObject fakes from engine to database, recordset, fields and properties. Each fake logs its
 * calls as text, so the tests can check the arguments DAO receives when a table is opened and when
 * a column property is read, created or set.
 */
#include "platform/win32/dao_database.h"

#include <gtest/gtest.h>

#include "config/dbenv.h"
#include "fakes/test_site.h"
#include "platform/error.h"
#include "platform/win32/fake_dispatch.h"

namespace tktsrv {
namespace {

using testing::FakeDispatch;

// A factory that knows some identifiers and records every one it is asked for.
struct Installed {
    // Every identifier asked for, in order, including those that failed.
    std::vector<std::string> asked;
    std::map<std::string, std::function<win32::Dispatch()>> objects;
    ComFactory factory() {
        return [this](const std::string& progid) {
            asked.push_back(progid);
            auto it = objects.find(progid);
            // An unknown identifier throws as a failed object creation, with the identifier
            // attached, so a caller falls through to its next identifier.
            if (it == objects.end())
                throw Error(win32::kCannotCreateObject, "ActiveX component can't create object",
                            progid);
            return it->second();
        };
    }
};

// A fake with no members, for cases where only a successful creation matters.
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
        // The description names both identifiers tried, newest first.
        EXPECT_NE(e.description().find("DAO.DBEngine.120, DAO.DBEngine.36"), std::string::npos)
            << e.description();
    }
    EXPECT_EQ(none.asked, (std::vector<std::string>{"DAO.DBEngine.120", "DAO.DBEngine.36"}));
}

// Uses the real COM factory. On a machine where DAO is installed the error differs from 429 and
// the test is skipped.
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
    // The database fake answers OpenRecordset as id 10 and Close as id 11; the close is checked
    // below by id 11.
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
    // The newer identifier is tried first, fails, and the older one is created.
    EXPECT_EQ(dao36.asked, (std::vector<std::string>{"DAO.DBEngine.120", "DAO.DBEngine.36"}));
    ASSERT_EQ(engine_fake->calls.size(), 1u);
    const auto& args = engine_fake->calls[0].args;
    // OpenDatabase receives name, exclusive flag, read-only flag and connect string. With
    // read_only false, both flags are false.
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
    // The second open asks for nothing new, so the engine object made by the first open is kept
    // and reused.
    EXPECT_EQ(dao36.asked.size(), 2u);
}

// The order of evidence for an Access engine.
TEST(AccessEngine, EvidenceIsLookedForInItsOrder) {
    // The versioned Access identifiers are tried newest first.
    const std::vector<std::string> access_ids = {"Access.Application.10", "Access.Application.9",
                                                 "Access.Application.8"};
    const std::vector<std::string> dao_ids = {"DAO.DBEngine.120", "DAO.DBEngine.36"};
    testing::TempDir dir;
    Win32DriveMap map;
    map.drives['C'] = dir.path().string();
    Win32Files files(map);
    // Windows versions 5.1 and 6.1; only the 5.x version has the step that asks the unversioned
    // application for its version.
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
                    // The fake answers only SysCmd with one argument equal to 7. Its version text
                    // "11.0.6566" leads to Access.Application.11, named by the part before the
                    // first dot.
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
        // On 6.1 the unversioned application is never created.
        EXPECT_EQ(std::count(later.asked.begin(), later.asked.end(), "Access.Application"), 0);
    }
    {  // Only MSAccess.exe under Office11: found at the paths, DAO not asked.
        // An empty MSAccess.exe under the Office11 folder of drive C is enough. The three
        // identifiers are asked and fail, then the file is found and DAO is never asked.
        testing::write_file(
            dir.path() / "Program Files" / "Microsoft Office" / "Office11" / "MSAccess.exe", "");
        Installed m;
        EXPECT_TRUE(find_access_engine(m.factory(), seven, files));
        EXPECT_EQ(m.asked, access_ids);
        // Removed so that later blocks do not find the file.
        std::filesystem::remove_all(dir.path() / "Program Files");
    }
    {  // A DAO engine alone still serves.
        Installed m;
        m.objects["DAO.DBEngine.36"] = any_object;
        // The DAO identifiers are asked only after the Access identifiers and the path search have
        // failed.
        EXPECT_TRUE(find_access_engine(m.factory(), seven, files));
        auto expected = access_ids;
        expected.insert(expected.end(), dao_ids.begin(), dao_ids.end());
        EXPECT_EQ(m.asked, expected);
    }
    {  // Nothing at all, not even a version answer.
        Installed m;
        // With no OS version the version step cannot run, and since nothing can be created, the
        // search reports nothing found.
        EXPECT_FALSE(find_access_engine(m.factory(), std::nullopt, files));
    }
}

TEST(AccessEngine, NoEngineAnywhereEndsTheProgramWithTheMessage) {
    testing::TestSite site;
    Installed nothing;
    auto engine =
        find_access_engine(nothing.factory(), OsVersion{OsVersion::kWindowsNT, 6, 1}, site.files);
    site.platform.database = engine.get();
    // With no engine found, the check shows the message, hides the window and ends the program by
    // throwing EndProgram.
    EXPECT_THROW(CHECK_ACCESS_ENGINE(*site.app), EndProgram);
    ASSERT_FALSE(site.window.shown.empty());
    // rfind from position 0 tests that the first shown text starts with the message and its CR.
    EXPECT_EQ(site.window.shown[0].rfind("No Existe Microsoft Access en Este Sistema.\r", 0), 0u);
    EXPECT_FALSE(site.window.visible);
}

}  // namespace
}  // namespace tktsrv

namespace tktsrv {
namespace {

// A fake DAO object: members by name, each answered by a function; every
// call is recorded as "Member arg, arg..." for the test to read.
struct DaoObject {
    using Member = std::function<HRESULT(const FakeDispatch::Call&, VARIANT*, EXCEPINFO*)>;
    // One line per call, written before the member answers, so calls that fail are logged too.
    std::vector<std::string> log;
    win32::Dispatch object;

    // Each member gets DISPID i+1 by its place in the list, and call.id-1 maps a call back to it.
    // members is copied into the lambda so it outlives the constructor's argument.
    explicit DaoObject(std::vector<std::pair<std::string, Member>> members) {
        std::map<std::string, DISPID> ids;
        for (std::size_t i = 0; i < members.size(); ++i)
            ids[members[i].first] = static_cast<DISPID>(i + 1);
        object = FakeDispatch::make(
            [this, members](const FakeDispatch::Call& call, VARIANT* result, EXCEPINFO* info) {
                const auto& [name, answer] = members[static_cast<std::size_t>(call.id - 1)];
                std::string line = name;
                for (const auto& a : call.args) {
                    // The first argument follows a space and later ones a comma, giving lines such
                    // as "OpenRecordset Computers, 1, 2".
                    line += line == name ? " " : ", ";
                    // Object arguments are logged as "<object>" because they have no text form.
                    line += a.type() == VT_DISPATCH ? std::string("<object>")
                                                    : win32::to_text(a, "arg");
                }
                // Property puts are marked " (put)" so that a set can be told from a get.
                if (call.flags & DISPATCH_PROPERTYPUT)
                    line += " (put)";
                log.push_back(line);
                return answer(call, result, info);
            },
            ids);
    }
};

// v is captured by value and copied into the result on each call, and only when the caller asks
// for a result.
DaoObject::Member returns(win32::Variant v) {
    return [v](const FakeDispatch::Call&, VARIANT* result, EXCEPINFO*) {
        if (result)
            ::VariantCopy(result, const_cast<VARIANT*>(v.get()));
        return S_OK;
    };
}
// Returns o's dispatch object, so o must outlive every call to the member.
DaoObject::Member returns_object(const DaoObject& o) {
    return returns(testing::variant_object(o.object));
}
DaoObject::Member does_nothing() {
    return [](const FakeDispatch::Call&, VARIANT*, EXCEPINFO*) { return S_OK; };
}
// DAO's "Property not found." (3270), raised as DAO raises it.
DaoObject::Member property_not_found() {
    // Fills EXCEPINFO with a code, description and source and returns DISP_E_EXCEPTION, which is
    // how an automation error carries its text to the caller.
    return [](const FakeDispatch::Call&, VARIANT*, EXCEPINFO* info) {
        info->scode = static_cast<SCODE>(0x800A0CC6);
        info->bstrDescription = win32::Bstr("Property not found.").release();
        info->bstrSource = win32::Bstr("DAO.Properties").release();
        return DISP_E_EXCEPTION;
    };
}

win32::Variant null_variant() {
    win32::Variant v;
    v.get()->vt = VT_NULL;
    return v;
}
// VT_CY holds a 64-bit count of ten-thousandths, so 123456 is 12.3456.
win32::Variant currency(long long ten_thousandths) {
    win32::Variant v;
    v.get()->vt = VT_CY;
    v.get()->cyVal.int64 = ten_thousandths;
    return v;
}

TEST(DaoEngine, TableRecordsetFieldsAndTheColumnWidthProperty) {
    using testing::variant_i4;
    using testing::variant_text;
    // The table definition's field, where user properties live.
    DaoObject created_property({{"Value", returns(variant_i4(0))}});
    // Item on the table's properties always fails, so ColumnWidth is absent and must be created;
    // Append accepts anything.
    DaoObject table_props({{"Item", property_not_found()}, {"Append", does_nothing()}});
    DaoObject table_field({{"Properties", returns_object(table_props)},
                           {"CreateProperty", returns_object(created_property)}});
    DaoObject table_fields({{"Item", returns_object(table_field)}});
    DaoObject tabledef({{"Fields", returns_object(table_fields)}});
    DaoObject tabledefs({{"Item", returns_object(tabledef)}});
    // The recordset's fields.
    DaoObject field_props({{"Count", returns(variant_i4(20))}, {"Item", property_not_found()}});
    DaoObject ip({{"Name", returns(variant_text("IP"))},
                  {"Type", returns(variant_i4(10))},
                  {"Value", returns(variant_text("192.168.0.50"))},
                  {"Properties", returns_object(field_props)}});
    DaoObject active({{"Name", returns(variant_text("MaquinaActiva"))},
                      {"Type", returns(variant_i4(1))},
                      {"Value", returns(null_variant())},
                      {"Properties", returns_object(field_props)}});
    DaoObject amount({{"Name", returns(variant_text("Monto"))},
                      {"Type", returns(variant_i4(5))},
                      {"Value", returns(currency(123456))},
                      {"Properties", returns_object(field_props)}});
    DaoObject fields({{"Count", returns(variant_i4(3))},
                      {"Item", [&](const FakeDispatch::Call& call, VARIANT* result, EXCEPINFO*) {
                           const DaoObject* by_index[] = {&ip, &active, &amount};
                           auto i = win32::to_i4(call.args.at(0), "Item");
                           result->vt = VT_DISPATCH;
                           result->pdispVal = by_index[i]->object.get();
                           result->pdispVal->AddRef();
                           return S_OK;
                       }}});
    DaoObject recordset({{"Fields", returns_object(fields)},
                         {"RecordCount", returns(variant_i4(1))},
                         {"EOF", returns(testing::variant_bool(false))},
                         {"MoveFirst", does_nothing()},
                         {"MoveNext", does_nothing()},
                         {"Close", does_nothing()}});
    DaoObject database({{"OpenRecordset", returns_object(recordset)},
                        {"TableDefs", returns_object(tabledefs)},
                        {"Close", does_nothing()}});
    DaoObject dbengine({{"OpenDatabase", returns_object(database)}});
    Installed dao;
    // Only the newer identifier is registered, so the first try succeeds.
    dao.objects["DAO.DBEngine.120"] = [&] { return dbengine.object; };

    DaoDatabaseEngine engine(dao.factory());
    OpenOptions rw;
    rw.read_only = false;
    auto db = engine.open("G:\\Shared\\CommonTables ABC 0000000001.mdb", rw, "MS Access;pwd=k");
    auto rs = db->open_table("Computers", kDenyRead);
    // A table recordset (dbOpenTable) with dbDenyRead.
    EXPECT_EQ(database.log, std::vector<std::string>{"OpenRecordset Computers, 1, 2"});
    EXPECT_EQ(rs->record_count(), 1);
    EXPECT_FALSE(rs->eof());
    ASSERT_EQ(rs->field_count(), 3u);
    EXPECT_EQ(rs->field(0).name(), "IP");
    EXPECT_EQ(rs->field(0).type(), DataType::Text);
    // "ip" finds the field named "IP".
    EXPECT_EQ(rs->field("ip").value(), Value(std::string("192.168.0.50")));  // any case
    EXPECT_TRUE(is_null(rs->field("MaquinaACTIVA").value()));
    EXPECT_EQ(rs->field(2).value(), Value(Currency{123456}));
    EXPECT_THROW(rs->field("Missing"), Error);

    Field& hidden = rs->field("MaquinaACTIVA");
    // property_count comes from the recordset field's Properties Count: 20.
    EXPECT_EQ(hidden.property_count(), 20u);
    // An absent property gives an empty result instead of raising.
    EXPECT_FALSE(hidden.property("ColumnWidth"));
    // The property is set on the table definition's field, which is reached by the field's own
    // name "MaquinaActiva" and not by the "MaquinaACTIVA" used to look it up.
    hidden.set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    EXPECT_EQ(tabledefs.log, std::vector<std::string>{"Item Computers"});
    EXPECT_EQ(table_fields.log, std::vector<std::string>{"Item MaquinaActiva"});
    // Not there yet: created with dbInteger and 0, then appended.
    EXPECT_EQ(table_field.log,
              (std::vector<std::string>{"Properties", "CreateProperty ColumnWidth, 3, 0"}));
    // Item is tried first, fails with "Property not found.", and only then is the new property
    // appended.
    EXPECT_EQ(table_props.log, (std::vector<std::string>{"Item ColumnWidth", "Append <object>"}));

    rs->close();
    EXPECT_EQ(recordset.log.back(), "Close");
    // Closing a recordset that is already closed raises.
    EXPECT_THROW(rs->close(), Error);
    db->close();
    EXPECT_EQ(database.log.back(), "Close");
}

// When the table field already has the property, its Value is put directly and no property is
// created.
TEST(DaoEngine, AnExistingPropertyIsSetInPlace) {
    using testing::variant_i4;
    using testing::variant_text;
    DaoObject property({{"Value", returns(variant_i4(1500))}});
    DaoObject props({{"Item", returns_object(property)}, {"Count", returns(variant_i4(21))}});
    DaoObject field({{"Name", returns(variant_text("FTPFieldMonitor"))},
                     {"Properties", returns_object(props)}});
    DaoObject fields({{"Item", returns_object(field)}, {"Count", returns(variant_i4(1))}});
    DaoObject tabledef({{"Fields", returns_object(fields)}});
    DaoObject tabledefs({{"Item", returns_object(tabledef)}});
    // The recordset and the table definition share one fields collection, so the field read and
    // the field written are the same fake.
    DaoObject recordset({{"Fields", returns_object(fields)}});
    DaoObject database(
        {{"OpenRecordset", returns_object(recordset)}, {"TableDefs", returns_object(tabledefs)}});
    DaoObject dbengine({{"OpenDatabase", returns_object(database)}});
    Installed dao;
    dao.objects["DAO.DBEngine.120"] = [&] { return dbengine.object; };
    DaoDatabaseEngine engine(dao.factory());
    // Default options and an empty connect string are enough for the fakes.
    auto rs = engine.open("x.mdb", {}, "")->open_table("Computers", kDenyRead);
    Field& f = rs->field(0);
    EXPECT_EQ(f.property_count(), 21u);
    // The existing property's stored value, 1500, is read through the recordset field.
    EXPECT_EQ(f.property("ColumnWidth"), Value(std::int32_t{1500}));
    f.set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
    // The new value 0 goes to the property's Value as a put.
    EXPECT_EQ(property.log.back(), "Value 0 (put)");
    EXPECT_EQ(std::count(field.log.begin(), field.log.end(), "CreateProperty ColumnWidth, 3, 0"),
              0);
}

}  // namespace
}  // namespace tktsrv
