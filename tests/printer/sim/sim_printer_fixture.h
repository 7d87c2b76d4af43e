// The simulated printer seen from outside, as the program sees it: a folder,
// a virtual clock, the controls of a factory, and the files it leaves.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/test_site.h"
#include "platform/error.h"
#include "printer/sim/sim_printer.h"

namespace tktsrv {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

inline constexpr const char* kValidCuit = "20-12345678-6";

class SimPrinterTest : public ::testing::Test {
protected:
    SimPrinterTest()
        : clock_(DateTime::from_civil(2026, 12, 7, 14, 40, 53)),
          factory_(make_sim_printer_factory(dir(), clock_, errors_)) {}

    std::filesystem::path dir() const { return tmp_.path() / "sim"; }

    std::unique_ptr<PrinterControl> connected(int n = 1) {
        auto p = factory_(n);
        p->Conectar("127.0.0.1", 80, 5000, 5000);
        return p;
    }

    std::vector<std::string> journal_lines() const {
        std::vector<std::string> out;
        std::istringstream in(read_file(dir() / "journal.jsonl"));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // Writes the fault file and gives it a new time, as an editor saving it would.
    void steer(const std::string& json) {
        write_file(dir() / "faults.json", json);
        std::filesystem::last_write_time(
            dir() / "faults.json",
            std::filesystem::file_time_type::clock::now() + std::chrono::seconds(++saves_));
    }

    static void sell(PrinterControl& p, double qty, double price, double rate = 21) {
        p.ImprimirItem("Soda", qty, price, 7, rate, 77, 37, 0.00000001, 48, 66, 1, "123", "", 7);
    }

    TempDir tmp_;
    VirtualClock clock_;
    std::ostringstream errors_;
    std::function<std::unique_ptr<PrinterControl>(int)> factory_;
    int saves_ = 0;
};

// The description a call is refused with, or "" when it went through.
inline std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& e) {
        EXPECT_EQ(e.number(), kSimRefusal);
        return e.description();
    }
    return "";
}

}  // namespace tktsrv
