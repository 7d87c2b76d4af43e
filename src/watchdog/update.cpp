#include "watchdog/update.h"

namespace tktsrv {

// The update check arrives with the watchdog work.
void TimerUPDATES_TICK(App&) {}

}  // namespace tktsrv
