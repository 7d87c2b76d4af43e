// Watchdog process control: keeps the companion TKTSRVMONITOR running.
#pragma once

#include "app/app.h"

namespace tktsrv {

void TKTSRVMONITOR_START(App& app);

}  // namespace tktsrv
