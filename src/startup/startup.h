// The program's entry and its retry: machine settings, single instance,
// initialisation, the autostart value and the timers that run the rest.
#pragma once

#include "core/app.h"
#include "platform/processes.h"

namespace tktsrv {

// A computer whose name holds this text is a development machine: it asks
// its operator where a production machine retries silently or ends.
inline constexpr const char* kDevMark = "QDEV";
inline constexpr const char* kAutostartKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

void STARTUP_MAIN(App& app);
void TimerFOLDERS_TICK(App& app);

// The machine settings and the initialisation a one-off command needs, without
// the single-instance check, the autostart value, the timers or the printer
// connection run. False when the shared folder cannot be reached.
bool PREPARE_FOR_COMMAND(App& app);

// Gives the four timers their handlers and traces an error that escapes a tick.
void CONNECT_TIMERS(App& app);

}  // namespace tktsrv
