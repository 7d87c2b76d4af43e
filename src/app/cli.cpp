/*
 * Builds TKTSRV's command line on CLI11 and runs what the user picked. run_command_line makes the
 * parser and adds the installation options, all writing into one ProgramOptions. Each entry of
 * kSubcommands, then each of the caller's extras, registers itself through a CliContext. A
 * subcommand's callback only stores a closure in the shared action; once parsing succeeds that
 * closure runs, or run_program when none was stored. Help and version end with 0, usage errors
 * with 2, and other exceptions with 1, each message printed rather than thrown. The scramble and
 * unscramble subcommands and the regional overrides live here too.
 */
#include "app/cli.h"

#include <cstdio>
#include <iostream>

#include "app/status_server.h"
#include "platform/cp1252.h"
#include "platform/vbtext.h"
#include "startup/scramble.h"

namespace tktsrv {
namespace {


// Every subcommand, one line each.
constexpr AddSubcommand kSubcommands[] = {
    add_scramble_commands,
    add_explain_command,
    add_verify_z_command,
    add_printer_sim_command,
    add_status_command,
};

// The footer of --help: how paths reach this machine, then the subcommands
// this build offers.
#ifdef _WIN32
constexpr const char* kFooterPaths = R"(
The program's paths are this machine's own drives and shares (G:\Shared\Files\IFH,
\\MONITOR\G\Shared). It runs hidden; its window shows only for operator messages.
)";
#else
// Comes first in the main --help footer. Its example traces one path: with --unc-root /mnt/unc,
// \\MONITOR\G\Shared is found at /mnt/unc/MONITOR/G/Shared.
constexpr const char* kFooterPaths = R"(
Paths inside the program keep their Windows form (G:\Shared\Files\IFH,
\\MONITOR\G\Shared); --drive and --unc-root say where they live on this machine.

Example: a Linux box named CAJA1 beside the printer, in a suite whose shared
tree is on drive G: of the Windows machine MONITOR, shared there as G:

  mkdir -p /mnt/unc/MONITOR/G
  mount -t cifs //MONITOR/G /mnt/unc/MONITOR/G -o username=tktsrv
  TKTSRV --program-dir /opt/tktsrv --registry /etc/tktsrv/registry.reg \
         --unc-root /mnt/unc --drive G:=/mnt/unc/MONITOR/G --machine-name CAJA1

With MainMachine.ord in /opt/tktsrv naming MONITOR, the program reaches
\\MONITOR\G\Shared at /mnt/unc/MONITOR/G/Shared; the drive G: is what a Root.ord
whose first line is G: points at.
)";
#endif

// Has no final newline, so kFooterPosixCommands can continue this list. kFooterExit's leading
// blank line then separates the sections on either build.
constexpr const char* kFooterCommands = R"(
Installation values:
  TKTSRV scramble TEXT      prints TEXT scrambled, for Root.ord, MainMachine.ord
                            and the registry values
  TKTSRV unscramble VALUE   prints the plain text of a scrambled VALUE

For suite developers and operators:
  TKTSRV explain FILE       shows a command file line by line: the position
                            counter, what the line means and the printer call
                            it would make; touches no printer and no folder
  TKTSRV verify-z PRINTER   loads the configuration, connects that printer
                            and tells whether a Z closure is due
  TKTSRV status [--json]    what the running program is doing, from the status
                            file it keeps in its folder: problems first, then
                            printers and files; exit 0 all well, 1 needs
                            attention, 2 not running)";

#ifdef _WIN32
// Empty, so a Windows build's help lists neither demo nor printer-sim.
constexpr const char* kFooterPosixCommands = "";
#else
constexpr const char* kFooterPosixCommands = R"(
  TKTSRV demo [DIR]         makes a demo site (default ./demo-site) and runs the
                            program on it with the simulated printer

Printers:
  TKTSRV printer-sim --listen ADDRESS:PORT DIR
                            serves simulated printer 1 of the folder DIR over HTTP,
                            as a network printer answers (faults.json in DIR also
                            takes HTTP-level faults))";
