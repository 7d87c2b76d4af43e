#pragma once

#include "printer/sim/recording_printer.h"

namespace tktsrv::testing {
using tktsrv::RecordingPrinter;
}  // namespace tktsrv::testing
