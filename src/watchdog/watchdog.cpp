#include "watchdog/watchdog.h"

namespace tktsrv {

// Process control arrives with the watchdog work; until then the check does nothing.
void TKTSRVMONITOR_START(App&) {}

}  // namespace tktsrv
