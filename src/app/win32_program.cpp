// Windows: the program assembled from the Win32 adapters (the POSIX build has
// app/program.cpp in its place).
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "app/cli.h"
#include "app/program.h"
#include "app/run.h"
#include "app/status_server.h"
#include "core/status_mailbox.h"
#include "platform/error.h"
#include "platform/win32/dao_database.h"
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_instance.h"
#include "platform/win32/win32_network.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_registry.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_timers.h"
#include "platform/win32/win32_window.h"
#include "printer/sim/sim_printer.h"
#include "printer/win32/hasar_control.h"
#include "startup/startup.h"
#include "status/board.h"

namespace tktsrv {

std::string executable_folder() {
    return win32_executable_folder();
}

std::string computer_name() {
    return win32_computer_name();
}

namespace {

void refuse_posix_options(const ProgramOptions& o) {
    if (!o.drives.empty() || !o.unc_root.empty() || !o.registry_file.empty())
        throw std::invalid_argument(
            "--drive, --unc-root and --registry serve a POSIX machine; on Windows the program "
            "uses the drives, shares and registry of the system");
}

// The printers' backend the options ask for, "control" or "sim".
std::string printer_backend(const ProgramOptions& o) {
    std::string backend = o.printer_backend;
    if (backend.empty())
        backend = o.printer_sim.empty() ? "control" : "sim";
    if (backend == "sim" && o.printer_sim.empty())
        throw std::invalid_argument("--printer-backend sim needs --printer-sim DIR");
    if (backend == "control" && !o.printer_sim.empty())
        throw std::invalid_argument(
            "--printer-sim DIR goes with --printer-backend sim, not control");
    if (backend != "sim" && backend != "control")
        throw std::invalid_argument(
            "--printer-backend " + backend +
            " is not in the Windows build: the printers are driven "
            "through the vendor's control, or simulated with --printer-sim");
    return backend;
}

}  // namespace

struct Win32Platform::Parts {
    // First in, last out: COM stays available while the others are released.
    win32::ComApartment com;
    Win32Clock clock;
    Win32Files files;
    Win32Network network;
    Win32Registry registry;
    Win32Processes processes;
    std::unique_ptr<Win32Window> window;
    std::unique_ptr<Win32WindowTimers> timers;  // on the window, so released before it
    std::unique_ptr<Win32Instance> instance;
    std::unique_ptr<DatabaseEngine> database;
};

Win32Platform::Win32Platform(const ProgramOptions& o) : parts_(std::make_unique<Parts>()) {
    // Options that cannot work are refused before anything of the platform is made.
    refuse_posix_options(o);
    const std::string backend = printer_backend(o);
    std::string folder = o.program_dir.empty() ? executable_folder()
                                               : std::filesystem::absolute(o.program_dir).string();
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    if (!std::filesystem::is_directory(folder))
        throw std::invalid_argument("program folder " + folder + " is not a folder");

    Parts& p = *parts_;
    p.window = std::make_unique<Win32Window>("TKTSRV");
    Win32Window* window = p.window.get();
    p.timers = std::make_unique<Win32WindowTimers>(window->handle());
    p.instance = std::make_unique<Win32Instance>(
        instance_mutex_name(folder), "TKTSRV",
        [window](const std::string& title) { window->set_title(title); });

    platform_.clock = &p.clock;
    platform_.files = &p.files;
    platform_.window = p.window.get();
    platform_.timers = p.timers.get();
    platform_.network = &p.network;
    platform_.registry = &p.registry;
    platform_.processes = &p.processes;
    platform_.instance = p.instance.get();
    platform_.program_folder = folder;
    // The suite's own way of updating the companion on Windows.
    platform_.companion_update = Platform::CompanionUpdate::kAny;
    platform_.computer_name = o.machine_name.empty() ? computer_name() : o.machine_name;
    platform_.os_version = win32_os_version();
    platform_.regional = win32_regional();
    apply_regional_options(o, platform_.regional);

    // No Access engine found: the database stays empty and start-up shows
    // the message that says so.
    p.database = find_access_engine(com_object_factory(), platform_.os_version, p.files);
    platform_.database = p.database.get();

    // The vendor's control unless simulated printers are asked for; the
    // network driver (JSON over HTTP) is not in the Windows build.
    if (backend == "sim") {
        platform_.make_printer =
            make_sim_printer_factory(std::filesystem::absolute(o.printer_sim), p.clock);
    } else {
        platform_.make_printer = [](int) -> std::unique_ptr<PrinterControl> {
            return HasarControl::create();
        };
    }
}

Win32Platform::~Win32Platform() = default;

// The served simulated printer needs the HTTP library, which this build has
// not: the subcommand is not offered.
void add_printer_sim_command(CliContext&) {}

int run_program(const ProgramOptions& options) {
    Win32Platform win32(options);
    // The status page answers from its own threads, from the start on: people look
    // when start-up waits for the share or a printer.
    StatusMailbox status_mailbox;
    std::unique_ptr<StatusServer> status_page =
        start_status_page(options.status_listen, win32.platform(), status_mailbox);
    App app(win32.platform());
    SnapshotBoard status_board(app);
    app.wire_status(&status_board);
    // A windowed program may have no console: a debugger sees the text too.
    return run_sequence(app, options, {.start_failed = [](const std::string& text) {
                            ::OutputDebugStringA(text.c_str());
                        }});
}

}  // namespace tktsrv
