#include "startup/startup.h"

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
    const std::string exe =
        join(app.os.program_folder, g.GLOBAL_APP_TITLE + std::string(kExecutableSuffix));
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

// Files a killed run had claimed are settled with the printers, now
// connected, before the first tick can take a new file.
void recover_claimed_files(App& app) {
    const std::string ifh = app.HFGLabels.cell(4, 4);
    try {
        if (ifh.empty() || !app.files().present(working_folder(app, ifh))) return;
    } catch (const std::exception&) {
        return;
    }
    SETTLE_CLAIMED_FILES(app, ifh, true);
}

}  // namespace

void STARTUP_MAIN(App& app) {
    Globals& g = app.g;
    MainWindow& window = *app.os.window;

    g.GLOBAL_MACHINE_NAME = app.os.computer_name.substr(0, 255);

    g.GLOBAL_DEV_MARK = kDevMark;
    g.GLOBAL_SHARED_LOCAL.clear();
    g.GLOBAL_DEV_MODE.clear();
    g.GLOBAL_CONNECT_NET_PRINTER = "YES";

    if (is_dev_machine(app)) {
        int a = window.message_box("El Folder 'Shared' esta en la Maquina LOCAL?", "Pregunta",
                                   mb::kYesNoCancel | mb::kIconQuestion | mb::kSetForeground);
        if (a == mb::kAnswerYes)
            g.GLOBAL_SHARED_LOCAL = "YES";
        if (a == mb::kAnswerCancel)
            app.end_program(0);
        g.GLOBAL_DEV_MODE = "YES";
        if (g.GLOBAL_NET_PRINTER_ASKED != "YES") {
            g.GLOBAL_NET_PRINTER_ASKED = "YES";
            int b = window.message_box(
                "Intentamos Conectar con la Impresora en la Red?", "ATENCION!!!",
                mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground);
            if (b != mb::kAnswerYes)
                g.GLOBAL_CONNECT_NET_PRINTER.clear();
        }
    }

    read_installation(app);

    if (app.os.instance && !app.os.instance->first_instance()) {
        TRACE_LINE(app, "Activate PrevInstance");
        ACTIVATE_PREV_INSTANCE(app);
        app.end_program(0);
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

    if (!app.TimerFOLDERS.enabled()) {
        if (!is_dev_machine(app)) {
            // Without it the program does not come back after a restart of
            // the machine: a refusal (no rights on the key) must be seen.
            if (!REG_WRITE_TEXT(app, RegRoot::LocalMachine, kAutostartKey, "TKTSRV",
                                join(app.os.program_folder,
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
    g.GLOBAL_SHARED_LOCAL.clear();
    g.GLOBAL_DEV_MODE.clear();
    // The command connects the one printer it is about.
    g.GLOBAL_CONNECT_NET_PRINTER.clear();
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
    app.TimerMONITORIFH.set_handler([&app] { MONITOR_IFH_TICK(app); });
    app.TimerUPDATES.set_handler([&app] { TimerUPDATES_TICK(app); });
    app.TimerFOLDERS.set_handler([&app] { TimerFOLDERS_TICK(app); });
    app.TimerRUNONCE.set_handler([&app] { TimerRUNONCE_TICK(app); });
    app.loop.set_tick_error_handler([&app](const Timer& t, const std::exception& e) {
        std::string text = e.what();
        if (const auto* err = dynamic_cast<const Error*>(&e))
            text = std::to_string(err->number()) + " : " + err->description();
        TRACE_LINE(app, t.name() + " >>> Error = " + text);
    });
}

}  // namespace tktsrv
