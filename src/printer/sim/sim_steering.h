// Steering a simulated printer from its folder's faults.json: injected
// faults, status flags that replace the printer's own, a clock setting. The
// file is read when present and again whenever its time or size changes; a
// malformed file is reported once and steers nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/printer_control.h"
#include "printer/sim/sim_printer.h"

namespace tktsrv::sim {

// The printer control's operations, by name.
const std::set<std::string>& operation_names();

struct Fault {
    int printer = 0;  // 0: every printer
    std::string op;
    std::int64_t nth = 0;  // 0: every call
    std::int32_t number = kSimRefusal;
    std::string description;  // Windows-1252
    bool disconnect = false;
};

struct StatusOverride {
    std::optional<PrinterFlags> impresora;
    std::optional<FiscalFlags> fiscal;
};

struct Steering {
    std::vector<Fault> faults;
    std::map<int, StatusOverride> status;
    std::map<int, std::string> clock;  // printer -> "yyyy-mm-dd hh:mm:ss"
};

// Raises std::exception with what is wrong.
Steering parse_steering(const std::string& text);

// A clock setting of the file as a moment; nothing when it is not one.
std::optional<DateTime> clock_setting_time(const std::string& setting);

class SteeringFile {
public:
    SteeringFile(std::filesystem::path path, std::ostream& errors)
        : path_(std::move(path)), errors_(errors) {}

    // Reads the file again when it changed; true when what it steers may have.
    bool refresh();
    const Steering& current() const { return steering_; }

private:
    std::filesystem::path path_;
    std::ostream& errors_;
    Steering steering_;
    std::optional<std::pair<std::filesystem::file_time_type, std::uintmax_t>> seen_;
};

}  // namespace tktsrv::sim
