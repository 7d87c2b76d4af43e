/*
 * Assembles the program on POSIX from its options and runs it. PosixPlatform builds the concrete
 * adapters into a heap-held Parts, so their addresses never move, and points the Platform record's
 * fields at them. These cover the clock, the mapped files, the network with its ping check, the
 * registry file, the instance lock, the libmdb database and the printer factory. run_program makes
 * that platform and ties a liveness stamp and service notices to completed ticks. It starts the
 * status page, then builds the App and hands it to run_sequence. program_arguments turns the
 * options back into arguments for the companion and the demo command line.
 */
#include "app/program.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/http_module.h"
#include "app/run.h"
#include "app/status_server.h"
#include "core/fault_log.h"
#include "core/status_mailbox.h"
#include "platform/error.h"
#include "platform/posix/file_registry.h"
#include "platform/posix/headless_window.h"
#include "platform/posix/icmp_ping.h"
#include "platform/posix/mdb_database.h"
#include "platform/posix/posix_clock.h"
#include "platform/posix/posix_instance.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/posix_system_log.h"
#include "platform/posix/service_notify.h"
#include "platform/posix/smb_time.h"
#include "printer/sim/sim_printer.h"
#include "startup/startup.h"
#include "status/board.h"

namespace fs = std::filesystem;

namespace tktsrv {

// Each entry must be a letter, a colon, '=' and a folder: "g:=/mnt/suite/" gives drives['G'] =
// "/mnt/suite". The folder is made absolute against the current directory, and a later entry for
// the same letter replaces an earlier one.
PathMap parse_drive_map(const std::vector<std::string>& drives, const std::string& unc_root) {
    PathMap map;
    for (const auto& d : drives) {
        auto eq = d.find('=');
        // `d.size() < 4` rejects an empty folder such as "G:=".
        if (eq != 2 || d[1] != ':' || !std::isalpha(static_cast<unsigned char>(d[0])) ||
            d.size() < 4) {
            throw std::invalid_argument("--drive " + d +
                                        ": expected a drive letter and a folder, as G:=/mnt/suite");
        }
        char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(d[0])));
        map.drives[letter] = fs::absolute(d.substr(3)).lexically_normal().string();
        // lexically_normal keeps a trailing separator, so it is stripped here; `size() > 1` keeps
        // the root "/" intact.
        while (map.drives[letter].size() > 1 && map.drives[letter].back() == '/')
            map.drives[letter].pop_back();
    }
    if (!unc_root.empty())
        map.unc_root = fs::absolute(unc_root).lexically_normal().string();
    while (map.unc_root.size() > 1 && map.unc_root.back() == '/') map.unc_root.pop_back();
    return map;
}

std::string executable_folder() {
    std::error_code ec;
    // When the link cannot be read, the current directory stands in for the executable's folder.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path().string();
    return exe.parent_path().string();
}

std::string computer_name() {
    char buf[256] = {};
    // Passing one byte less than the zeroed buffer keeps a terminating zero even when the name is
    // truncated; on failure the name is empty.
    if (::gethostname(buf, sizeof buf - 1) != 0)
        return {};
    std::string name = buf;
    // e.g. "till1.shop.lan" gives "till1"; a name with no dot is kept whole.
    return name.substr(0, name.find('.'));
}

std::vector<std::string> program_arguments(const ProgramOptions& o) {
    std::vector<std::string> args;
    // An empty value adds nothing, so unset options never appear; flags are pushed without a
    // value.
    auto add = [&args](const char* name, const std::string& value) {
        if (value.empty())
            return;
        args.push_back(name);
        args.push_back(value);
    };
    auto path = [](const std::string& p) {
        return p.empty() ? p : fs::absolute(p).lexically_normal().string();
    };
    add("--program-dir", path(o.program_dir));
    add("--registry", path(o.registry_file));
    for (const auto& d : o.drives) {
        auto eq = d.find('=');
        // Only the folder after '=' is made absolute: "G:=suite" run from /home/u gives
        // "G:=/home/u/suite". An entry without '=' passes unchanged, so parse_drive_map reports it
        // on the restart too.
        add("--drive", eq == std::string::npos ? d : d.substr(0, eq + 1) + path(d.substr(eq + 1)));
    }
    add("--unc-root", path(o.unc_root));
    add("--machine-name", o.machine_name);
    add("--printer-backend", o.printer_backend);
    add("--printer-sim", path(o.printer_sim));
    add("--decimal-separator", o.decimal_separator);
    add("--short-date", o.short_date);
    if (o.no_settle)
        args.push_back("--no-settle");
    add("--status-listen", o.status_listen);
    if (o.allow_companion_update)
        args.push_back("--allow-companion-update");
    return args;
}

