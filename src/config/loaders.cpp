#include "config/loaders.h"

#include <array>
#include <string_view>
#include <utility>

#include "config/value_text.h"
#include "core/labels.h"
#include "core/trace.h"
#include "core/traffic_light.h"
#include "platform/database.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

constexpr std::string_view kCompaniesQuery =
    "SELECT * FROM CompanyNames ORDER BY CompanyRecordNUM ASC";
constexpr double kDefaultLimit = 100000;

DatabaseEngine& engine(App& app) {
    if (app.os.database == nullptr)
        throw Error(429, "ActiveX component can't create object", "DAO.DBEngine");
    return *app.os.database;
}

std::unique_ptr<Database> open_database(App& app, const std::string& path, bool read_only) {
    return engine(app).open(path, OpenOptions{false, read_only},
                            "MS Access;pwd=" + app.g.GLOBAL_DB_PASSWORD);
}

std::string text_of(App& app, Field& field) {
    return value_text(field.value(), app.regional());
}

// The named fields of a recordset, looked up once at the first record (a
// table with no records never asks for them, as the old loaders did not).
template <std::size_t N>
class NamedFields {
public:
    NamedFields(Recordset& rs, const std::array<std::string_view, N>& names)
        : rs_(rs), names_(names) {}
    std::array<std::string, N> read(App& app) {
        if (!resolved_) {
            for (std::size_t i = 0; i < N; ++i) fields_[i] = &rs_.field(names_[i]);
            resolved_ = true;
        }
        std::array<std::string, N> v;
        for (std::size_t i = 0; i < N; ++i) v[i] = text_of(app, *fields_[i]);
        return v;
    }

private:
    Recordset& rs_;
    const std::array<std::string_view, N>& names_;
    std::array<Field*, N> fields_{};
    bool resolved_ = false;
};

// Shapes an in-memory table as the loaders reset it: every cell cleared,
// no rows, `cols` columns.
void reset(Table& table, std::size_t cols) {
    table.clear();
    table.set_rows(0);
    table.set_cols(cols);
}

// The cosmetic width of two fields in Access's datasheet view. Written only
// when nothing else may be using the file; otherwise, or when the engine
// refuses, one trace line names the database and why, and the computers and
// printers load all the same: a skipped width harms nothing, a damaged
// CommonTables stops the venue.
void hide_fields(App& app, Recordset& rs, const std::string& path, const std::string& skip_reason) {
    if (!skip_reason.empty()) {
        TRACE_LINE(app, "ColumnWidth NO Grabado: " + path + " - " + skip_reason);
        return;
    }
    for (std::string_view name : {"FTPFieldMonitor", "MaquinaACTIVA"}) {
        try {
            rs.field(name).set_property("ColumnWidth", DataType::Integer, std::int32_t{0});
        } catch (const Error& e) {
            if (e.number() == dberr::kItemNotFound)
                throw;  // a missing field ends the load
            TRACE_LINE(app, "ColumnWidth NO Grabado: " + path + " - " + e.description());
            return;
        }
    }
}

// Rows read that differ from the count the table keeps: the rows are used,
// and the difference is recorded where the suite looks for problems.
void note_read_warning(App& app, Recordset& rs, const char* label) {
    const std::string warning = rs.read_warning();
    if (warning.empty())
        return;
    TRACE_LINE(app, std::string(label) + " >>> Advertencia: " + warning);
    append_error_record(
        app, {app.g.GLOBAL_APP_TITLE, std::string("IFH - ") + label, "Advertencia: " + warning});
}

}  // namespace

const std::array<std::string_view, 37> kComputerFields = {
    "CompuCODE",
    "CompuNAME",
    "FiscalMODEL",
    "RECAUDADINERO",
    "FiscalActiva",
    "ComandaMODEL",
    "PV",
    "Resolucion",
    "ListButtons",
    "FiscUltimoTKT",
    "FiscUltimoX",
    "FiscUltimoZ",
    "APPMode",
    "PrintBarOrder",
    "AutoZ",
    "InternetMachine",
    "ComanderaActiva",
    "PreviewButton",
    "CobroPendienteButton",
    "TERMINALMode",
    "PWDtoSTOP",
    "PWDtoBO",
    "HoldPagoButton",
    "Alicuotas",
    "PrintNF",
    "RegionalSettings",
    "BOAccess",
    "CashierLoged",
    "UpdateStatus",
    "WaitList",
    "PoolMonitor",
    "HouseFiscalNumber",
    "FTPMonitor",
    "DBBUMonitor",
    "FTPFieldMonitor",
    "ChangeTo800x600",
    "MaquinaActiva",
};