#endif

// Comes last in the footer on both builds.
constexpr const char* kFooterExit = R"(

Exit status: 0 done; 2 a usage error (an unknown option, a missing or wrong
value, options that cannot go together); other values as each subcommand says.
)";

// Given only to subcommands that set no footer of their own; see the loop in run_command_line.
constexpr const char* kSubcommandFooter =
    "Installation options (--program-dir and the others, see TKTSRV --help) go before\n"
    "the subcommand's name. Exit status 2: a usage error.";

#ifdef _WIN32
// Example paths quoted in the help of --program-dir and --printer-sim.
constexpr const char* kExampleProgramDir = "C:\\Zoziv\\TKTSRV";
constexpr const char* kExampleSimDir = "C:\\Zoziv\\printer-sim";
#else
constexpr const char* kExampleProgramDir = "/opt/tktsrv";
constexpr const char* kExampleSimDir = "/var/lib/tktsrv/printer-sim";
#endif

// A closed set of values whose help shows them once, in the type name.
CLI::Validator choices(std::vector<std::string> values) {
    // The description is cleared because IsMember would otherwise print the values again beside a
    // type_name that already lists them, as "sim|net" does.
    CLI::Validator v = CLI::IsMember(std::move(values));
    v.description("");
    return v;
}

// Every option writes straight into o. The registry file, the drives, the UNC root and the
// companion flag exist only on POSIX; the rest exist on both.
void add_installation_options(CLI::App& cli, ProgramOptions& o) {
    cli.add_option(
           "--program-dir", o.program_dir,
           "Folder that stands for the executable's folder: Root.ord, MainMachine.ord, TKTSRV.deb\n"
           "and the stop files are looked for here (e.g. --program-dir " +
               std::string(kExampleProgramDir) + ")")
        ->type_name("DIR");
#ifndef _WIN32
    // Windows has a registry, drives and shares of its own.
    cli.add_option(
           "--registry", o.registry_file,
           "REGEDIT4 text file that holds HKEY_LOCAL_MACHINE (default: registry.reg in the\n"
           "program folder; e.g. --registry /etc/tktsrv/registry.reg)")
        ->type_name("FILE");
    // Repeatable: each X:=DIR value is appended to o.drives, the same form demo_options builds as
    // "G:=<site>/G".
    cli.add_option("--drive", o.drives,
                   "Maps a drive letter to a folder; repeat for each drive\n"
                   "(e.g. --drive G:=/mnt/monitor-g)")
        ->type_name("X:=DIR");
    cli.add_option("--unc-root", o.unc_root,
                   "Folder under which \\\\HOST\\SHARE is found as HOST/SHARE\n"
                   "(e.g. --unc-root /mnt/unc for \\\\MONITOR\\G at /mnt/unc/MONITOR/G)")
        ->type_name("DIR");
    cli.add_flag("--allow-companion-update", o.allow_companion_update,
                 "Installs a new TKTSRVMONITOR put into G:\\QUARRY\\_Programa\\_Updates\\ (off:\n"
                 "the file would run as this program's user); only a regular file owned by root\n"
                 "or this program's user and writable by no one else is taken");
#endif
    cli.add_option("--machine-name", o.machine_name,
                   "This computer's name in the suite, in place of the host name (e.g. "
                   "--machine-name CAJA1)")
        ->type_name("NAME");
#ifdef _WIN32
    cli.add_option("--printer-backend", o.printer_backend,
                   "How the fiscal printers are driven: control (the vendor's printer control,\n"
                   "the default) or sim (simulated printers, needs --printer-sim)")
        ->type_name("control|sim")
        ->check(choices({"control", "sim"}));
#else
    cli.add_option("--printer-backend", o.printer_backend,
                   "How the fiscal printers are driven: net (JSON over HTTP to the printers\n"
                   "on the network, the default) or sim (simulated printers, needs --printer-sim)")
        ->type_name("sim|net")
        ->check(choices({"sim", "net"}));
#endif
    cli.add_option("--printer-sim", o.printer_sim,
                   "Folder of the simulated fiscal printers, used in place of real ones;\n"
                   "implies --printer-backend sim (e.g. --printer-sim " +
                       std::string(kExampleSimDir) + ")")
        ->type_name("DIR");
    // CLI11 takes any string here; apply_regional_options rejects values longer than one
    // character.
    cli.add_option("--decimal-separator", o.decimal_separator,
                   "Decimal separator of numbers in command files, in place of the locale's\n"
                   "(e.g. --decimal-separator , as Argentine Windows machines write them)")
        ->type_name("C");
    cli.add_option(
           "--short-date", o.short_date,
           "Short date pattern, in place of the default dd/MM/yyyy (e.g. --short-date dd/MM/yy)")
        ->type_name("PATTERN");
    // A CLI11 validator returns an empty string when the value is good and the reason otherwise.
    cli.add_option("--status-listen", o.status_listen,
                   "Serves a read-only status page while the program runs: / for a browser,\n"
                   "/status.json for tools; on 127.0.0.1 when only the port is given\n"
                   "(e.g. --status-listen 8080, or --status-listen 0.0.0.0:8080 for the network)")
        ->type_name("[ADDRESS:]PORT")
        ->check([](const std::string& value) {
            try {
                // Called only to validate, so its result is discarded.
                parse_listen_address(value);
            } catch (const std::invalid_argument& e) {
                // CLI11 names the option itself.
                std::string why = e.what();
                const std::string prefix = "--status-listen ";
                // For example, a message "--status-listen bad port" comes back as "bad port",
                // because the 16-character prefix is stripped only when the text starts with it.
                return why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why;
            }
            return std::string();
        });
}

}  // namespace

