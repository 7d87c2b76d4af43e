// The watchdog executable update, checked by TimerUPDATES.
#pragma once

#include "core/app.h"

namespace tktsrv {

// Where new versions of the companion are dropped (drive G: of the suite).
inline constexpr const char* kUpdatesFolder = "G:\\QUARRY\\_Programa\\_Updates\\";
inline constexpr int kUpdatesIntervalMs = 15000;
// How long a running companion is given to end on its stop file.
inline constexpr int kCompanionStopSeconds = 35;

void TimerUPDATES_TICK(App& app);

// One update check: replaces the companion's executable with a new one from
// the updates folder, stopping the running companion first.
void TKTSRVMONITOR_UPDATE(App& app);

}  // namespace tktsrv
