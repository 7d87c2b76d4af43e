// The status snapshot as `TKTSRV status` shows it on a terminal.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "platform/datetime.h"
#include "status/health.h"

namespace tktsrv::status_view {

// The table for a person: the program line, the problems first, then the
// shared folder, the printers, the files waiting and done, the day's count and
// the last errors. ANSI colour only when `colour`. Control characters of the
// snapshot's texts never reach the terminal.
std::string render_text(const nlohmann::json& snapshot, const Liveness& live, DateTime now,
                        bool colour);

}  // namespace tktsrv::status_view
