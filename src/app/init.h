// Initialisation: the labels table, the month list, the shared root, the
// command-file folders, then the databases, configuration and printers in
// their fixed order.
#pragma once

#include "app/app.h"

namespace tktsrv {

inline constexpr int kLabelRows = 125;
inline constexpr int kLabelCols = 6;
inline constexpr const char* kLabelsRegistryKey = "SOFTWARE\\Zoziv\\Version7.1";

void INIT_ENVIRONMENT(App& app);

}  // namespace tktsrv
