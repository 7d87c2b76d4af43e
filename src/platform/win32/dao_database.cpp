// Windows adapter of the database engine port (DAO through IDispatch).
#include "platform/win32/dao_database.h"

#include "platform/error.h"
#include "platform/win32/win32_text.h"

namespace tktsrv {
namespace {

using win32::Arg;
using win32::Dispatch;
using win32::Variant;

// OpenRecordset's type argument: open_table passes kOpenTable with the caller's options, and
// open_query passes kOpenDynaset with no options.
constexpr std::int32_t kOpenTable = 1;    // dbOpenTable
constexpr std::int32_t kOpenDynaset = 2;  // dbOpenDynaset

// Converts a DAO field or property variant into the port's Value by its variant type. Empty and
// null both become Null, every integer type widens to int32, single widens to double, currency
// keeps its raw 64-bit count of ten-thousandths, dates go through the serial-day form, and a byte
// array becomes Binary. Decimal is read as a double, and any other type goes through the text
// conversion.
Value to_value(const Variant& v) {
    const VARIANT* p = v.get();
    switch (p->vt) {
        case VT_EMPTY:
        case VT_NULL:
            return Null{};
        case VT_BOOL:
            return p->boolVal != VARIANT_FALSE;
        case VT_UI1:
            return std::int32_t{p->bVal};
        case VT_I2:
            return std::int32_t{p->iVal};
        case VT_I4:
            return std::int32_t{p->lVal};
        case VT_R4:
            return double{p->fltVal};
        case VT_R8:
            return p->dblVal;
        case VT_CY:
            return Currency{p->cyVal.int64};
        case VT_DATE:
            return DateTime::from_serial(p->date);
        case VT_BSTR:
            return win32::to_text(v, "Value");
        case VT_DECIMAL:
            return win32::to_r8(v, "Value");
        // A one-dimensional byte array holds ubound - lbound + 1 bytes, so bounds 0 and 9 give 10
        // bytes. lo 0 and hi -1 start as an empty range.
        case VT_ARRAY | VT_UI1: {
            SAFEARRAY* sa = p->parray;
            LONG lo = 0, hi = -1;
            ::SafeArrayGetLBound(sa, 1, &lo);
            ::SafeArrayGetUBound(sa, 1, &hi);
            std::string bytes;
            void* data = nullptr;
            // Only a non-empty range whose data could be locked is copied, and the lock is
            // released right after the copy. In any other case the Binary is empty.
            if (hi >= lo && SUCCEEDED(::SafeArrayAccessData(sa, &data))) {
                bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(hi - lo + 1));
                ::SafeArrayUnaccessData(sa);
            }
            return Binary{bytes};
        }
        default:
            return win32::to_text(v, "Value");
    }
}

// Turns a Value into an automation argument for property writes. Dates are passed as their serial
// double. Currency is passed as a double of whole units, ten-thousandths divided by 10000, so
// 12345 becomes 1.2345. Null, Binary and any other alternative raise error 13.
Arg to_arg(const Value& value) {
    if (auto b = std::get_if<bool>(&value))
        return Arg::boolean(*b);
    if (auto i = std::get_if<std::int32_t>(&value))
        return Arg::i4(*i);
    if (auto d = std::get_if<double>(&value))
        return Arg::r8(*d);
    if (auto s = std::get_if<std::string>(&value))
        return Arg::text(*s);
    if (auto t = std::get_if<DateTime>(&value))
        return Arg::r8(t->serial());
    if (auto c = std::get_if<Currency>(&value))
        return Arg::r8(static_cast<double>(c->ten_thousandths) / 10000);
    throw Error(13, "Type mismatch", "DAO.Property");
}

// Wraps one field of an open recordset. The name is read once at construction, while type, value
// and properties are read from DAO on each call. The database and the source table name are kept
// only so that set_property can reach the same-named field of the table definition.
class DaoField final : public Field {
public:
    DaoField(Dispatch field, Dispatch database, std::string table)
        : field_(std::move(field)),
          database_(std::move(database)),
          table_(std::move(table)),
          name_(win32::to_text(win32::get(field_.get(), "Name"), "DAO.Field")) {}

