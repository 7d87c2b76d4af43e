// Watchdog process control: keeps the companion TKTSRVMONITOR running and can
// stop it.
#pragma once

#include <string>
#include <string_view>

#include "core/app.h"

namespace tktsrv {

// The companion's file name on this platform ("TKTSRVMONITOR.exe" on Windows).
std::string companion_executable();

// A failed start is tried again every kStartRetrySeconds, at most kStartTries
// times in one check: the cycle that called the check waits meanwhile, so a
// companion that can never start holds it up for 10 seconds at most. The next
// check starts over.
inline constexpr int kStartTries = 3;
inline constexpr int kStartRetrySeconds = 5;
// Kill_Process ends at most this many processes per call.
inline constexpr int kKillLimit = 4;

// Makes sure a companion process runs, unless an update holds it back.
void TKTSRVMONITOR_START(App& app);

// Ends every process (four at most) whose module path contains the name,
// without regard to case. Returns 0.
int Kill_Process(App& app, const std::string& name);

// True when the last characters of the path are the name, without regard to case.
bool ends_with_nocase(std::string_view path, std::string_view name);

}  // namespace tktsrv