std::string shell_quote(const std::string& word) {
    // A non-empty word made only of these characters needs no quotes; an empty word becomes ''.
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789@%+=:,./_-") == std::string::npos)
        return word;
    std::string out = "'";
    for (char c : word) {
        // A single quote closes the quoting, adds an escaped quote and reopens it: "it's" becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string demo_command_line(const std::string& program, const ProgramOptions& o) {
    std::string line = shell_quote(program);
    for (const auto& arg : program_arguments(o)) line += " " + shell_quote(arg);
    return line;
}

PingResult checked_ping(FaultLog& faults, const std::string& address) {
    PingResult result = icmp_ping(address);
    if (result.no_socket) {
        // The machine cannot ping at all; the printer's own status query,
        // made when connecting, tells whether it answers.
        faults.fault("icmp", "cannot check the printers with ping: " + result.reason +
                                 "; connecting without that check");
        // Counted as answering so that connecting goes ahead, and the printer's status query
        // decides.
        result.ok = true;
        return result;
    }
    // Faults are keyed per address, so each printer's ping state is reported apart from the others
    // and from the socket's.
    faults.recovery("icmp", "printers can be checked with ping again");
    if (result.ok)
        faults.recovery("ping " + address, "printer at " + address + " answers ping again");
    else
        faults.fault(
            "ping " + address,
            "printer at " + address + " not connected: no answer to ping (" + result.reason + ")");
    return result;
}

// Member order matters: `faults` is built after `system_log`, which it points to, and `network`'s
// check uses `faults`. Members are destroyed in reverse, so the network goes before the log it
// reports to.
struct PosixPlatform::Parts {
    PosixClock clock;
    std::unique_ptr<PosixFiles> files;
    HeadlessWindow window;
    PosixSystemLog system_log{"TKTSRV"};
    FaultLog faults{&system_log};
    PosixNetwork network{
        [this](const std::string& address) { return checked_ping(faults, address); }};
    PosixProcesses processes;
    std::unique_ptr<FileRegistry> registry;
    std::unique_ptr<PosixInstance> instance;
    std::unique_ptr<MdbDatabaseEngine> database;
};

// Throws invalid_argument for a bad folder, drive map or printer backend; a missing HTTP module
// surfaces as runtime_error from load_net_printer_factory.
PosixPlatform::PosixPlatform(const ProgramOptions& o) : parts_(std::make_unique<Parts>()) {
    std::string folder = o.program_dir.empty()
                             ? executable_folder()
                             : fs::absolute(o.program_dir).lexically_normal().string();
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (!fs::is_directory(folder))
        throw std::invalid_argument("program folder " + folder + " is not a folder");

    parts_->files = std::make_unique<PosixFiles>(parse_drive_map(o.drives, o.unc_root));
    parts_->registry = std::make_unique<FileRegistry>(
        o.registry_file.empty() ? folder + "/registry.reg"
                                : fs::absolute(o.registry_file).lexically_normal().string());
    parts_->instance = std::make_unique<PosixInstance>(folder + "/TKTSRV.lock");

    platform_.clock = &parts_->clock;
    platform_.files = parts_->files.get();
    platform_.window = &parts_->window;
    platform_.network = &parts_->network;
    platform_.registry = parts_->registry.get();
    platform_.processes = &parts_->processes;
    platform_.instance = parts_->instance.get();
    platform_.program_folder = folder;
    platform_.executable_folder = executable_folder();
    // The companion watches this folder and restarts us with our own options.
    platform_.companion_args = {"--program-dir", folder, "--"};
    for (auto& a : program_arguments(o)) platform_.companion_args.push_back(std::move(a));
    platform_.faults = &parts_->faults;
    // What the share holds would run as our user: only when asked for, and
    // then only a file the administrator or our user made.
    platform_.companion_update = o.allow_companion_update ? Platform::CompanionUpdate::kTrusted
                                                          : Platform::CompanionUpdate::kOff;
    platform_.computer_name = o.machine_name.empty() ? computer_name() : o.machine_name;
    platform_.os_version = OsVersion{};  // not Windows
    // The suite's Access files are read with libmdb; paths reach it in the
    // core's form and are mapped like every other file.
    PosixFiles* files = parts_->files.get();
    parts_->database = std::make_unique<MdbDatabaseEngine>(
        [files](const std::string& path) { return files->native(path); });
    platform_.database = parts_->database.get();

    platform_.regional = regional_from_process_locale();
    // The process locale gives the base; options on the command line then override it.
    apply_regional_options(o, platform_.regional);

    // The network printers unless the simulated ones are asked for.
    std::string backend = o.printer_backend;
    // With no backend named, a simulator folder picks "sim" and its absence picks "net"; naming
    // "net" together with a simulator folder is rejected below.
    if (backend.empty())
        backend = o.printer_sim.empty() ? "net" : "sim";
    if (backend == "sim") {
        if (o.printer_sim.empty())
            throw std::invalid_argument("--printer-backend sim needs --printer-sim DIR");
        platform_.make_printer =
            make_sim_printer_factory(fs::absolute(o.printer_sim), parts_->clock);
    } else if (backend == "net") {
        if (!o.printer_sim.empty())
            throw std::invalid_argument(
                "--printer-sim DIR goes with --printer-backend sim, not net");
        platform_.make_printer = load_net_printer_factory();
    } else {
        throw std::invalid_argument("--printer-backend " + backend + ": expected sim or net");
    }
}

PosixPlatform::~PosixPlatform() = default;

LivenessStamp::LivenessStamp(std::string path, Clock& clock, std::function<void()> also)
    : path_(std::move(path)), clock_(clock), also_(std::move(also)) {
    std::error_code ec;
    fs::remove(path_, ec);  // a stamp of an earlier run says nothing of this one
}

namespace {
// Closes a stdio stream on a path that leaves without closing it.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

// The first call always writes; after that, writes are at most once per kLivenessStampMs on the
// monotonic clock. For example, calls at 0, 3000 and 5000 ms write at 0 and 5000, while `ticks_`
// counts all three calls.
void LivenessStamp::tick_completed() {
    ++ticks_;
    const std::int64_t now = clock_.monotonic_ms();
    if (written_ && now - last_ms_ < kLivenessStampMs)
        return;
    written_ = true;
    last_ms_ = now;
    // Through a temporary file and a rename: the companion never reads half a stamp.
    const std::string temp = path_ + ".tmp";
    if (std::unique_ptr<std::FILE, FileCloser> f{std::fopen(temp.c_str(), "w")}) {
        std::fprintf(f.get(), "%ld %llu\n", static_cast<long>(::getpid()),
                     static_cast<unsigned long long>(ticks_));
        // release() hands the stream to fclose so the closer does not close it again. The rename
        // happens only after a clean close, and a failed rename leaves the old stamp and the
        // temporary file in place.
        bool ok = std::fclose(f.release()) == 0;
        std::error_code ec;
        if (ok)
            fs::rename(temp, path_, ec);
    }
    // Runs whenever a write falls due, even when the file could not be opened.
    if (also_)
        also_();
}

int run_program(const ProgramOptions& options) {
    std::optional<PosixPlatform> made;
    try {
        // A runtime_error from construction is reported here with exit code 1; invalid_argument
        // for bad options passes to the caller.
        made.emplace(options);
    } catch (const std::runtime_error& e) {
        // An installation fault (a part of the program missing), not bad options.
        std::fprintf(stderr, "TKTSRV: start-up failed: %s\n", e.what());
        return 1;
    }
    PosixPlatform& posix = *made;
    ServiceNotifier service = ServiceNotifier::from_environment();
    LivenessStamp stamp(posix.platform().program_folder + "/" + kLivenessStampFile,
                        *posix.platform().clock, [&service] { service.notify("WATCHDOG=1"); });
    // The lambdas capture locals by reference; they stay valid because run_sequence returns before
    // these objects are destroyed.
    posix.platform().tick_completed = [&stamp] { stamp.tick_completed(); };
    // The status page answers from its own threads, from the start on: people look
    // when start-up waits for the share or a printer.
    StatusMailbox status_mailbox;
    // Started before the App is built, so it answers while start-up waits.
    std::unique_ptr<StatusServer> status_page =
        start_status_page(options.status_listen, posix.platform(), status_mailbox);
    App app(posix.platform());
    SnapshotBoard status_board(app);
    app.wire_status(&status_board);
    return run_sequence(app, options,
                        {.ready = [&service] { service.notify("READY=1"); },
                         .stopping = [&service] { service.notify("STOPPING=1"); }});
}

}  // namespace tktsrv
