// The watchdog executable update, checked by TimerUPDATES.
#pragma once

#include "app/app.h"

namespace tktsrv {

void TimerUPDATES_TICK(App& app);

}  // namespace tktsrv