    const std::string& name() const override { return name_; }
    DataType type() const override {
        return static_cast<DataType>(win32::to_i4(win32::get(field_.get(), "Type"), "DAO.Field"));
    }
    // Each call reads the value at the recordset's current record, so it follows move_first and
    // move_next.
    Value value() const override { return to_value(win32::get(field_.get(), "Value")); }
    // The Properties collection is fetched again on each call and its Count reported.
    std::size_t property_count() const override {
        Dispatch props = win32::to_object(win32::get(field_.get(), "Properties"), "DAO.Properties");
        return static_cast<std::size_t>(
            win32::to_i4(win32::get(props.get(), "Count"), "DAO.Properties"));
    }
    // DAO's 'property not found' and 'item not found' errors become an empty optional; every other
    // error propagates.
    std::optional<Value> property(std::string_view name) const override {
        Dispatch props = win32::to_object(win32::get(field_.get(), "Properties"), "DAO.Properties");
        try {
            Dispatch prop = win32::to_object(win32::get(props.get(), "Item", {Arg::text(name)}),
                                             "DAO.Property");
            return to_value(win32::get(prop.get(), "Value"));
        } catch (const Error& e) {
            if (e.number() == dberr::kPropertyNotFound || e.number() == dberr::kItemNotFound)
                return std::nullopt;
            throw;
        }
    }
    // The write goes through TableDefs(table_).Fields(name_).Properties, not through the
    // recordset's own field. An existing property has its Value put. When the lookup reports not
    // found, a new property of the given type and value is created on that field and appended. A
    // field of a query recordset has an empty table_ and is refused.
    void set_property(std::string_view name, DataType type, const Value& value) override {
        // User properties live on the table definition's field.
        if (table_.empty())
            throw Error(dberr::kPropertyWriteUnsupported,
                        "Field properties can only be written through a table", "DAO.Field");
        Dispatch tabledefs =
            win32::to_object(win32::get(database_.get(), "TableDefs"), "DAO.TableDefs");
        Dispatch tabledef = win32::to_object(
            win32::get(tabledefs.get(), "Item", {Arg::text(table_)}), "DAO.TableDef");
        Dispatch fields = win32::to_object(win32::get(tabledef.get(), "Fields"), "DAO.Fields");
        Dispatch field =
            win32::to_object(win32::get(fields.get(), "Item", {Arg::text(name_)}), "DAO.Field");
        Dispatch props = win32::to_object(win32::get(field.get(), "Properties"), "DAO.Properties");
        try {
            Dispatch prop = win32::to_object(win32::get(props.get(), "Item", {Arg::text(name)}),
                                             "DAO.Property");
            win32::put(prop.get(), "Value", to_arg(value));
            return;
        } catch (const Error& e) {
            // The catch covers both the lookup and the write. Only the two 'not found' numbers
            // fall through to creating the property; any other error is rethrown.
            if (e.number() != dberr::kPropertyNotFound && e.number() != dberr::kItemNotFound)
                throw;
        }
        // CreateProperty takes the name, the port's type number as an int32, and the value. The
        // new property is then appended to the field's Properties collection.
        Variant created =
            win32::call(field.get(), "CreateProperty", DISPATCH_METHOD,
                        {Arg::text(name), Arg::i4(static_cast<std::int32_t>(type)), to_arg(value)});
        Dispatch prop = win32::to_object(created, "DAO.Property");
        win32::call(props.get(), "Append", DISPATCH_METHOD, {Arg::object(prop.get())});
    }

private:
    Dispatch field_;
    Dispatch database_;
    std::string table_;
    std::string name_;
};

// Wraps a DAO recordset. One DaoField is built per field at construction, in ordinal order.
// Lookups by ordinal or by name are answered from this list without asking DAO.
class DaoRecordset final : public Recordset {
public:
    DaoRecordset(Dispatch rs, Dispatch database, std::string table)
        : rs_(std::move(rs)), database_(std::move(database)), table_(std::move(table)) {
        Dispatch fields = win32::to_object(win32::get(rs_.get(), "Fields"), "DAO.Fields");
        auto count = win32::to_i4(win32::get(fields.get(), "Count"), "DAO.Fields");
        for (std::int32_t i = 0; i < count; ++i) {
            Dispatch f =
                win32::to_object(win32::get(fields.get(), "Item", {Arg::i4(i)}), "DAO.Field");
            fields_.push_back(std::make_unique<DaoField>(std::move(f), database_, table_));
        }
    }
    // RecordCount is read as a 32-bit value and widened. For a dynaset it is the full count
    // because open_query has already been to the last record.
    std::int64_t record_count() const override {
        return win32::to_i4(win32::get(rs_.get(), "RecordCount"), "DAO.Recordset");
    }
    void move_first() override { win32::call(rs_.get(), "MoveFirst", DISPATCH_METHOD); }
    void move_next() override { win32::call(rs_.get(), "MoveNext", DISPATCH_METHOD); }
    bool eof() const override {
        return win32::to_bool(win32::get(rs_.get(), "EOF"), "DAO.Recordset");
    }
    std::size_t field_count() const override { return fields_.size(); }
    // Ordinals are zero-based; an ordinal at or past field_count raises 'item not found'.
    Field& field(std::size_t ordinal) override {
        if (ordinal >= fields_.size())
            throw Error(dberr::kItemNotFound, "Item not found in this collection.", "DAO.Fields");
        return *fields_[ordinal];
    }
    // A linear search with db::names_equal. The first match wins, so of two fields whose names
    // compare equal the lower ordinal is returned.
    Field& field(std::string_view name) override {
        for (auto& f : fields_)
            if (db::names_equal(f->name(), name))
                return *f;
        throw Error(dberr::kItemNotFound, "Item not found in this collection.", "DAO.Fields");
    }
    // rs_ is reset after the first close, so a second close raises 'object closed'.
    void close() override {
        if (!rs_)
            throw Error(dberr::kObjectClosed, "Object invalid or no longer set.", "DAO.Recordset");
        win32::call(rs_.get(), "Close", DISPATCH_METHOD);
        rs_.reset();
    }

private:
    Dispatch rs_;
    Dispatch database_;
    std::string table_;
    std::vector<std::unique_ptr<DaoField>> fields_;
};

// Holds the opened DAO database. Each recordset it opens shares a reference to it, which DaoField
// uses for table-definition writes.
class DaoDatabase final : public Database {
public:
    explicit DaoDatabase(Dispatch db) : db_(std::move(db)) {}
    // Opens the named table as a table-type recordset and keeps the table name, so that this
    // recordset's fields can write properties.
    std::unique_ptr<Recordset> open_table(std::string_view table, int options) override {
        Variant rs = win32::call(db_.get(), "OpenRecordset", DISPATCH_METHOD,
                                 {Arg::text(table), Arg::i4(kOpenTable), Arg::i4(options)});
        return std::make_unique<DaoRecordset>(win32::to_object(rs, "DAO.Recordset"), db_,
                                              std::string(table));
    }
    // Opens the SQL as a dynaset. A query recordset carries an empty table name, so its fields
    // refuse set_property.
    std::unique_ptr<Recordset> open_query(std::string_view sql) override {
        Dispatch rs = win32::to_object(win32::call(db_.get(), "OpenRecordset", DISPATCH_METHOD,
                                                   {Arg::text(sql), Arg::i4(kOpenDynaset)}),
                                       "DAO.Recordset");
        // A dynaset knows its record count once it has been to the last record.
        if (!win32::to_bool(win32::get(rs.get(), "EOF"), "DAO.Recordset")) {
            // Moving to the last record and back to the first fills in RecordCount. An empty
            // result, already at EOF, is not moved.
            win32::call(rs.get(), "MoveLast", DISPATCH_METHOD);
            win32::call(rs.get(), "MoveFirst", DISPATCH_METHOD);
        }
        return std::make_unique<DaoRecordset>(std::move(rs), db_, std::string());
    }
    // A second close raises 'object closed' because db_ is reset after the first.
    void close() override {
        if (!db_)
            throw Error(dberr::kObjectClosed, "Object invalid or no longer set.", "DAO.Database");
        win32::call(db_.get(), "Close", DISPATCH_METHOD);
        db_.reset();
    }

private:
    Dispatch db_;
};

}  // namespace

