// Finding the shared folder tree: what this machine puts before "\Shared",
// and which machine holds it (the time server).
#pragma once

#include "core/app.h"

namespace tktsrv {

inline constexpr const char* kZozivKey = "SOFTWARE\\Zoziv";

// Sets GLOBAL_SHARED_ROOT, GLOBAL_SERVER_NAME, GLOBAL_ROOT_ORD_SHARED and
// GLOBAL_ROOT_ORD_PROGRAM; arms TimerFOLDERS when the tree cannot be reached
// yet; may end the program. File errors reading Root.ord reach the caller.
void FIND_SHARED_ROOT(App& app);

}  // namespace tktsrv
