// The developer and operator subcommands: explain and verify-z.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "core/trace.h"
#include "fiscal/explain.h"
#include "fiscal/verify_z.h"
#include "platform/error.h"
#include "startup/init.h"
#include "startup/startup.h"

namespace tktsrv {

// The path is kept in a shared_ptr so the action can still read it after this function returns.
// The action builds a NativePlatform from the installation options, so --drive and --unc-root
// decide where FILE is found.
void add_explain_command(CliContext& ctx) {
    auto file = std::make_shared<std::string>();
    auto* sub = ctx.cli.add_subcommand(
        "explain",
        "Shows a command file line by line: the position counter, what each line means and the\n"
        "printer call it would make, touching no printer and no folder. Exit status 0 when the\n"
        "file reads to the end of its document, 1 when an error would end it, 2 when unreadable.");
    sub->add_option("FILE", *file, "The command file (a path of this machine)")->required();
    sub->callback([&ctx, file] {
        ctx.action = [&ctx, file] {
            NativePlatform native(ctx.options);
            Files& files = *native.platform().files;
            // A folder opens on some systems and would read as an empty file.
            bool folder = false;
            // Errors are swallowed: is_directory reports through ec, and a throw from native()
            // leaves folder false. explain_command_file then reports the file itself.
            try {
                std::error_code ec;
                folder = std::filesystem::is_directory(files.native(*file), ec);
            } catch (const std::exception&) {
            }
            if (folder) {
                std::cout << *file << ": cannot be read (it is a folder)\n";
                // Status 2 is what the subcommand's help gives for an unreadable file.
                return 2;
            }
            // Its result is the exit status: 0, 1 or 2 as the help above describes.
            return explain_command_file(*native.platform().files, *file, native.platform().regional,
                                        std::cout);
        };
    });
}

void add_verify_z_command(CliContext& ctx) {
    // Starts at 1. Being required, CLI11 always overwrites it, and Range(1, 4) rejects anything
    // outside 1 to 4 as a usage error.
    auto printer = std::make_shared<int>(1);
    auto* sub = ctx.cli.add_subcommand(
        "verify-z",
        "Loads the configuration as the program does, connects PRINTER (1 to 4) and tells whether\n"
        "its fiscal day has run past its date, so that a Z closure is due. Exit status: 0 no Z due,\n"
        "1 Z due, 2 not connected, 3 the printer reports a problem, 4 no answer, 5 unreadable date;\n"
        "9 when the shared folder cannot be reached.");
    sub->add_option("PRINTER", *printer, "Printer number, 1 to 4")->required()->check(CLI::Range(1, 4));
    sub->callback([&ctx, printer] {
        ctx.action = [&ctx, printer] {
            NativePlatform native(ctx.options);
            App app(native.platform());
            try {
                // Loads the configuration through the shared folder first. Without it nothing can
                // be verified, so status 9.
                if (!PREPARE_FOR_COMMAND(app)) {
                    std::fprintf(stderr, "TKTSRV: the shared folder cannot be reached\n");
                    return 9;
                }
                return RUN_VERIFY_Z_COMMAND(app, *printer, std::cout);
            } catch (const EndProgram& end) {
                return end.exit_code;
            }
        };
    });
}

}  // namespace tktsrv