// Wraps win32::create_object as a ComFactory.
ComFactory com_object_factory() {
    return [](const std::string& progid) { return win32::create_object(progid); };
}

DaoDatabaseEngine::DaoDatabaseEngine(ComFactory factory) : factory_(std::move(factory)) {}

// Creates the DBEngine on first use and caches it. Each identifier in kDaoProgIds is tried in
// order, and a null result or an Error moves on to the next. The first engine made is kept for
// every later open. When none works, the message lists every identifier tried, for example
// 'DAO.DBEngine.120, DAO.DBEngine.36'.
Dispatch DaoDatabaseEngine::engine() {
    if (engine_)
        return engine_;
    std::string tried;
    for (const char* progid : kDaoProgIds) {
        try {
            engine_ = factory_(progid);
            if (engine_)
                return engine_;
        } catch (const Error&) {
        }
        // Joins the identifiers with ', ', with no separator before the first.
        tried += (tried.empty() ? "" : ", ") + std::string(progid);
    }
    throw Error(win32::kCannotCreateObject,
                "ActiveX component can't create object: no DAO engine (" + tried + ")",
                "DAO.DBEngine");
}

// OpenDatabase receives the path, the exclusive flag, the read-only flag and the connect string,
// in that order.
std::unique_ptr<Database> DaoDatabaseEngine::open(const std::string& path,
                                                  const OpenOptions& options,
                                                  std::string_view connect) {
    Dispatch e = engine();
    Variant db = win32::call(e.get(), "OpenDatabase", DISPATCH_METHOD,
                             {Arg::text(path), Arg::boolean(options.exclusive),
                              Arg::boolean(options.read_only), Arg::text(connect)});
    return std::make_unique<DaoDatabase>(win32::to_object(db, "DAO.Database"));
}

