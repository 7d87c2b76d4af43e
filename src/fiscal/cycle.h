// The command-file cycle: one tick of TimerMONITORIFH.
#pragma once

#include <string_view>

#include "core/app.h"

namespace tktsrv {

void MONITOR_IFH_TICK(App& app);

// A command file's extension (the text after the last ".", or the whole name
// when it has none) is IFH in any case.
bool is_command_file(std::string_view name);

}  // namespace tktsrv
