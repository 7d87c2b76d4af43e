// The snapshot as JSON text: rendered from the board's model, and read back
// into it when the program starts again, so that the recent files, the error
// records and the day's counts survive a restart.
#pragma once

#include <string>

#include "status/model.h"
#include "status/redaction.h"

namespace tktsrv {

// "linux-x86_64", "windows-x86_64", "windows-x86": what this build is for.
const char* build_platform_name();

// What the snapshot says beside the model, as the program knows it when writing.
struct SnapshotFacts {
    DateTime written;
    std::string machine;
    // The numbers of the printers connected now (GLOBAL_CONNECTED_PRINTERS).
    std::string connected_printers;
};

// The snapshot's text (UTF-8), every text of the model passed through
// `redactor` first.
std::string render_snapshot(const StatusModel& model, const SnapshotFacts& facts,
                            const Redactor& redactor);

// Takes from a previous snapshot the recent files, the error records and the
// per-hour counts (the counts only when they are of the business day holding
// `now`). A text that is not a snapshot of this format changes nothing; a
// damaged entry is skipped.
void restore_snapshot(const std::string& text, DateTime now, StatusModel& model);

}  // namespace tktsrv
