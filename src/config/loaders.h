// The configuration loaders: the suite's Access tables into the in-memory tables.
#pragma once

#include <string>

#include "app/app.h"
#include "config/database_key.h"

namespace tktsrv {

void LOAD_CONFIG_IFH(App& app);
void LOAD_COMPUTERS_IFH(App& app);
void LOAD_COMPANIES(App& app);

}  // namespace tktsrv
