/*
 * Works out where the shared tree lives and which machine serves it, in stages that share local
 * flags. First comes Root.ord in the program folder, which may be saved to the registry and
 * deleted. Then registry values named from GLOBAL_REG_PREFIX fill in what the file left open. Next
 * is a local mode for development machines, and last are network probes of the configured share
 * and of the main machine's G share. A reach count records what answered: 5 for the Root.ord
 * share, 1 for the main machine. When nothing answers, a non-development machine arms TimerFOLDERS
 * and returns; a development machine asks or ends the program.
 */
#include "startup/shared_root.h"

#include <vector>

#include "core/trace.h"
#include "platform/vbtext.h"
#include "startup/scramble.h"
#include "startup/services.h"

namespace tktsrv {
namespace {

// kDefButton2 makes No the default answer to questions.
constexpr unsigned kQuestionBox =
    mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground;
constexpr unsigned kErrorBox = mb::kYesNo | mb::kIconStop | mb::kSetForeground;
// One minute between discovery retries.
constexpr int kRetryMs = 60000;

bool valid_line(const std::string& line) {
    // Accepts "D:..." and "\\..." forms by their second character. "X" is too short to pass.
    return line.size() >= 2 && (line[1] == ':' || line[1] == '\\');
}

void arm_retry(App& app) {
    app.TimerFOLDERS.set_enabled(true);
    app.TimerFOLDERS.set_interval(kRetryMs);
}

// What Root.ord says: the shared root, the program root, and whether to save
// them in the registry and to delete the file ("YES" in any case).
struct RootOrd {
    std::string shared, program;
    bool save = false, remove = false;
};

// The first four lines of Root.ord, unscrambled. A line feed alone also ends
// a line: a file written on a Linux box must read the same.
RootOrd read_root_ord(App& app, const std::string& path) {
    std::vector<std::string> lines;
    auto reader = app.files().open_lines(path, 4096);
    std::string line;
    // Stops at four lines in total. A single physical line "a\nb\nc\nd" also yields four lines.
    while (lines.size() < 4 && reader->next(line)) {
        std::size_t start = 0;
        for (;;) {
            auto lf = line.find('\n', start);
            lines.push_back(
                line.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
            if (lf == std::string::npos || lines.size() >= 4)
                break;
            start = lf + 1;
        }
    }
    // Missing lines are padded with empty text, so a short or empty file gives empty roots and
    // false save/remove flags.
    lines.resize(4);
    for (auto& l : lines) UNSCRAMBLE_TEXT(l);
    return {lines[0], lines[1], vb::equals_nocase(lines[2], "YES"),
            vb::equals_nocase(lines[3], "YES")};
}

// A folder is reached when it can be listed; an absent folder on a reachable
// drive is still reached.
bool probe(App& app, const std::string& target) {
    try {
        // Any exception from listing counts as not reached.
        app.files().list(target);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string main_share(const App& app) {
    // A main machine named Monitor gives \\Monitor\G.
    return "\\\\" + app.g.GLOBAL_MAIN_MACHINE + "\\G";
}

// A Root.ord that cannot be deleted (read-only share, no rights) must not
// stop the start-up: its values are already read, and a failure here would
// only make discovery retry every minute for ever without printing.
void delete_root_ord(App& app, const std::string& root_ord) {
    try {
        app.files().delete_file(root_ord);
    } catch (const std::exception& e) {
        TRACE_LINE(app, "Root.ord NO Borrado: " + root_ord + " >>> " + e.what());
    }
}

}  // namespace

void FIND_SHARED_ROOT(App& app) {
    Globals& g = app.g;
    const bool dev = is_dev_machine(app);
    const std::string root_ord = join(app.os.program_folder, "Root.ord");
    // With prefix "Version7" the value names are "Version7RSC" and "Version7RSD".
    // GLOBAL_REG_PREFIX must therefore be set before this runs.
    const std::string rsc_name = g.GLOBAL_REG_PREFIX + "RSC";
    const std::string rsd_name = g.GLOBAL_REG_PREFIX + "RSD";
    MainWindow& window = *app.os.window;

    bool accepted = false;
    bool program_root_set = false;
    bool shared_line_in_use = false;
    std::string share_letter;
    std::string raw_rsd;
    int reach = 0;
    bool restarted = false;

    // A. Root.ord. One pass, or two when the file only asked to clear the registry.
    for (;;) {
        // Every pass resets all outputs, so the second pass starts from nothing.
        accepted = program_root_set = shared_line_in_use = false;
        share_letter = "G";
        raw_rsd.clear();
        reach = 0;
        g.GLOBAL_SHARED_ROOT.clear();
        g.GLOBAL_ROOT_ORD_PROGRAM.clear();
        g.GLOBAL_ROOT_ORD_SHARED.clear();

        // After a restart a Root.ord that could not be deleted is not read again.
        if (restarted || !is_present(app, root_ord))
            break;
        if (dev) {
            // Answering No ignores the file entirely. Answering Yes sets accepted, which later
            // also keeps local mode from overriding the root.
            int a = window.message_box(
                std::string("El Archivo 'Root.ord' Esta Presente") + CR + "Lo Utilizamos?", ":)",
                kQuestionBox);
            if (a != mb::kAnswerYes)
                break;
            accepted = true;
        }

        const RootOrd file = read_root_ord(app, root_ord);
        const std::string& line1 = file.shared;
        const std::string& line2 = file.program;
        g.GLOBAL_ROOT_ORD_SHARED = line1;
        g.GLOBAL_ROOT_ORD_PROGRAM = line2;

        // Server and share letter from \\SERVER\X (or a drive, naming the main machine).
        auto slash = line1.size() > 2 ? line1.find('\\', 2) : std::string::npos;
        if (slash == std::string::npos) {
            // "\\Srv" with no further backslash gives server "Srv" and letter G. "\\Srv\H" gives
            // "Srv" and the last character, H. A bare drive such as "D:" gives an empty server,
            // which the next step turns into the main machine.
            g.GLOBAL_SERVER_NAME = line1.size() > 2 ? line1.substr(2) : std::string();
            share_letter = "G";
        } else {
            g.GLOBAL_SERVER_NAME = line1.substr(2, slash - 2);
            share_letter = line1.substr(line1.size() - 1);
        }
        if (g.GLOBAL_SERVER_NAME.empty())
            g.GLOBAL_SERVER_NAME = g.GLOBAL_MAIN_MACHINE;

        bool examine_line1 = true;
        if (!line2.empty()) {
            if (valid_line(line2)) {
                program_root_set = true;
            } else if (dev) {
                int a = window.message_box(std::string("Hay Que Hacer un Archivo Nuevo") +
                                               "con los Datos Correctos del Root del Programa" +
                                               CR + CR + "Rodamos en Modo Local?",
                                           ":)", kErrorBox);
                if (a != mb::kAnswerYes)
                    app.end_program(1);
                examine_line1 = false;
            } else {
                TRACE_LINE(app, "Root.ord: linea 2 invalida");
                app.end_program(1);
            }
        }
        if (examine_line1 && !line1.empty()) {
            if (valid_line(line1)) {
                g.GLOBAL_SHARED_ROOT = line1;
                shared_line_in_use = true;
            } else {
                // An invalid shared line is fatal on every machine.
                SHOW_FATAL_MESSAGE(
                    app,
                    std::string("El Archivo 'Root.ord' NO Puede Ser Utilizado") + CR + CR +
                        "Debe Tener el Nombre de la Maquina y el Root del 'Shared'" + CR +
                        "Configurados de la Siguiente Forma:" + CR + "'\\\\Maquina\\X'",
                    3, 24);
            }
        }

        bool skip_delete = false;
        // Saving stores each non-empty line scrambled and deletes the value of each empty line. On
        // a development machine, answering No skips both the save and the file deletion.
        if (file.save) {
            if (dev && window.message_box("Salvamos los Datos del 'Root.ord' en la Registry?", ":)",
                                          kQuestionBox) != mb::kAnswerYes) {
                skip_delete = true;
            } else {
                if (!line2.empty()) {
                    std::string v = line2;
                    SCRAMBLE_TEXT(v);
                    REG_WRITE_TEXT(app, RegRoot::LocalMachine, kZozivKey, rsc_name, v);
                    program_root_set = true;
                } else {
                    REG_DELETE_VALUE(app, RegRoot::LocalMachine, kZozivKey, rsc_name);
                }
                if (!line1.empty()) {
                    std::string v = line1;
                    SCRAMBLE_TEXT(v);
                    REG_WRITE_TEXT(app, RegRoot::LocalMachine, kZozivKey, rsd_name, v);
                } else {
                    REG_DELETE_VALUE(app, RegRoot::LocalMachine, kZozivKey, rsd_name);
                }
                if (line1.empty() && line2.empty()) {
                    if (is_present(app, root_ord))
                        delete_root_ord(app, root_ord);
                    restarted = true;
                    continue;
                }
                // Only a program line was given: the shared root defaults to G: on the main
                // machine and to its share elsewhere.
                if (line1.empty())
                    g.GLOBAL_SHARED_ROOT = is_main_machine(app) ? "G:" : main_share(app);
            }
        }
        if (!skip_delete && file.remove)
            delete_root_ord(app, root_ord);
        break;
    }

    // B. Registry overrides.
    if (!program_root_set) {
        // A stored program root only sets the flag; its text is not kept.
        std::string v = REG_READ_TEXT(app, RegRoot::LocalMachine, kZozivKey, rsc_name);
        UNSCRAMBLE_TEXT(v);
        if (!v.empty())
            program_root_set = true;
    }
    if (g.GLOBAL_ROOT_ORD_SHARED.empty()) {
        // Read only when Root.ord gave no shared line. The raw value is kept so that local mode
        // can tell whether an override exists.
        raw_rsd = REG_READ_TEXT(app, RegRoot::LocalMachine, kZozivKey, rsd_name);
        std::string v = raw_rsd;
        UNSCRAMBLE_TEXT(v);
        if (!v.empty())
            g.GLOBAL_SHARED_ROOT = v;
    }

    // C. Local mode (a development machine whose operator said the tree is here).
    if (app.settings.shared_local) {
        // Unless Root.ord was accepted, local mode uses D:, except when the operator keeps a
        // registry override. No probe is made.
        if (!accepted) {
            if (!raw_rsd.empty()) {
                int a = window.message_box(
                    std::string("Hay OVERRIDER(s) de la Registry") + CR + "Lo(s) Utilizamos?", ":)",
                    kQuestionBox);
                if (a != mb::kAnswerYes)
                    g.GLOBAL_SHARED_ROOT = "D:";
            } else {
                g.GLOBAL_SHARED_ROOT = "D:";
            }
        }
        g.GLOBAL_SERVER_NAME = g.GLOBAL_MACHINE_NAME;
        return;
    }

    // D. Network mode.
    if (shared_line_in_use) {
        std::string target, failure;
        // When this machine is the server, it probes the drive itself, for example "G:\";
        // otherwise it probes the shared root followed by a backslash.
        if (vb::equals_nocase(g.GLOBAL_MACHINE_NAME, g.GLOBAL_SERVER_NAME)) {
            target = share_letter + ":\\";
            failure = target + CR + "NO Existe";
        } else {
            target = g.GLOBAL_SHARED_ROOT + "\\";
            failure = target + CR + "NO esta en la Red";
        }
        if (!probe(app, target)) {
            if (!dev) {
                arm_retry(app);
                return;
            }
            SHOW_FATAL_MESSAGE(app, failure, 3, 16);
        }
        reach += 5;
    }

    // The main machine counts as reached without a probe. A G:\Shared folder there sets the root
    // to G:.
    if (is_main_machine(app)) {
        ++reach;
        if (is_present(app, "G:\\Shared"))
            g.GLOBAL_SHARED_ROOT = "G:";
    } else if (probe(app, main_share(app) + "\\")) {
        ++reach;
        std::string check = program_root_set ? g.GLOBAL_SHARED_ROOT : main_share(app) + "\\Shared";
        // A root from Root.ord is never replaced here.
        if (is_present(app, check) && g.GLOBAL_ROOT_ORD_SHARED.empty())
            g.GLOBAL_SHARED_ROOT = main_share(app);
    }

    // Only without a stored program root: reach 0 means nothing answered, and reach 1 means only
    // the main machine did, so it becomes the server. A reach of 5 or 6 keeps the Root.ord share.
    if (!program_root_set) {
        if (reach == 0) {
            if (!dev) {
                arm_retry(app);
                return;
            }
            int a =
                window.message_box("'" + vb::upper(g.GLOBAL_MAIN_MACHINE) + "' NO Estan en la Red" +
                                       CR + CR + "Rodamos en Modo 'LOCAL'?",
                                   ":(", kErrorBox);
            if (a == mb::kAnswerYes) {
                g.GLOBAL_SHARED_ROOT = "D:";
                return;
            }
            // Reached only when the operator answers No to local mode.
            SHOW_FATAL_MESSAGE(app,
                               std::string("NO Hay Acceso a la Red!") + CR +
                                   "N\xC3O Ha Acesso a Rede!" + CR + "NO Network Access!",
                               5, 16);
        }
        if (reach == 1) {
            g.GLOBAL_SERVER_NAME = g.GLOBAL_MAIN_MACHINE;
            g.GLOBAL_SHARED_ROOT = is_main_machine(app) ? "G:" : main_share(app);
        }
    }

    // Covers the paths that leave the server unset, such as registry-only configurations.
    if (g.GLOBAL_SERVER_NAME.empty())
        g.GLOBAL_SERVER_NAME = g.GLOBAL_MAIN_MACHINE;
}

}  // namespace tktsrv
