/*
 * Makes and runs a demo installation. create_demo_site lays out, in a new or empty folder, a
 * program folder, a registry file with scrambled values, drive G with the Shared tree, a
 * CommonTables database written with mdbwriter, and five command files. The marker file is written
 * last, so only a fully made site is reused; one that failed part-way is not. demo_options points
 * ProgramOptions at that same layout. add_demo_command ties them together: it makes or reuses the
 * site, prints the command line, then calls run_program unless --init-only was given.
 */
#include "app/demo.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

#include "app/program.h"
#include "config/database_key.h"
#include "mdbwriter.h"
#include "platform/posix/file_registry.h"
#include "startup/init.h"
#include "startup/scramble.h"
#include "suite_tables.h"

namespace fs = std::filesystem;

namespace tktsrv {
namespace {

// Its presence alone marks a finished demo site; create_demo_site then changes nothing.
constexpr const char* kMarker = ".tktsrv-demo-site";
// Goes both into the password derivation and into the database file's name, "CommonTables DEM
// 0000012345.mdb".
constexpr const char* kDatabaseNumber = "0000012345";
// Stored in the registry file, field by field, and used to derive the database password, so both
// agree.
const DatabaseKeySettings kDemoKey{"9876543210", "#", 2, 5};

// A command-file block: the keyword, then `lines` field lines, line k
// holding fields[k] ("-" where the position is not read).
std::vector<std::string> block(const std::string& keyword, int lines, const std::map<int, std::string>& fields) {
    // For example, block("ImprimirPago", 8, {{2, amount}}) gives 9 lines: the keyword, "-",
    // amount, then six "-".
    std::vector<std::string> out = {keyword};
    for (int k = 1; k <= lines; ++k) {
        auto it = fields.find(k);
        out.push_back(it == fields.end() ? "-" : it->second);
    }
    return out;
}

std::vector<std::string> item(const std::string& desc, const std::string& qty, const std::string& price,
                              const std::string& code) {
    // 15 lines: the keyword and 14 fields, with only positions 1, 2, 3, 5 and 12 filled.
    return block("ImprimirItem", 14, {{1, desc}, {2, qty}, {3, price}, {5, "21"}, {12, code}});
}

std::vector<std::string> payment(const std::string& amount) { return block("ImprimirPago", 8, {{2, amount}}); }

void put(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

void write_crlf(const fs::path& path, const std::vector<std::string>& lines) {
    // Binary mode, so the "\r\n" ending is written as given on any system. An empty list makes an
    // empty file.
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << "\r\n";
    // The stream is checked once, after all lines, so any failed write in between still throws.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Takes its argument by value, so the caller's text is not scrambled.
std::string scrambled(std::string text) {
    SCRAMBLE_TEXT(text);
    return text;
}

void write_command_files(const fs::path& ifh, char decimal) {
    // Every "." becomes the separator given. With "," the price "1500.50" becomes "1500,50";
    // "12000" has no dot and stays as it is.
    auto number = [decimal](std::string text) {
        for (char& c : text) {
            if (c == '.') c = decimal;
        }
        return text;
    };
    std::vector<std::string> consumer = {"respabrir", "1"};
    put(consumer, item("Linea de bowling 1 hora", "1", number("12000"), "101"));
    put(consumer, item("Gaseosa 500 ml", "2", number("1500.50"), "201"));
    put(consumer, payment(number("15001")));
    write_crlf(ifh / "01-consumidor-final.ifh", consumer);

    std::vector<std::string> customer =
        block("CargarDatosCliente", 7, {{1, "1"}, {3, "ACME EVENTOS S.A."}, {4, "30712345671"}, {7, "Av. Corrientes 1234"}});
    put(customer, item("Cumple infantil", "1", number("85000"), "301"));
    put(customer, payment(number("85000")));
    write_crlf(ifh / "02-cliente.ifh", customer);

    write_crlf(ifh / "03-nota-de-debito.ifh",
               block("Revert", 29,
                     {{1, "1"}, {3, "ACME EVENTOS S.A."}, {4, "30712345671"}, {7, "Av. Corrientes 1234"}, {10, "A"},
                      {12, "21"}, {23, number("5000")}}));

    // A Generico header, then one Generic2 line pair for each text line, closed by CloseDoc.
    std::vector<std::string> text = block("Generico", 3, {{1, "1"}});
    for (const char* l : {"*** RESERVA ***", "Pista 4 - Sabado 20:00", "Cliente: Familia Perez"}) {
        put(text, {"Generic2", l});
    }
    text.push_back("CloseDoc");
    write_crlf(ifh / "04-texto-libre.ifh", text);

    write_crlf(ifh / "05-cierre-x.ifh", {"CerrarJornadaFiscalX", "1"});
}

}  // namespace

bool is_demo_site(const std::string& dir) { return fs::exists(fs::path(dir) / kMarker); }

void create_demo_site(const DemoSite& site) {
    // Made absolute and normalized so error messages and the checks below use the full path.
    const fs::path dir = fs::absolute(site.dir).lexically_normal();
    std::error_code ec;
    // A finished site is reused as it is; nothing is rewritten.
    if (fs::exists(dir / kMarker)) return;
    if (fs::exists(dir) && !fs::is_directory(dir)) {
        throw std::runtime_error(dir.string() + " exists and is not a folder; choose another folder for the demo");
    }
    // Refuses any folder that already holds something, so no user's files are overwritten.
    if (fs::exists(dir) && !fs::is_empty(dir, ec)) {
        throw std::runtime_error(dir.string() +
                                 " already holds files and is not a demo site; nothing was changed. Choose an "
                                 "empty or new folder.");
    }
    fs::create_directories(dir, ec);
    // Also checks for write access, so a folder that already exists but cannot be written fails
    // before anything is made.
    if (ec || ::access(dir.c_str(), W_OK) != 0) {
        throw std::runtime_error("cannot write in " + dir.string() + (ec ? ": " + ec.message() : std::string()));
    }
    // Any failure below is rethrown with the site's folder named. The marker is then missing, and
    // a retry meets a non-empty folder.
    try {
        const fs::path program = dir / "program", shared = dir / "G" / "Shared", ifh = shared / "Files" / "IFH";
        fs::create_directories(program);
        fs::create_directories(ifh);
        fs::create_directories(dir / "printer-sim");

        // This computer is the suite's main machine, so the tree is G:\Shared.
        write_crlf(program / "MainMachine.ord", {"\"" + scrambled(site.machine_name) + "\""});
        write_crlf(program / "TKTSRV.deb", {});  // tracing on

        // The same registry.reg that demo_options hands over as --registry.
        FileRegistry registry((dir / "registry.reg").string());
        // Every value is scrambled before it is stored; a failed write throws and aborts the site.
        auto set = [&](const char* name, const std::string& value) {
            if (!registry.set_text(RegRoot::LocalMachine, kLabelsRegistryKey, name, scrambled(value))) {
                throw std::runtime_error("cannot write " + (dir / "registry.reg").string());
            }
        };
        set("68_0", "demo");
        set(kDbKeyConstantValue, kDemoKey.constant);
        set(kDbKeyMarkerValue, kDemoKey.marker);
        set(kDbKeyPositionsValue, std::to_string(kDemoKey.first_position) + "," +
                                      std::to_string(kDemoKey.second_position));

        mdbwriter::SuiteTables tables;
        // Derived from the same number and key that the registry records, with default regional
        // settings.
        tables.password = derive_password(kDatabaseNumber, kDemoKey, Regional{});
        tables.settings = {{0, "Bolera Demo"},
                           {14, "BOLERA DEMO S.A."},
                           {15, "CUIT 30-71234567-1"},
                           {16, "Av. Siempre Viva 742"},
                           {18, "Gracias por su visita"},
                           {57, "50000|40000|0|0|0"},
                           {69, "dem"},
                           {77, "Defensa del consumidor: 0800-666-1518"},
                           {78, "www.bolerademo.com.ar"}};
        // Named site.machine_name, the same name demo_options passes as --machine-name.
        tables.computers = {{site.machine_name, {{"CompuCODE", "1"}, {"PV", "1"}, {"FiscalActiva", "YES"}}}};
        tables.printers = {{1, "IFH1", "HASAR", "P441", "127.0.0.1", 5000, 5000}};
        tables.companies = {{1, "BOLERA DEMO S.A.", "30-71234567-1"}, {2, "EVENTOS DEMO S.R.L.", "30-70000000-7"}};
        mdbwriter::write(mdbwriter::common_tables(tables),
                         (shared / ("CommonTables DEM " + std::string(kDatabaseNumber) + ".mdb")).string());

        // demo_options sets no --decimal-separator, so the files use the process locale's
        // separator.
        write_command_files(ifh, regional_from_process_locale().decimal_separator);
        // Last on purpose: it exists only once every step above has succeeded.
        write_crlf(dir / kMarker, {"TKTSRV demo site"});
    } catch (const std::exception& e) {
        throw std::runtime_error("the demo site in " + dir.string() + " could not be made: " + e.what());
    }
}

ProgramOptions demo_options(const DemoSite& site) {
    // The same normalization as in create_demo_site, so both functions agree on the folders.
    const fs::path dir = fs::absolute(site.dir).lexically_normal();
    ProgramOptions o;
    o.program_dir = (dir / "program").string();
    o.registry_file = (dir / "registry.reg").string();
    // Drive G: maps to <site>/G, so G:\Shared resolves to the Shared tree made above.
    o.drives = {"G:=" + (dir / "G").string()};
    o.machine_name = site.machine_name;
    // Per the option's help, a simulated-printer folder implies the sim backend.
    o.printer_sim = (dir / "printer-sim").string();
    return o;
}

void add_demo_command(CliContext& ctx) {
    // When init_only is set, it names the folder in place of dir.
    struct Args {
        std::string dir = "./demo-site";
        std::string init_only;
    };
    auto args = std::make_shared<Args>();
    auto* sub = ctx.cli.add_subcommand(
        "demo",
        "Makes a demo site in DIR (default ./demo-site) when it is not there yet: a program folder\n"
        "naming this computer the main machine, a registry file, drive G: with the \\Shared tree, a\n"
        "CommonTables database with one fiscal printer at 127.0.0.1 and five command files; then\n"
        "runs the program on it with the simulated printer until Ctrl-C or a stop file.");
    sub->add_option("DIR", args->dir, "The demo site's folder");
    sub->add_option("--init-only", args->init_only,
                    "Only make the site in DIR and print the command line that runs the program on it")
        ->type_name("DIR");
    sub->callback([&ctx, args] {
        ctx.action = [&ctx, args] {
            DemoSite site{args->init_only.empty() ? args->dir : args->init_only,
                          ctx.options.machine_name.empty() ? computer_name() : ctx.options.machine_name};
            const fs::path dir = fs::absolute(site.dir).lexically_normal();
            // Checked before creation, so the message can say whether the site was reused or made.
            bool existed = is_demo_site(site.dir);
            try {
                create_demo_site(site);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "TKTSRV demo: %s\n", e.what());
                return 2;
            }
            ProgramOptions o = demo_options(site);
            // The only installation option carried over, besides the machine name.
            o.status_listen = ctx.options.status_listen;
            // The running executable's own path, read from the Linux /proc link, so the printed
            // command line can be pasted as it is.
            std::string command = demo_command_line(fs::read_symlink("/proc/self/exe").string(), o);
            std::printf("%s demo site in %s\n", existed ? "Reusing the" : "Made a", dir.c_str());
            if (!args->init_only.empty()) {
                std::printf("Run the program on it with:\n  %s\n", command.c_str());
                return 0;
            }
            std::printf(
                "Running TKTSRV on it with the simulated printer:\n  %s\n\n"
                "Where to look:\n"
                "  trace          %s/program/TKTSRV.deb\n"
                "  printed files  %s/G/Shared/Files/IFH/Printed/\n"
                "  heartbeat log  %s/G/Shared/Files/IFH/Logs/ (a line a minute)\n"
                "  paper roll     %s/printer-sim/paper-1.txt\n"
                "  printer calls  %s/printer-sim/journal.jsonl\n"
                "Drop more command files (*.ifh) into %s/G/Shared/Files/IFH/ while it runs.\n"
                "It runs until Ctrl-C, or until a file named TKTSRV.stp appears in %s/program/.\n\n",
                command.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
                dir.c_str());
            // Flushed so the banner appears before anything run_program writes, even when stdout
            // is piped.
            std::fflush(stdout);
            return run_program(o);
        };
    });
}

}  // namespace tktsrv
