/*
 * Scans the shared folder for the suite's databases and stores the path of each recognised one in
 * its HFGLabels cell. It also deletes lock files whose database is gone, and warns the operator
 * when a counted kind appears more than once. FIND_DATABASES checks names through matches and
 * kKinds, keeps a count and a name list per kind, and builds the warning with repeated_warning in
 * the language read from the labels. CHECK_ACCESS_ENGINE stops the program when the platform
 * offers no database engine; App::end_program throws, so its caller never continues.
 */
#include "config/dbenv.h"

#include <array>
#include <optional>
#include <string_view>

#include "core/labels.h"
#include "core/operator_message.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

struct Kind {
    std::string_view name;             // trailing blank included
    // Without a cell the path of that kind is not stored anywhere.
    std::optional<labels::Cell> cell;  // where HFGLabels keeps its path
    // ReportManager and CommonTablesStandAlone are never reported, however many copies exist.
    bool counted;                      // reported when repeated
};

constexpr std::array<Kind, 12> kKinds = {{
    {"CommonTables ", labels::kConfigDatabase, true},
    {"Bowling ", labels::Cell{75, 0}, true},
    {"ZUDOZ ", labels::Cell{75, 1}, true},
    {"Events ", labels::Cell{7, 1}, true},
    {"F&B ", labels::Cell{30, 0}, true},
    {"F&B PedidosPendientes ", labels::Cell{30, 1}, true},
    {"Pooler ", labels::Cell{47, 0}, true},
    {"ReportManager ", labels::Cell{88, 0}, false},
    {"Users ", labels::Cell{6, 0}, true},
    {"Clientes ", labels::Cell{6, 1}, true},
    {"Lays ", labels::Cell{7, 2}, true},
    {"CommonTablesStandAlone ", std::nullopt, false},
}};

bool is_numeric(std::string_view text) {
    try {
        // Uses a default Regional, not the app's settings.
        vb::to_double(text, Regional{});
        return true;
    } catch (const Error&) {
        return false;
    }
}

// kind name + 3-character tag + blank + 10-character number + ".mdb"
bool matches(std::string_view file, std::string_view kind) {
    const std::size_t k = kind.size();
    // The length must be exactly k + 18 (3-character tag, blank, 10 characters, ".mdb"), so "Users
    // " needs 24 characters. Since the length fixes k, a name matches at most one kind. The prefix
    // is case-sensitive, and neither the tag nor the extension's text is checked here.
    return file.size() == k + 18 && file.substr(0, k) == kind && file[k + 3] == ' ' &&
           is_numeric(file.substr(k + 4, 10));
}

std::string extension(std::string_view name) {
    auto dot = name.rfind('.');
    // With no dot the whole name, upper-cased, is taken as the extension.
    return vb::upper(dot == std::string_view::npos ? name : name.substr(dot + 1));
}

std::string repeated_warning(const std::string& language, int total, const std::string& folder) {
    const std::string cr = "\r";
    const std::string n = std::to_string(total);
    const std::string es_count = "Hay " + n + " Bases de Datos Repetidas en ";
    const std::string pt_count = "Ha " + n + " Bases de Dados Repetidas em ";
    const std::string en_count = "There are " + n + " DataBases Repeated in ";
    const std::string es_rule =
        "Hay Que Rodar el Programa con UNA Base de Datos de Cada Tipo SOLA.";
    const std::string pt_rule = "Tem Que Rodar o Programa com UMA Base de Dados de Cada Tipo SO.";
    const std::string en_rule = "This Program Runs with ONLY ONE DataBase of each Type.";
    auto one = [&](const std::string& count, const std::string& rule, const std::string& heading) {
        return count + cr + folder + "\\" + cr + cr + rule + cr + cr + cr + heading;
    };
    // "1", "2" and "3" each pick one language; any other value stacks all three texts and
    // headings.
    if (language == "1")
        return one(es_count, es_rule, "Repetidas:");
    if (language == "2")
        return one(pt_count, pt_rule, "Repetidas:");
    if (language == "3")
        return one(en_count, en_rule, "Repeated:");
    return es_count + cr + pt_count + cr + en_count + cr + folder + "\\" + cr + cr + es_rule + cr +
           pt_rule + cr + en_rule + cr + cr + cr + "Repetidas:" + cr + "Repetidas:" + cr +
           "Repeated:";
}

}  // namespace

void FIND_DATABASES(App& app, const std::string& shared_folder) {
    // Both arrays are indexed like kKinds.
    std::array<int, kKinds.size()> counts{};
    std::array<std::string, kKinds.size()> lists;
    Files& files = app.files();
    for (const auto& entry : files.list(shared_folder + "\\")) {
        if (entry.is_dir)
            continue;
        const std::string path = join(shared_folder, entry.name);
        const std::string ext = extension(entry.name);
        if (ext == "MDB") {
            for (std::size_t i = 0; i < kKinds.size(); ++i) {
                if (!matches(entry.name, kKinds[i].name))
                    continue;
                // A later match overwrites the cell, so with repeated kinds it keeps the last file
                // in listing order.
                if (kKinds[i].cell)
                    labels::set(app, *kKinds[i].cell, path);
                ++counts[i];
                lists[i] += entry.name + "\r";
            }
        } else if (ext == "LDB") {
            // A lock file outliving its database is removed.
            std::string database = path.substr(0, path.size() - 3) + "mdb";
            // The last three characters, whatever their case, are swapped for "mdb": "X.LDB" looks
            // for "X.mdb".
            if (!files.present(database))
                files.delete_file(path);
        }
    }

    int total = 0;
    std::string repeated;
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        // total adds every copy of each repeated kind, so two Bowling files and three Users files
        // give 5.
        if (kKinds[i].counted && counts[i] > 1) {
            total += counts[i];
            repeated += lists[i] + "\r";
        }
    }
    // Nothing counted is repeated: no message.
    if (repeated.empty())
        return;
    const std::string language = labels::if_shaped(app, labels::kLanguage);
    SHOW_OPERATOR_MESSAGE(app,
                          repeated_warning(language, total, shared_folder) + "\r\r" + repeated);
}

void CHECK_ACCESS_ENGINE(App& app) {
    // Here the evidence of a usable Access engine is the database engine the
    // platform offers (DAO on Windows, the file reader on POSIX).
    if (app.os.database != nullptr)
        return;
    SHOW_OPERATOR_MESSAGE(
        app,
        "No Existe Microsoft Access en Este Sistema.\rEsta Aplicacion NO Puede Continuar!\r\r"
        "N\xE3o Existe Microsoft Access Neste Sistema.\rEsta Aplica\xE7\xE3o N\xC3O Pode "
        "Continuar!\r\r"
        "Microsoft Access Does NOT Exist in this System.\rThis Application CANNOT Continue!\r");
    // end_program throws, so this function never returns here.
    app.end_program(1);
}

}  // namespace tktsrv