namespace {

// A null result or any std::exception counts as absent.
bool creatable(const ComFactory& factory, const std::string& progid) {
    try {
        // Made and released at once: only its presence matters.
        return static_cast<bool>(factory(progid));
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

// Every successful probe returns the same kind of DaoDatabaseEngine over the same factory. The
// probes decide only whether an engine is returned. engine() picks the DAO identifier later, on
// the first open.
std::unique_ptr<DatabaseEngine> find_access_engine(const ComFactory& factory,
                                                   const std::optional<OsVersion>& os,
                                                   Files& files) {
    auto found = [&] { return std::make_unique<DaoDatabaseEngine>(factory); };
    for (const char* progid :
         {"Access.Application.10", "Access.Application.9", "Access.Application.8"})
        if (creatable(factory, progid))
            return found();
    // Only on NT 5.x is the unversioned Access.Application asked through SysCmd with argument 7
    // for a version string. The versioned identifier built from the part before the first dot must
    // also be creatable, so '11.0.5614' leads to 'Access.Application.11'. Any exception here is
    // swallowed and the search goes on.
    if (os && os->platform_id == OsVersion::kWindowsNT && os->major == 5) {
        try {
            Dispatch access = factory("Access.Application");
            std::string version = win32::to_text(
                win32::call(access.get(), "SysCmd", DISPATCH_METHOD, {Arg::i4(7)}), "SysCmd");
            access.reset();
            if (creatable(factory, "Access.Application." + version.substr(0, version.find('.'))))
                return found();
        } catch (const std::exception&) {
        }
    }
    // One file check per path; a check that throws counts as absent and the next path is tried.
    for (const char* exe : {"C:\\Program Files\\Microsoft Office\\Office12\\MSAccess.exe",
                            "C:\\Program Files\\Microsoft Office\\Office11\\MSAccess.exe",
                            "C:\\Program Files\\Microsoft Office\\Office10\\MSAccess.exe",
                            "C:\\Program Files\\Microsoft Office\\Office\\MSAccess.exe"}) {
        try {
            if (files.present(exe))
                return found();
        } catch (const std::exception&) {
        }
    }
    // Last, a DAO engine on its own is enough. nullptr means every probe failed.
    for (const char* progid : kDaoProgIds)
        if (creatable(factory, progid))
            return found();
    return nullptr;
}

}  // namespace tktsrv