// The bytes must survive a round trip. After from_utf8 with kRoundTrip, to_utf8 must rebuild
// exactly the typed text, or false is returned and out holds a lossy conversion.
bool utf8_to_cp1252(const std::string& text, std::string& out) {
    // Scrambled values are stored text: the conversion must come back exactly.
    if (!cp1252::utf8_to_utf16(text)) {
        // Text that does not convert to UTF-16 is taken as Windows-1252 bytes already and copied
        // unchanged.
        out = text;
        return true;
    }
    out = cp1252::from_utf8(text, cp1252::Undefined::kRoundTrip);
    return cp1252::to_utf8(out, cp1252::Undefined::kRoundTrip) == text;
}

void add_scramble_commands(CliContext& ctx) {
    // One string, held by a shared_ptr because the callbacks and actions outlive this function,
    // serves as both TEXT and VALUE. require_subcommand(0, 1) lets at most one of the two fill it.
    auto text = std::make_shared<std::string>();
    auto* scramble = ctx.cli.add_subcommand(
        "scramble", "Prints TEXT scrambled, as Root.ord, MainMachine.ord and the registry keep it");
    scramble->add_option("TEXT", *text, "Plain text, e.g. \\\\MONITOR\\G")->required();
    // The callback runs during parsing and only stores the action; nothing is scrambled until
    // run_command_line calls it.
    scramble->callback([&ctx, text] {
        ctx.action = [text] {
            std::string bytes;
            if (!utf8_to_cp1252(*text, bytes)) {
                std::fprintf(stderr,
                             "TKTSRV: the text has characters that Windows-1252 cannot hold\n");
                // The same status as kUsageError.
                return 2;
            }
            // Scrambles the Windows-1252 bytes in place, not the UTF-8 the user typed.
            SCRAMBLE_TEXT(bytes);
            std::printf("%s\n", bytes.c_str());
            return 0;
        };
    });
    auto* unscramble =
        ctx.cli.add_subcommand("unscramble", "Prints the plain text of a scrambled VALUE");
    unscramble->add_option("VALUE", *text, "Scrambled value, e.g. 3,69,...")->required();
    unscramble->callback([&ctx, text] {
        ctx.action = [text] {
            std::string plain = *text;
            // Unscrambles in place. The kReplace conversion below prints bytes with no UTF-8 form
            // as replacement characters, so this command always exits 0.
            UNSCRAMBLE_TEXT(plain);
            std::printf("%s\n", cp1252::to_utf8(plain, cp1252::Undefined::kReplace).c_str());
            return 0;
        };
    });
}

