/*
 * Builds the application's start-up state: it resets the HFGLabels table, reads the scrambled
 * registry cells and the database key settings, finds the shared root, fills the folder cells and
 * then runs the loaders and the optional printer connection. A missing or unreachable root arms
 * TimerFOLDERS for a retry every kRetryMs and stops before anything is loaded. Each discovery,
 * loader and connection step runs under guarded(), so a failure is traced and recorded and the
 * next step still runs.
 */
#include "startup/init.h"

#include <functional>

#include "config/dbenv.h"
#include "config/loaders.h"
#include "core/labels.h"
#include "core/trace.h"
#include "core/traffic_light.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/connect.h"
#include "startup/scramble.h"
#include "startup/services.h"
#include "startup/shared_root.h"

namespace tktsrv {
namespace {

constexpr int kRetryMs = 60000;

// Nothing below start-up handles the errors of discovery, the loaders or the
// printer connection: each one is recorded where the suite looks for problems
// and the start-up goes on with whatever is loaded.
void guarded(App& app, const char* step, const std::function<void()>& work) {
    // EndProgram is rethrown so it can still end the program; every other std::exception is
    // traced, written as an error record titled "IFH - " plus the step name, and then swallowed.
    try {
        work();
    } catch (const EndProgram&) {
        throw;
    } catch (const std::exception& e) {
        TRACE_LINE(app, std::string(step) + " >>> Error = " + describe_error(e));
        append_error_record(
            app, {app.g.GLOBAL_APP_TITLE, std::string("IFH - ") + step,
                  "Error: " + std::to_string(error_number(e)) + " | " + error_description(e)});
    }
}

// A folder that cannot be checked or created is only traced and is not written as an error record;
// start-up goes on without it.
void ensure_folder(App& app, const std::string& path) {
    try {
        if (!app.files().present(path))
            app.files().create_folder(path);
    } catch (const std::exception& e) {
        TRACE_LINE(app, "MkDir " + path + " >>> Error = " + describe_error(e));
    }
}

std::string registry_cell(App& app, const char* name) {
    std::string v = REG_READ_TEXT(app, RegRoot::LocalMachine, kLabelsRegistryKey, name);
    // The registry holds these cells scrambled; they are unscrambled in place before use.
    UNSCRAMBLE_TEXT(v);
    return v;
}

// The password derivation data, kept scrambled beside the fallback password.
// Positions are written "2,5"; anything unreadable leaves the derivation off,
// and every database then opens with the fallback password.
DatabaseKeySettings database_key_settings(App& app) {
    DatabaseKeySettings k;
    std::string constant = registry_cell(app, kDbKeyConstantValue);
    std::string marker = registry_cell(app, kDbKeyMarkerValue);
    std::string positions = registry_cell(app, kDbKeyPositionsValue);
    auto comma = positions.find(',');
    // All three checks must pass: exactly 10 digits, a one-character marker and a comma in
    // positions; "2,5" yields first_position 2 and second_position 5.
    if (constant.size() != 10 || constant.find_first_not_of("0123456789") != std::string::npos ||
        marker.size() != 1 || comma == std::string::npos) {
        return k;
    }
    try {
        k.first_position = vb::to_integer(positions.substr(0, comma), Regional{});
        k.second_position = vb::to_integer(positions.substr(comma + 1), Regional{});
    } catch (const Error&) {
        // Returns a fresh default, not k, so a first position already read is dropped when the
        // second one fails.
        return {};
    }
    k.constant = constant;
    k.marker = marker;
    return k;
}

}  // namespace

void INIT_ENVIRONMENT(App& app) {
    app.stale_locks.clear();
    guarded(app, "CHECK_ACCESS_ENGINE", [&] { CHECK_ACCESS_ENGINE(app); });

    Table& table = app.HFGLabels;
    // The table is replaced before it is sized and then filled, so no cell from an earlier run
    // survives, and the cells set just after rely on this sizing.
    table = Table();
    table.set_cols(kLabelCols);
    table.set_rows(kLabelRows);
    labels::set(app, labels::kFallbackPassword, registry_cell(app, "68_0"));
    table.set_cell(68, 1, registry_cell(app, "68_1"));
    app.db_key = database_key_settings(app);

    app.LBMESES = {"1",          "Espa\xF1ol", "Enero",     "Febrero",  "Marzo",
                   "Abril",      "Mayo",       "Junio",     "Julio",    "Agosto",
                   "Septiembre", "Octubre",    "Noviembre", "Diciembre"};

    bool discovered = false;
    guarded(app, "FIND_SHARED_ROOT", [&] {
        FIND_SHARED_ROOT(app);
        discovered = true;
    });
    // Without a root, the timer is armed for a retry and nothing below runs, neither the folder
    // cells nor the loaders.
    if (!discovered) {
        // Without a root there is nothing to load; try again like an unreachable share.
        app.TimerFOLDERS.set_enabled(true);
        app.TimerFOLDERS.set_interval(kRetryMs);
        return;
    }
    // When the timer is already enabled after discovery, start-up stops here and leaves the work
    // to that retry.
    if (app.TimerFOLDERS.enabled())
        return;

    const std::string root = app.g.GLOBAL_SHARED_ROOT;
    // The root counts as reachable only when its Shared folder is present; the result is published
    // before the decision.
    const bool reachable = is_present(app, root + "\\Shared");
    app.status().shared_root(root, reachable);
    if (!reachable) {
        app.TimerFOLDERS.set_enabled(true);
        app.TimerFOLDERS.set_interval(kRetryMs);
        return;
    }

    // The IFH and Logs folders are made before their paths go into the table, and a failure to
    // make them does not stop start-up.
    const std::string ifh = root + "\\Shared\\Files" + "\\IFH";
    ensure_folder(app, ifh);
    ensure_folder(app, ifh + "\\Logs");

    labels::set(app, labels::kSharedFolder, root + "\\Shared");
    labels::set(app, labels::kFilesFolder, root + "\\Shared\\Files");
    table.set_cell(1, 2, root + "\\Shared\\Files\\Events");
    table.set_cell(2, 0, root + "\\Shared\\Reportes");
    table.set_cell(3, 0, root + "\\Shared\\Reportes\\Enviados");
    table.set_cell(3, 1, root + "\\Shared\\Emails");
    table.set_cell(3, 2, root + "\\Shared\\Emails\\Sent");
    table.set_cell(4, 0, root + "\\Shared\\Fingers\\FreqBowl");
    labels::set(app, labels::kCommandFolder, ifh);
    table.set_cell(5, 0, root + "\\Shared\\Fingers\\WH");
    table.set_cell(5, 1, root + "\\Shared\\Fingers");
    table.set_cell(68, 3, root + "\\Shared\\Clients");
    table.set_cell(68, 5, root + "\\Shared\\Fingers\\Clients");

    // The loaders run in this order, each under its own guard, so a failure in one leaves whatever
    // it had loaded and the next still runs; the printer connection runs only when
    // connect_net_printer is set.
    guarded(app, "FIND_DATABASES", [&] { FIND_DATABASES(app, root + "\\Shared"); });
    guarded(app, "LOAD_CONFIG_IFH", [&] { LOAD_CONFIG_IFH(app); });
    guarded(app, "LOAD_COMPUTERS_IFH", [&] { LOAD_COMPUTERS_IFH(app); });
    if (app.settings.connect_net_printer) {
        guarded(app, "HASAR_CONNECT_IFH", [&] { HASAR_CONNECT_IFH(app, "ALL"); });
    }
    guarded(app, "LOAD_COMPANIES", [&] { LOAD_COMPANIES(app); });
}

}  // namespace tktsrv
