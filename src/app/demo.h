// `TKTSRV demo`: a complete demo site in a folder, and the program run on it
// with the simulated printer.
#pragma once

#include <string>

#include "app/cli.h"

namespace tktsrv {

struct DemoSite {
    std::string dir;           // the site's folder
    std::string machine_name;  // the name this computer takes in the site
};

// Creates the site when `dir` does not hold one yet. Raises
// std::runtime_error with a message for the operator when the folder exists
// but is not a demo site, or cannot be written.
void create_demo_site(const DemoSite& site);
bool is_demo_site(const std::string& dir);

// The options that run the program on a site.
ProgramOptions demo_options(const DemoSite& site);

void add_demo_command(CliContext& ctx);

}  // namespace tktsrv
