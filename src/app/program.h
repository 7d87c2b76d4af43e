// The program assembled on POSIX: the adapters an installation's options
// describe, the context object over them, start-up and the event loop.
// main() and the tests both come through here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/app.h"
#include "platform/posix/posix_files.h"

namespace tktsrv {

struct ProgramOptions {
    std::string program_dir;          // empty: the executable's folder
    std::string registry_file;        // empty: registry.reg in the program folder
    std::vector<std::string> drives;  // "X:=DIR", one per mapped drive
    std::string unc_root;             // where \\HOST\SHARE is mounted as HOST/SHARE
    std::string machine_name;         // empty: this computer's name
    std::string printer_backend;      // "sim" or "net"; empty: sim with printer_sim, else net
    std::string printer_sim;          // folder of the simulated printers
    std::string decimal_separator;    // empty: the locale's
    std::string short_date;           // empty: the default pattern
    bool no_settle = false;           // take command files as soon as listed (measuring)
    std::string status_listen;        // "[ADDRESS:]PORT" of the status page; empty: none
    // Installs a new companion from the updates folder (off: what the share
    // holds never runs here).
    bool allow_companion_update = false;
};

// "X:=DIR" entries into a drive map; std::invalid_argument says which is wrong.
PathMap parse_drive_map(const std::vector<std::string>& drives, const std::string& unc_root);
// The regional settings given on the command line, over the system's;
// std::invalid_argument when one cannot work.
void apply_regional_options(const ProgramOptions& options, Regional& regional);
// The folder of the running executable.
std::string executable_folder();
// This computer's name as the suite knows it: the host name up to its first dot.
std::string computer_name();

// Owns the POSIX adapters and the platform record that points at them.
class PosixPlatform {
public:
    // Raises std::invalid_argument for options that cannot work.
    explicit PosixPlatform(const ProgramOptions& options);
    ~PosixPlatform();
    PosixPlatform(const PosixPlatform&) = delete;
    PosixPlatform& operator=(const PosixPlatform&) = delete;

    Platform& platform() { return platform_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Platform platform_;
};

// Owns the Windows adapters (src/app/win32_program.cpp).
class Win32Platform {
public:
    // Raises std::invalid_argument for options that cannot work.
    explicit Win32Platform(const ProgramOptions& options);
    ~Win32Platform();
    Win32Platform(const Win32Platform&) = delete;
    Win32Platform& operator=(const Win32Platform&) = delete;

    Platform& platform() { return platform_; }

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    Platform platform_;
};

// The platform this build runs on.
#ifdef _WIN32
using NativePlatform = Win32Platform;
#else
using NativePlatform = PosixPlatform;
#endif

// The options as arguments that start the program the same way again (the
// companion restarts it with them); paths made absolute.
std::vector<std::string> program_arguments(const ProgramOptions& options);

// A word as a POSIX shell reads it back unchanged (quoted only when needed).
std::string shell_quote(const std::string& word);
// The command line that runs `program` with the options, ready to paste.
std::string demo_command_line(const std::string& program, const ProgramOptions& options);

// The program's proof of work for its companion: a small file in the program
// folder rewritten after completed ticks (at most every kLivenessStampMs),
// holding the process id and the count of ticks. `also` runs with each write
// (systemd's watchdog notice).
inline constexpr const char* kLivenessStampFile = "TKTSRV.alive";
inline constexpr std::int64_t kLivenessStampMs = 5000;
class LivenessStamp {
public:
    LivenessStamp(std::string native_path, Clock& clock, std::function<void()> also = {});
    void tick_completed();

private:
    std::string path_;
    Clock& clock_;
    std::function<void()> also_;
    std::uint64_t ticks_ = 0;
    std::int64_t last_ms_ = 0;
    bool written_ = false;
};

// Runs the whole program: STARTUP_MAIN, then the event loop until a stop
// file, a signal or a fatal condition. Returns the exit code.
int run_program(const ProgramOptions& options);

}  // namespace tktsrv