namespace {

constexpr std::array<std::string_view, 23> kPrinterFields = {
    "RecordNUM",
    "FP",
    "Marca",
    "Modelo",
    "IP",
    "Mask",
    "TimeOutCONNECTION",
    "TimeOutCOMMAND",
    "LastZ",
    "MsgHEADER01",
    "MsgHEADER02",
    "MsgHEADER03",
    "MsgHEADER04",
    "MsgFOOTER01",
    "MsgFOOTER02",
    "MsgFOOTER03",
    "MsgFOOTER04",
    "MsgFOOTER05",
    "FiscalPrinters05",
    "FiscalPrinters04",
    "FiscalPrinters03",
    "FiscalPrinters02",
    "FiscalPrinters01",
};

// The five amount limits of setting 57: one number for all, or five joined by "|".
std::array<double, 5> company_limits(App& app) {
    const std::string s = app.LBCONFIG.size() > 57 ? app.LBCONFIG[57] : std::string();
    auto number = [&](const std::string& piece) {
        return piece.empty() ? 0.0 : vb::to_double(piece, app.regional());
    };
    std::array<double, 5> limits{};
    if (s.find('|') == std::string::npos) {
        limits.fill(number(s));
    } else {
        std::size_t p[4];
        std::size_t from = 0;
        for (auto& pos : p) {
            pos = s.find('|', from);
            // Fewer than four separators: the old code cut a piece of negative length.
            if (pos == std::string::npos)
                throw Error(5, "Invalid procedure call or argument", "LBCONFIG(57)");
            from = pos + 1;
        }
        limits[0] = number(s.substr(0, p[0]));
        for (int i = 1; i < 4; ++i) limits[i] = number(s.substr(p[i - 1] + 1, p[i] - p[i - 1] - 1));
        limits[4] = number(s.substr(p[3] + 1));
    }
    for (auto& l : limits) {
        if (l == 0)
            l = kDefaultLimit;
    }
    return limits;
}

}  // namespace

void LOAD_CONFIG_IFH(App& app) {
    app.LBCONFIG.clear();
    const std::string path = labels::config_database(app);
    TRACE_LINE(app, "16-1 " + path);
    DATABASE_TRAFFIC_LIGHT(app, path, "IFH - LOAD_CONFIG_IFH");
    TRACE_LINE(app, "16-2");
    GET_DATABASE_KEY(app, path);
    if (app.settings.db_skip)
        return;
    TRACE_LINE(app, "16-3");

    auto db = open_database(app, path, true);
    auto rs = db->open_table("Configuraciones", kDenyRead);
    note_read_warning(app, *rs, "LOAD_CONFIG_IFH");
    if (rs->record_count() != 0)
        rs->move_first();
    const std::size_t fields = rs->field_count();
    TRACE_LINE(app, "16-4");
    app.g.GLOBAL_SITE_CODE.clear();
    for (std::size_t i = 0; i < fields; ++i) {
        std::string v = text_of(app, rs->field(i));
        app.LBCONFIG.push_back(v);
        if (i == 69)
            app.g.GLOBAL_SITE_CODE = v;
    }
    if (app.g.GLOBAL_SITE_CODE.empty()) {
        const TextList& c = app.LBCONFIG;
        std::string from =
            c.size() > 1 && !c[1].empty() ? c[1] : (c.empty() ? std::string() : c[0]);
        app.g.GLOBAL_SITE_CODE = from.substr(0, 3);
    }
    app.g.GLOBAL_SITE_CODE = vb::upper(app.g.GLOBAL_SITE_CODE);
    rs->close();
    db->close();
}

void LOAD_FISCAL_PRINTERS_IFH(App& app, Database& db) {
    auto rs = db.open_table("FiscalPrinters", kDenyRead);
    note_read_warning(app, *rs, "LOAD_FISCAL_PRINTERS_IFH");
    const std::int64_t count = rs->record_count();
    if (count != 0)
        rs->move_first();
    const std::size_t fields = rs->field_count();
    Table& t = app.HFGFiscalPrinters;
    t.clear();
    // An empty table keeps its rows (all blank): nothing will be connected.
    if (count != 0)
        t.set_rows(0);
    t.set_cols(fields + 1);
    NamedFields fields_by_name(*rs, kPrinterFields);
    while (!rs->eof()) {
        auto v = fields_by_name.read(app);
        const std::size_t r = t.rows();
        t.add_row();
        // RecordNUM, FP, Marca, Modelo, IP, Mask; then the fixed gateway and port.
        for (std::size_t c = 0; c < 6; ++c) t.set_cell(r, c, v[c]);
        t.set_cell(r, 6, "1.0.0.0");
        t.set_cell(r, 7, "80");
        for (std::size_t c = 6; c < v.size(); ++c) t.set_cell(r, c + 2, v[c]);
        t.set_cell(r, 25, v[2] + " " + v[3] + " " + v[1]);
        rs->move_next();
    }
    rs->close();
}

