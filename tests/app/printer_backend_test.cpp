// Which printers the program drives: the network ones unless the simulated
// ones are asked for.
#include <gtest/gtest.h>

#include "app/program.h"
#include "fakes/test_site.h"
#include "printer/net/net_printer.h"
#include "printer/sim/sim_printer.h"

namespace tktsrv {
namespace {

// An empty backend means net unless a simulation folder is given. Sim without a folder, net with
// one, and an unknown name make the PosixPlatform constructor throw invalid_argument. Otherwise
// the type of printer 1 is checked by dynamic_cast.
TEST(PrinterBackend, NetworkByDefaultSimulatedWhenAskedOrGivenAFolder) {
    testing::TempDir tmp;
    struct Case {
        const char* name;
        std::string backend, sim;
        const char* made;  // "net", "sim" or "invalid"
    };
    const std::string sim = (tmp.path() / "sim").string();
    const Case cases[] = {
        {"default", "", "", "net"},
        {"net", "net", "", "net"},
        {"a simulation folder implies sim", "", sim, "sim"},
        {"sim with its folder", "sim", sim, "sim"},
        {"sim without a folder", "sim", "", "invalid"},
        {"net with a simulation folder", "net", sim, "invalid"},
        {"unknown", "vendor", "", "invalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramOptions o;
        o.program_dir = tmp.path().string();
        o.printer_backend = c.backend;
        o.printer_sim = c.sim;
        if (std::string(c.made) == "invalid") {
            EXPECT_THROW(PosixPlatform{o}, std::invalid_argument);
            continue;
        }
        PosixPlatform posix(o);
        auto printer = posix.platform().make_printer(1);
        ASSERT_NE(printer, nullptr);
        if (std::string(c.made) == "net") {
            EXPECT_NE(dynamic_cast<NetPrinter*>(printer.get()), nullptr);
        } else {
            EXPECT_NE(dynamic_cast<SimPrinter*>(printer.get()), nullptr);
        }
    }
}

}  // namespace
}  // namespace tktsrv
