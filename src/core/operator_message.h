// Operator message: the label gets the text, the hidden main window shows it
// for 5 seconds while other timers go on ticking, then hides again.
#pragma once

#include <string>

#include "core/app.h"

namespace tktsrv {

void SHOW_OPERATOR_MESSAGE(App& app, const std::string& text);

}  // namespace tktsrv
