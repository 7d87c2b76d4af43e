// The program's run sequence, the same on every platform: timers wired,
// STARTUP_MAIN, then the event loop until a stop file, a signal or a fatal
// condition. The composition roots build the platform and the App and call it.
#pragma once

#include <functional>
#include <string>

#include "app/program.h"
#include "core/app.h"

namespace tktsrv {

// What the platforms do differently around the sequence; each may be empty.
struct RunHooks {
    // Start-up failed: the text is already on stderr; somewhere else to say it.
    std::function<void(const std::string& text)> start_failed;
    std::function<void()> ready;     // start-up is done, the loop is about to run
    std::function<void()> stopping;  // the loop has ended
};

// Returns the exit code.
int run_sequence(App& app, const ProgramOptions& options, const RunHooks& hooks);

}  // namespace tktsrv
