// Bringing the network fiscal printers on line.
#pragma once

#include <string>

#include "app/app.h"

namespace tktsrv {

void HASAR_CONNECT_IFH(App& app, const std::string& LOSPRINTERS);
void TimerRUNONCE_TICK(App& app);

}  // namespace tktsrv
