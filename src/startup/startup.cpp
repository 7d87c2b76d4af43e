#include "startup/startup.h"

#include <algorithm>
#include <vector>

#include "core/fault_log.h"
#include "core/labels.h"
#include "core/trace.h"
#include "core/traffic_light.h"
#include "fiscal/claim.h"
#include "fiscal/cycle.h"
#include "platform/error.h"
#include "platform/instance.h"
#include "platform/vbtext.h"
#include "printer/connect.h"
#include "startup/init.h"
#include "startup/scramble.h"
#include "startup/services.h"
#include "watchdog/update.h"

namespace tktsrv {
namespace {

void read_main_machine(App& app) {
    std::string name;
    const std::string path = join(app.os.program_folder, "MainMachine.ord");
    if (is_present(app, path)) {
        try {
            if (auto last = last_input_item(app.files().read_all(path, kMaxItemFileBytes))) {
                name = *last;
                UNSCRAMBLE_TEXT(name);
            }
        } catch (const std::exception&) {
            name.clear();  // unreadable counts as absent
        }
    }
    app.g.GLOBAL_MAIN_MACHINE = name.empty() ? "Monitor" : name;
}

void read_version(App& app) {
    Globals& g = app.g;
    // The running executable's own version, wherever the data folder is.
    const std::string exe =
        join(executables_folder(app), g.GLOBAL_APP_TITLE + std::string(kExecutableSuffix));
    g.GLOBAL_VERSION.clear();
    g.GLOBAL_VERSION_MAJOR = 0;
    // Each operation may fail on its own; the step goes on.
    bool present = is_present(app, exe);
    if (present) {
        try {
            g.GLOBAL_VERSION = app.files().file_version(exe);
        } catch (const std::exception&) {
        }
        auto dot = g.GLOBAL_VERSION.find('.');
        if (dot != std::string::npos) {
            try {
                g.GLOBAL_VERSION_MAJOR =
                    vb::to_integer(g.GLOBAL_VERSION.substr(0, dot), app.regional());
            } catch (const std::exception&) {
                g.GLOBAL_VERSION_MAJOR = 0;
            }
        }
    }
    if (!present || g.GLOBAL_VERSION.empty()) {
        g.GLOBAL_VERSION = "0.0.0.0";
        g.GLOBAL_VERSION_MAJOR = 0;
    }
    g.GLOBAL_REG_PREFIX = g.GLOBAL_VERSION_MAJOR >= 15 ? "VersionF" : "Version7";
}

// Title, Windows version, main machine, version and the trace switch.
void read_installation(App& app) {
    app.g.GLOBAL_APP_TITLE = "TKTSRV";
    GET_WINDOWS_VERSION(app);
    read_main_machine(app);
    read_version(app);
    CHECK_TRACE_FILE(app);
}

std::string native_of(App& app, const std::string& path) {
    try {
        return app.files().native(path);
    } catch (const std::exception&) {
        return path;
    }
}

// What the operator must hear of after each start-up run: the share, the
// configuration database, the printers. Each is logged when it goes wrong
// and when it comes right, not at every retry.
void report_environment(App& app) {
    Globals& g = app.g;
    const std::string shared = g.GLOBAL_SHARED_ROOT + "\\Shared";
    if (app.TimerFOLDERS.enabled()) {
        // The roots discovery looks at: the one it settled on or Root.ord's,
        // and the main machine's default tree.
        std::vector<std::string> roots;
        for (const std::string& root :
             {g.GLOBAL_SHARED_ROOT, g.GLOBAL_ROOT_ORD_SHARED,
              is_main_machine(app) ? std::string("G:") : "\\\\" + g.GLOBAL_MAIN_MACHINE + "\\G"}) {
            if (!root.empty() && std::find(roots.begin(), roots.end(), root) == roots.end())
                roots.push_back(root);
        }
        std::string tried;
        for (const auto& root : roots) {
            const std::string path = root + "\\Shared";
            std::string where;
            try {
                where = " at " + app.files().native(path);
            } catch (const std::exception&) {
                where = " (not mounted or not mapped on this machine)";
            }
            tried += (tried.empty() ? "" : ", ") + path + where;
        }
        report_fault(app, "share",
                     "shared folder not reachable: tried " + tried + "; trying again every minute");
        return;
    }
    report_recovery(app, "share", "shared folder reachable: " + native_of(app, shared));

    const std::string database = labels::config_database(app);
    if (database.empty()) {
        report_fault(
            app, "database",
            "configuration database missing: no CommonTables*.mdb in " + native_of(app, shared));
        return;
    }
    if (app.LBCONFIG.empty()) {
        report_fault(app, "database",
                     "configuration database unreadable (damaged, locked or wrong password): " +
                         native_of(app, database));
        return;
    }
    report_recovery(app, "database", "configuration database read: " + native_of(app, database));

    if (!app.settings.connect_net_printer)
        return;
    if (g.GLOBAL_CONNECTED_PRINTERS.empty()) {
        report_fault(app, "printers",
                     "no fiscal printer connected (each printer's cause is traced in TKTSRV.deb "
                     "when tracing is on); files wait unprinted");
    } else {
        report_recovery(app, "printers",
                        "fiscal printers connected: " + g.GLOBAL_CONNECTED_PRINTERS);
    }
}

// Every timer's tick ends here, whatever it did (an error too): the program
// is alive. A tick that never returns never gets here.
struct TickCompleted {
    App& app;
    ~TickCompleted() {
        app.status().end_of_tick();
        try {
            if (app.os.tick_completed)
                app.os.tick_completed();
        } catch (...) {
        }
    }
};

template <typename Tick>
auto completing(App& app, Tick tick) {
    return [&app, tick] {
        TickCompleted done{app};
        tick(app);
    };
}

// Files a killed run had claimed are settled with the printers, now
// connected, before the first tick can take a new file.
void recover_claimed_files(App& app) {
    const std::string ifh = labels::command_folder(app);
    try {
        if (ifh.empty() || !app.files().present(working_folder(app, ifh)))
            return;
    } catch (const std::exception&) {
        return;
    }
    SETTLE_CLAIMED_FILES(app, ifh, true);
}

}  // namespace

void STARTUP_MAIN(App& app) {
    Globals& g = app.g;
    Settings& s = app.settings;
    MainWindow& window = *app.os.window;

    g.GLOBAL_MACHINE_NAME = app.os.computer_name.substr(0, 255);

    g.GLOBAL_DEV_MARK = kDevMark;
    s.shared_local = false;
    s.dev_mode = false;
    s.connect_net_printer = true;

    if (is_dev_machine(app)) {
        int a = window.message_box("El Folder 'Shared' esta en la Maquina LOCAL?", "Pregunta",
                                   mb::kYesNoCancel | mb::kIconQuestion | mb::kSetForeground);
        if (a == mb::kAnswerYes)
            s.shared_local = true;
        if (a == mb::kAnswerCancel)
            app.end_program(0);
        s.dev_mode = true;
        if (!s.net_printer_asked) {
            s.net_printer_asked = true;
            int b = window.message_box(
                "Intentamos Conectar con la Impresora en la Red?", "ATENCION!!!",
                mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground);
            if (b != mb::kAnswerYes)
                s.connect_net_printer = false;
        }
    }

    read_installation(app);

    if (app.os.instance && !app.os.instance->first_instance()) {
        TRACE_LINE(app, "Activate PrevInstance");
        ACTIVATE_PREV_INSTANCE(app);
        app.end_program(1);  // a second instance is not a clean run
    }

    const std::string stop = join(app.os.program_folder, "TKTSRVS.stp");
    if (is_present(app, stop)) {
        try {
            app.files().delete_file(stop);
            TRACE_LINE(app, "REMOVIDO: " + stop);
        } catch (const std::exception& e) {
            // Left in place, it would stop the cycle at its first tick.
            TRACE_LINE(app, "NO REMOVIDO: " + stop + " >>> " + e.what());
        }
    }

    app.TimerUPDATES.set_enabled(true);
    app.TimerUPDATES.set_interval(1);

    INIT_ENVIRONMENT(app);
    report_environment(app);

    if (!app.TimerFOLDERS.enabled()) {
        if (!is_dev_machine(app)) {
            // Without it the program does not come back after a restart of
            // the machine: a refusal (no rights on the key) must be seen.
            if (!REG_WRITE_TEXT(app, RegRoot::LocalMachine, kAutostartKey, "TKTSRV",
                                join(executables_folder(app),
                                     g.GLOBAL_APP_TITLE + std::string(kExecutableSuffix))))
                TRACE_LINE(app, "AUTOSTART NO GRABADO: HKEY_LOCAL_MACHINE\\" +
                                    std::string(kAutostartKey) + "\\TKTSRV");
        }
        recover_claimed_files(app);
        app.TimerMONITORIFH.set_enabled(true);
        app.TimerMONITORIFH.set_interval(10);
    }
}

bool PREPARE_FOR_COMMAND(App& app) {
    Globals& g = app.g;
    g.GLOBAL_MACHINE_NAME = app.os.computer_name.substr(0, 255);
    g.GLOBAL_DEV_MARK = kDevMark;
    app.settings.shared_local = false;
    app.settings.dev_mode = false;
    // The command connects the one printer it is about.
    app.settings.connect_net_printer = false;
    read_installation(app);
    INIT_ENVIRONMENT(app);
    return !app.TimerFOLDERS.enabled();
}

void TimerFOLDERS_TICK(App& app) {
    app.TimerFOLDERS.set_enabled(false);
    app.TimerFOLDERS.set_interval(0);
    STARTUP_MAIN(app);
}

void CONNECT_TIMERS(App& app) {
    app.TimerMONITORIFH.set_handler(completing(app, MONITOR_IFH_TICK));
    app.TimerUPDATES.set_handler(completing(app, TimerUPDATES_TICK));
    app.TimerFOLDERS.set_handler(completing(app, TimerFOLDERS_TICK));
    app.TimerRUNONCE.set_handler(completing(app, TimerRUNONCE_TICK));
    app.loop.set_tick_error_handler([&app](const Timer& t, const std::exception& e) {
        // Only an Error has a number to show here.
        const std::string text = as_error(e) ? describe_error(e) : std::string(e.what());
        TRACE_LINE(app, t.name() + " >>> Error = " + text);
    });
}

}  // namespace tktsrv
