// The configuration loaders: the suite's Access tables into the in-memory tables.
#pragma once

#include <string>

#include "app/app.h"

namespace tktsrv {

void GET_DATABASE_KEY(App& app, const std::string& path);
void LOAD_CONFIG_IFH(App& app);
void LOAD_COMPUTERS_IFH(App& app);
void LOAD_COMPANIES(App& app);

}  // namespace tktsrv
