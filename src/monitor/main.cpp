// TKTSRVMONITOR: the companion watchdog that keeps TKTSRV running.
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "platform/file_version.h"
#include "watchdog/monitor_logic.h"
#ifdef _WIN32
#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_processes.h"
#include "platform/win32/win32_system.h"
#include "platform/win32/win32_system_log.h"
#else
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/posix_system_log.h"
#endif

TKTSRV_EMBED_FILE_VERSION(TKTSRV_VERSION_TEXT);

namespace fs = std::filesystem;

// Builds the companion's options in three layers: the defaults are its own folder for both the
// program and TKTSRV. TKTSRVMONITOR.cfg beside it is applied over them, and the command line is
// applied last. It then resolves the program folder and hands everything to Monitor::run, whose
// result is the exit code.
int main(int argc, char** argv) {
    using namespace tktsrv;

    // The same error_code serves every filesystem call here, so none of them throws.
    std::error_code ec;
#ifdef _WIN32
    win32_attach_parent_console();
    const fs::path own_folder = win32_executable_folder();
    using ClockImpl = Win32Clock;
    using ProcessesImpl = Win32Processes;
    Win32Files files;
    Win32SystemLog system_log;
#else
    const fs::path own_folder = fs::read_symlink("/proc/self/exe", ec).parent_path();
    using ClockImpl = PosixClock;
    using ProcessesImpl = PosixProcesses;
    PosixFiles files{PathMap{}};
    PosixSystemLog system_log{"TKTSRVMONITOR"};
#endif

    // Settings: the file beside the companion first, the command line over it
    // (TKTSRV starts it with its program folder and its own options). TKTSRV
    // is the program beside the companion, as the companion is beside TKTSRV.
    MonitorOptions options;
    // Both folders start as the companion's own folder; the config file or --program-dir may move
    // program_dir only.
    options.program_dir = own_folder.string();
    options.tktsrv_dir = own_folder.string();
    std::string config_error;
    const fs::path config = own_folder / "TKTSRVMONITOR.cfg";
    if (fs::exists(config, ec)) {
        std::ifstream in(config, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        // The options built so far serve as defaults, so keys missing from the file keep them;
        // problems land in config_error without stopping the run.
        options = parse_monitor_config(text.str(), options, config_error);
        if (!config_error.empty())
            config_error = config.string() + ", " + config_error;
    }

    CLI::App cli{
        "TKTSRVMONITOR " TKTSRV_VERSION_TEXT
        ": keeps TKTSRV running.\n"
        "Starts TKTSRV (the program beside it) whenever it does not run, unless TKTSRV.stp\n"
        "or TKTSRVS.stp is in the program folder (its own folder, or --program-dir), and\n"
        "starts it again when its ticks have stopped (TKTSRV.alive unchanged for\n"
        "--stall-seconds). Ends by itself when TKTSRVMONITOR.stp appears there. Traces to\n"
        "TKTSRVMONITOR.deb when that file is there; faults go to the system log.\n"
        "Settings may also come from TKTSRVMONITOR.cfg beside it (program-dir=, interval=,\n"
        "stall=, arg=)."};
    // 0 and -1 mark an option that was not given: the ranges below reject both, so any value the
    // parser accepts overrides the config.
    std::string program_dir;
    int interval = 0;
    int stall = -1;
    std::vector<std::string> tktsrv_args;
    cli.add_option("--program-dir", program_dir, "folder of TKTSRV and of the stop files");
    cli.add_option("--interval", interval, "seconds between two looks for TKTSRV (default 10)")
        ->check(CLI::Range(1, 24 * 3600));
    cli.add_option("--stall-seconds", stall,
                   "seconds without a completed tick of TKTSRV before it is started again\n"
                   "(default 120; 0: never)")
        ->check(CLI::Range(0, 24 * 3600));
    // A positional option: the words after -- are passed on to TKTSRV.
    cli.add_option("tktsrv-args", tktsrv_args, "arguments given to TKTSRV, after --");
    cli.set_version_flag("--version", TKTSRV_VERSION_TEXT);
    cli.footer(
        "To stop both programs for maintenance: create TKTSRV.stp in the program folder\n"
        "(TKTSRV ends and is not restarted), then TKTSRVMONITOR.stp. Remove both to resume.");
    // Returns from main on a parse error, --help or --version, before anything is started.
    CLI11_PARSE(cli, argc, argv);

    if (!program_dir.empty())
        options.program_dir = program_dir;
    if (interval > 0)
        options.check_seconds = interval;
    if (stall >= 0)
        options.stall_seconds = stall;
    // Arguments from the command line replace those of the config file entirely; they are not
    // appended to them.
    if (!tktsrv_args.empty())
        options.tktsrv_args = tktsrv_args;
    // The folder is made absolute and canonical so that Monitor gets one fixed path; a missing
    // folder ends with exit code 2 before any monitoring begins.
    fs::path dir = fs::weakly_canonical(fs::absolute(options.program_dir, ec), ec);
    if (ec || !fs::is_directory(dir, ec)) {
        std::cerr << "TKTSRVMONITOR: no such folder: " << options.program_dir << "\n";
        return 2;
    }
    options.program_dir = dir.string();

    ClockImpl clock;
    ProcessesImpl processes;
    // Monitor keeps the clock, files, processes and system log that live in main, so they must
    // stay in scope until run returns.
    Monitor monitor(clock, files, processes, options, TKTSRV_VERSION_TEXT, &system_log);
    // A config problem is reported only once Monitor exists, so that note can record it; the run
    // goes on with the options that were parsed.
    if (!config_error.empty()) {
        std::cerr << "TKTSRVMONITOR: " << config_error << "\n";
        monitor.note("CFG: " + config_error);
    }
    return monitor.run();
}
