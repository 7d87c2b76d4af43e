#pragma once

#include "printer/recording_printer.h"

namespace tktsrv::testing {
using tktsrv::RecordingPrinter;
}  // namespace tktsrv::testing
