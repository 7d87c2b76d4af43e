// What a simulated printer keeps through a power cut: state-N.json, the
// device's numbers, open document, day's totals, zones and configuration
// (texts in UTF-8, every Windows-1252 byte coming back as it was).
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

#include "printer/sim/sim_device.h"

namespace tktsrv::sim {

// Replaces the file whole, so that a process killed meanwhile leaves the old
// state or the new one. The path that could not be written, when one could not.
std::optional<std::filesystem::path> save_device(const std::filesystem::path& path,
                                                 const Device& d);

// Reads `d` back from a file save_device wrote. A missing file leaves `d`
// alone; an unreadable one too, said on `errors` for printer `printer`.
void load_device(const std::filesystem::path& path, int printer, Device& d, std::ostream& errors);

}  // namespace tktsrv::sim
