// The command line. With no subcommand TKTSRV runs the whole program; each
// subcommand is one function that adds itself to the parser.
//
// To add a subcommand: write `void add_NAME_command(CliContext& ctx)` in its
// own file (declare it below), have it call ctx.cli.add_subcommand(...) and
// set ctx.action from its callback, then list it in kSubcommands in cli.cpp.
// The installation options (ctx.options) are shared by all of them.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <vector>

#include "app/program.h"

namespace tktsrv {

struct CliContext {
    CLI::App& cli;
    ProgramOptions& options;
    // What to run once parsing is done; the program itself when left empty.
    std::function<int()>& action;
};

using AddSubcommand = void (*)(CliContext&);

// The exit status of every usage error: a bad option or value, options that
// cannot go together.
inline constexpr int kUsageError = 2;

void add_scramble_commands(CliContext& ctx);
void add_explain_command(CliContext& ctx);
void add_verify_z_command(CliContext& ctx);
void add_printer_sim_command(CliContext& ctx);
void add_status_command(CliContext& ctx);

// Parses and runs; returns the exit code. `extra` adds subcommands that live
// outside the core (the demo, which links the database writer).
int run_command_line(int argc, char** argv, const std::vector<AddSubcommand>& extra = {});

// Windows-1252 from UTF-8 text typed on a terminal; text that is not valid
// UTF-8 is taken as Windows-1252 already. False when a character has no
// Windows-1252 code.
bool utf8_to_cp1252(const std::string& text, std::string& out);

}  // namespace tktsrv
