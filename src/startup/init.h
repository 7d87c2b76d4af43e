// Initialisation: the labels table, the month list, the shared root, the
// command-file folders, then the databases, configuration and printers in
// their fixed order.
#pragma once

#include "core/app.h"

namespace tktsrv {

inline constexpr int kLabelRows = 125;
inline constexpr int kLabelCols = 6;
inline constexpr const char* kLabelsRegistryKey = "SOFTWARE\\Zoziv\\Version7.1";
// Under the same key, scrambled: the database password derivation data.
inline constexpr const char* kDbKeyConstantValue = "DBKeyConstant";    // ten digits
inline constexpr const char* kDbKeyMarkerValue = "DBKeyMarker";        // one character
inline constexpr const char* kDbKeyPositionsValue = "DBKeyPositions";  // "2,5"

void INIT_ENVIRONMENT(App& app);

}  // namespace tktsrv
