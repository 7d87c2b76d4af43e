// Finding the suite's databases and the Access engine.
#pragma once

#include <string>

#include "core/app.h"

namespace tktsrv {

void FIND_DATABASES(App& app, const std::string& shared_folder);
void CHECK_ACCESS_ENGINE(App& app);

}  // namespace tktsrv
