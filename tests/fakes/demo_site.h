// A demo site made by the real program (`TKTSRV demo --init-only`) for
// end-to-end tests, with the command line the program printed to run on it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/child_process.h"
#include "fakes/test_site.h"

namespace tktsrv::testing {

struct InitializedDemoSite {
    TempDir tmp;
    std::filesystem::path dir = tmp.path() / "site";
    std::filesystem::path program = dir / "program";
    std::filesystem::path ifh = dir / "G" / "Shared" / "Files" / "IFH";
    std::filesystem::path journal = dir / "printer-sim" / "journal.jsonl";
    // The arguments of the printed command line; empty when none was printed.
    std::vector<std::string> args;

    explicit InitializedDemoSite(const std::string& machine_name) {
        using namespace std::chrono_literals;
        const std::filesystem::path said_file = tmp.path() / "init.txt";
        ChildProcess init(std::string(TKTSRV_BINARY_DIR) + "/TKTSRV",
                          {"--machine-name", machine_name, "demo", "--init-only", dir.string()},
                          said_file);
        EXPECT_EQ(init.wait_exit(30s), 0) << read_file(said_file);
        // The printed command line, taken apart to run the program with it.
        const std::string said = read_file(said_file);
        std::smatch m;
        EXPECT_TRUE(std::regex_search(said, m, std::regex("\n  (\\S+) (.*)\n")));
        std::istringstream words(m[2].str());
        for (std::string w; words >> w;) args.push_back(w);
    }
};

}  // namespace tktsrv::testing
