// `TKTSRV status`: what the program's last status snapshot says, for a person
// or (with --json) for another tool.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/cli.h"
#include "platform/processes.h"
#include "status/health.h"
#include "status/snapshot_format.h"
#include "status/terminal_view.h"

#ifdef _WIN32
#include <io.h>

#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_processes.h"
#else
#include <unistd.h>

#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_processes.h"
#endif

namespace fs = std::filesystem;

namespace tktsrv {
namespace {

// Decides whether the text view gets colour: only when stdout is a terminal, so output piped to a
// file or another tool carries no escape sequences.
bool stdout_is_terminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdout)) != 0;
#else
    return ::isatty(STDOUT_FILENO) != 0;
#endif
}

// The file's bytes; false with the reason when it cannot be read.
constexpr std::uintmax_t kMaxStatusBytes = 16 * 1024 * 1024;
// The folder check comes first, so a directory gets its own reason. A size that cannot be read
// leaves ec set and skips the 16 MiB cap, so the file is still tried. in.bad() catches a read that
// fails part-way, and bytes is assigned only on success.
bool read_file(const fs::path& path, std::string& bytes, std::string& why) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        why = "it is a folder";
        return false;
    }
    auto size = fs::file_size(path, ec);
    if (!ec && size > kMaxStatusBytes) {
        why = "it is too large (" + std::to_string(size) + " bytes) for a status file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        why = "it cannot be opened";
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) {
        why = "it cannot be read";
        return false;
    }
    bytes = s.str();
    return true;
}

}  // namespace

// The callback only stores the work in ctx.action, and the action's return value is the exit
// status of the command.
void add_status_command(CliContext& ctx) {
    // Shared, so the flag binding outlives this function and both the callback and the action see
    // the value that parsing wrote.
    auto json_out = std::make_shared<bool>(false);
    auto* sub = ctx.cli.add_subcommand(
        "status",
        "Shows what the program's last status snapshot (TKTSRV.status.json in the program folder)\n"
        "says: problems first, then the shared folder, the printers, the files waiting and done.\n"
        "Exit status: 0 all well; 1 something needs attention (a printer not connected, a Z\n"
        "closure due, a file failed in the last hour, the shared folder unreachable); 2 the\n"
        "program is not running (as for a usage error); 3 the status file cannot be read.");
    sub->add_flag("--json", *json_out, "Prints the status file as it is, for other tools");
    sub->callback([&ctx, json_out] {
        ctx.action = [&ctx, json_out] {
            namespace sv = status_view;
            // Only the folder, the process table and the clock: the rest of the
            // platform (printers, databases, the window) has no part in a look
            // at the status, and must not stop one when it cannot be made.
#ifdef _WIN32
            Win32Processes processes;
            Win32Clock clock;
#else
            PosixProcesses processes;
            PosixClock clock;
#endif
            // With no program folder given, the executable's folder is used. A given one is made
            // absolute before use, so the messages below show the full path.
            const fs::path folder = ctx.options.program_dir.empty()
                                        ? fs::path(executable_folder())
                                        : fs::absolute(ctx.options.program_dir);
            std::error_code ec;
            if (!fs::is_directory(folder, ec))
                throw std::invalid_argument("program folder " + folder.string() +
                                            " is not a folder");
            const fs::path path = folder / kStatusFileName;
            // A missing status file returns kNotRunning. A file that exists but cannot be read or
            // is not a valid snapshot returns kUnreadable instead.
            if (!fs::exists(path, ec)) {
                std::fprintf(stderr,
                             "TKTSRV is not running: there is no %s (the program writes it while "
                             "it runs)\n",
                             path.string().c_str());
                return sv::kNotRunning;
            }
            std::string bytes, why;
            if (!read_file(path, bytes, why)) {
                std::fprintf(stderr, "TKTSRV status: %s cannot be read: %s\n",
                             path.string().c_str(), why.c_str());
                return sv::kUnreadable;
            }
            sv::Parsed parsed = sv::parse(bytes);
            if (!parsed.snapshot) {
                std::fprintf(stderr, "TKTSRV status: %s cannot be used: %s\n",
                             path.string().c_str(), parsed.error.c_str());
                return sv::kUnreadable;
            }
            const nlohmann::json& snapshot = *parsed.snapshot;
            // The process table can be asked only when the snapshot holds a pid. Without one,
            // alive stays unknown and liveness relies on the snapshot's own running field.
            std::optional<bool> alive;
            if (auto pid = sv::snapshot_pid(snapshot))
                alive = sv::is_running_tktsrv(processes, *pid);
            const sv::Liveness live = sv::liveness(snapshot, alive);
            const DateTime now = clock.local_now();
            // The exit status is worked out before either output, so --json returns the same exit
            // status as the text view.
            const int code = sv::exit_status(live, sv::problems(snapshot, now));
            if (*json_out) {
                std::fwrite(bytes.data(), 1, bytes.size(), stdout);
                // The file goes out byte for byte, and a newline is added only when it does not
                // already end with one, so the output always ends in a line break.
                if (!bytes.empty() && bytes.back() != '\n')
                    std::fputc('\n', stdout);
            } else {
                std::string table = sv::render_text(snapshot, live, now, stdout_is_terminal());
                std::fwrite(table.data(), 1, table.size(), stdout);
            }
            std::fflush(stdout);
            return code;
        };
    });
}

}  // namespace tktsrv