// Empty options leave regional untouched. The separator must be exactly one byte, so a multibyte
// UTF-8 character is rejected too. The thousands separator is set opposite: "," gives "."
// (1.234,5) and any other character gives "," (1,234.5).
void apply_regional_options(const ProgramOptions& o, Regional& regional) {
    if (!o.decimal_separator.empty()) {
        if (o.decimal_separator.size() != 1)
            throw std::invalid_argument("--decimal-separator takes one character, as , or .");
        regional.decimal_separator = o.decimal_separator[0];
        regional.thousands_separator = o.decimal_separator[0] == ',' ? '.' : ',';
    }
    if (!o.short_date.empty()) regional.short_date = o.short_date;
}

int run_command_line(int argc, char** argv, const std::vector<AddSubcommand>& extra) {
    CLI::App cli{
        "TKTSRV: fiscal-printer manager of the venue suite. With no subcommand it runs:\n"
        "it finds the shared folder, loads the configuration, connects the fiscal printers\n"
        "and prints the command files dropped in \\Shared\\Files\\IFH.",
        "TKTSRV"};
    // options and action are locals that ctx refers to. They must stay alive until the action has
    // run, since callbacks fill them during parse.
    ProgramOptions options;
    std::function<int()> action;
    add_installation_options(cli, options);
    cli.set_version_flag("--version", TKTSRV_VERSION_TEXT);
    // For measuring only: how long the settle rule adds to a ticket's wait.
    cli.add_flag("--no-settle", options.no_settle,
                 "Measuring switch: take each command file as soon as the folder lists it,\n"
                 "without making sure its writer is done (a file still being written is then\n"
                 "read half-way); for comparing pickup times, never for a venue");
    CliContext ctx{cli, options, action};
    // Core subcommands register first, then extras such as demo; all share the same ctx.
    for (auto add : kSubcommands) add(ctx);
    for (auto add : extra) add(ctx);
    // Zero or one subcommand: with none, action stays empty and run_program runs.
    cli.require_subcommand(0, 1);
    for (auto* sub : cli.get_subcommands({})) {
        // With fallthrough, an option the subcommand does not know is matched against the parent's
        // options instead of failing.
        sub->fallthrough();
        // Set after the subcommands exist: each shows its own help, not this footer.
        if (sub->get_footer().empty())
            sub->footer(kSubcommandFooter);
    }
    // The same pieces on both builds; on Windows kFooterPosixCommands adds nothing.
    cli.footer(std::string(kFooterPaths) + kFooterCommands + kFooterPosixCommands + kFooterExit);
    try {
        // Subcommand callbacks fire inside parse and set action.
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // Help and version are answers; anything else is a usage error.
        int code = cli.exit(e);
        // cli.exit prints the help, the version or the error and gives CLI11's code. Success
        // (help, --version) becomes 0; every other parse error becomes kUsageError.
        return code == static_cast<int>(CLI::ExitCodes::Success) ? 0 : kUsageError;
    }
    try {
        // An empty action means no subcommand was given, so the whole program runs with the parsed
        // options.
        return action ? action() : run_program(options);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "TKTSRV: %s\n", e.what());
        // An invalid_argument from any action or from run_program counts as a usage error, exit 2.
        return kUsageError;
    } catch (const std::exception& e) {
        // A part of the installation missing (the HTTP module) or the system
        // refusing something: said, not a crash.
        std::fprintf(stderr, "TKTSRV: %s\n", e.what());
        // Any other exception from an action or from run_program ends with exit 1.
        return 1;
    }
}

}  // namespace tktsrv
