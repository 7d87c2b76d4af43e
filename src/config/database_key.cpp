/*
 * Works out the password a suite database is opened with, from nothing but its path.
 * database_number reads a ten-character number from the path, trying in turn a fully numeric path,
 * the text after a dash, and the kind names of kKinds. derive_password turns that number into a
 * password from the configured constant, marker and two positions. GET_DATABASE_KEY ties both
 * together: it writes GLOBAL_DB_PASSWORD and db_skip, and falls back to the shared password when
 * there is no full number or no derivation data.
 */
#include "config/database_key.h"

#include <array>
#include <string_view>

#include "core/labels.h"
#include "core/operator_message.h"
#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {
namespace {

struct Kind {
    std::string_view name;  // trailing blank included
    // Each entry is the name's length plus four, to step over a three-character tag and a blank:
    // "Users " is 6 long, so 10.
    std::size_t offset;     // from the kind name to its number
};

constexpr std::string_view kKeelCleanerEnding = " KeelCleaner.mdb";

// In search order; the KeelCleaner ending is tested in its place (after "Lays ").
constexpr std::array<Kind, 13> kKinds = {{
    {"CommonTables ", 17},
    {"Users ", 10},
    {"KEELControl ", 16},
    {"Bowling ", 12},
    {"ZUDOZ ", 10},
    {"Events ", 11},
    {"Pooler ", 11},
    {"F&B PedidosPendientes ", 26},
    {"F&B ", 8},
    {"ReportManager ", 18},
    {"Clientes ", 13},
    {"Lays ", 9},
    {"CommonTablesStandAlone ", 27},
}};
// Index in kKinds at which the ending is tested, so it is checked after "Lays " and before
// "CommonTablesStandAlone ".
constexpr std::size_t kKeelCleanerPlace = 12;

// Any Error from vb::to_double counts as not numeric; the app's regional settings decide which
// separators are accepted.
bool is_numeric(std::string_view text, const Regional& regional) {
    try {
        vb::to_double(text, regional);
        return true;
    } catch (const Error&) {
        return false;
    }
}

// Mid$(text, start, length) with start counted from 1.
std::string mid(const std::string& text, std::size_t start, std::size_t length) {
    // A start of 0 or past the end gives ""; substr shortens a length that runs past the end, so
    // mid("abc", 3, 10) is "c".
    if (start < 1 || start > text.size())
        return {};
    return text.substr(start - 1, length);
}

void compatibility_check(App& app) {
    bool any_file = false;
    for (const auto& e : app.files().list(labels::shared_folder(app) + "\\")) {
        if (!e.is_dir) {
            any_file = true;
            break;
        }
    }
    // Only files count; a shared folder holding nothing but folders shows no message.
    if (any_file)
        SHOW_OPERATOR_MESSAGE(app, "Bases de Datos NO Compatible!!!\r:(");
}

}  // namespace

DatabaseNumber database_number(const std::string& path, const Regional& regional) {
    // A numeric path is its own number even when shorter than ten characters, and GET_DATABASE_KEY
    // then uses the fallback password.
    if (is_numeric(path, regional))
        return {path, true, "the whole path"};
    // The first dash anywhere in the path, folders included, is taken before any kind name is
    // looked for.
    if (auto dash = path.find('-'); dash != std::string::npos) {
        std::string tail = path.substr(dash + 1);
        const char* from = "the text after the first '-' of the path";
        // The result always has ten characters: "x-123" gives "1230000000", padded on the right,
        // and a longer tail keeps its last ten.
        if (tail.size() > 10)
            return {tail.substr(tail.size() - 10), true, from};
        return {tail + std::string(10 - tail.size(), '0'), true, from};
    }
    const std::string upper = vb::upper(path);
    for (std::size_t i = 0; i < kKinds.size(); ++i) {
        // This test is case-sensitive, and characters 18 to 27 are counted from the start of the
        // whole path, not from the ending.
        if (i == kKeelCleanerPlace && path.size() >= kKeelCleanerEnding.size() &&
            std::string_view(path).substr(path.size() - kKeelCleanerEnding.size()) ==
                kKeelCleanerEnding) {
            return {mid(path, 18, 10), true, "characters 18 to 27 of the path"};
        }
        // A case-insensitive search anywhere in the path, so "F&B PedidosPendientes " must stay
        // ahead of "F&B ", which is found inside it.
        auto at = upper.find(vb::upper(kKinds[i].name));
        if (at != std::string::npos) {
            // at is 0-based, so at + 1 + offset is the 1-based start just past the tag:
            // "CommonTables " found at 0 gives a number starting at character 18.
            return {mid(path, at + 1 + kKinds[i].offset, 10), true,
                    "the characters after '" + std::string(kKinds[i].name) + "' and its tag"};
        }
    }
    return {"", false, {}};
}

std::string derive_password(const std::string& number, const DatabaseKeySettings& settings,
                            const Regional& regional) {
    // Only the first ten characters are parsed with the app's settings; the constant and the
    // printed difference use a default Regional.
    double n = vb::to_double(number.substr(0, 10), regional);
    double constant = vb::to_double(settings.constant, Regional{});
    std::string d = vb::double_text(constant - n, Regional{});
    // One character of d at a 1-based position; a position below 1 or past the end of d adds
    // nothing.
    auto at = [&](int position) {
        return position >= 1 ? mid(d, static_cast<std::size_t>(position), 1) : std::string();
    };
    return d + settings.marker + at(settings.first_position) + at(settings.second_position);
}

void GET_DATABASE_KEY(App& app, const std::string& path) {
    // Reset on every call so a skip set for an earlier path does not carry over.
    app.settings.db_skip = false;
    DatabaseNumber found = database_number(path, app.regional());
    // Even when skipped, a password is still set below: the empty number takes the fallback
    // branch.
    if (!found.recognised) {
        compatibility_check(app);
        app.settings.db_skip = true;
    }
    if (found.number.size() < 10 || !app.db_key.configured()) {
        // Without the derivation data only the shared fallback password can open it.
        app.g.GLOBAL_DB_PASSWORD = labels::fallback_password(app);
    } else {
        try {
            app.g.GLOBAL_DB_PASSWORD = derive_password(found.number, app.db_key, app.regional());
        } catch (const Error& e) {
            // Only a type mismatch is rewritten to name the path, the ten characters and where
            // they came from; other errors pass unchanged.
            if (e.number() != err::kTypeMismatch)
                throw;
            // A bare "Type mismatch" would leave the venue guessing which file and why.
            throw Error(e.number(),
                        "Type mismatch: the database number of '" + path +
                            "' cannot be derived: '" + found.number.substr(0, 10) +
                            "', taken from " + found.taken_from + ", is not a number",
                        "GET_DATABASE_KEY");
        }
    }
}

}  // namespace tktsrv
