// Refresh of the printer's text zones after a Z closure.
#pragma once

#include "core/app.h"

namespace tktsrv {

void HASARNG_PRINT_CONFIGS_IFH(App& app);

}  // namespace tktsrv