void LOAD_COMPUTERS_IFH(App& app) {
    const std::string path = labels::config_database(app);
    if (path.empty())
        return;
    app.g.GLOBAL_NOW = GET_NETWORK_TIME(app, app.g.GLOBAL_SERVER_NAME);
    SET_TIME_STAMPS(app, app.g.GLOBAL_NOW);
    const bool lock_seen = DATABASE_TRAFFIC_LIGHT(app, path, "IFH - LOAD_COMPUTERS_IFH");
    GET_DATABASE_KEY(app, path);
    if (app.settings.db_skip)
        return;

    // Read-write only for the column widths: a file that cannot be written (a
    // share mounted read-only, a service user without rights) still gives
    // the printers. Held exclusively by another program, it fails both ways.
    std::string skip_reason;
    if (lock_seen)
        skip_reason = "la base estaba en uso (archivo de bloqueo presente)";
    std::unique_ptr<Database> db;
    try {
        db = open_database(app, path, false);
    } catch (const Error& e) {
        if (e.number() != dberr::kCannotOpen)
            throw;
        db = open_database(app, path, true);
        skip_reason = "la base no se puede abrir para escritura";
    }
    auto rs = db->open_table("Computers", kDenyRead);
    note_read_warning(app, *rs, "LOAD_COMPUTERS_IFH");
    if (rs->record_count() != 0)
        rs->move_first();
    hide_fields(app, *rs, path, skip_reason);
    const std::size_t fields = rs->field_count();
    reset(app.HFGComputers, fields + 2);
    LOAD_FISCAL_PRINTERS_IFH(app, *db);

    const std::string main_machine = vb::upper(app.g.GLOBAL_MAIN_MACHINE);
    NamedFields fields_by_name(*rs, kComputerFields);
    while (!rs->eof()) {
        auto v = fields_by_name.read(app);
        if (vb::upper(v[1]) == main_machine) {
            v[26] = "YES";  // BOAccess
            v[15] = "SI";   // InternetMachine
            v[32] = "YES";  // FTPMonitor
        }
        const std::size_t r = app.HFGComputers.rows();
        app.HFGComputers.add_row();
        for (std::size_t c = 0; c < v.size(); ++c) app.HFGComputers.set_cell(r, c, std::move(v[c]));
        rs->move_next();
    }
    rs->close();
    db->close();
}

void LOAD_COMPANIES(App& app) {
    const std::string path = labels::config_database(app);
    DATABASE_TRAFFIC_LIGHT(app, path, "Quarry - LOAD_COMPANIES");
    GET_DATABASE_KEY(app, path);
    if (app.settings.db_skip)
        return;

    auto db = open_database(app, path, true);
    auto rs = db->open_query(kCompaniesQuery);
    note_read_warning(app, *rs, "LOAD_COMPANIES");
    if (rs->record_count() != 0)
        rs->move_first();
    reset(app.HFGCompanies, rs->field_count() + 1);
    const auto limits = company_limits(app);
    static constexpr std::array<std::string_view, 8> kFields = {
        "CompanyRecordNUM", "CompanyName", "FiscalID", "CoNa5", "CoNa4", "CoNa3", "CoNa2", "CoNa1"};
    std::size_t k = 0;
    NamedFields fields_by_name(*rs, kFields);
    while (!rs->eof()) {
        const std::size_t r = app.HFGCompanies.rows();
        auto v = fields_by_name.read(app);
        app.HFGCompanies.add_row();
        for (std::size_t c = 0; c < v.size(); ++c) app.HFGCompanies.set_cell(r, c, std::move(v[c]));
        app.HFGCompanies.set_cell(
            r, 8, vb::double_text(k < limits.size() ? limits[k] : kDefaultLimit, app.regional()));
        ++k;
        rs->move_next();
    }
    rs->close();
    db->close();
}

}  // namespace tktsrv
