/*
 * Wires the timers, runs start-up and then the event loop, marking the status started first and
 * stopped after an ended or failed start-up and after the loop; each hook is called only when it
 * is set.
 */
#include "app/run.h"

#include <cstdio>
#include <exception>

#include "startup/startup.h"

namespace tktsrv {

int run_sequence(App& app, const ProgramOptions& options, const RunHooks& hooks) {
    app.cycle.wait_for_settled_files = !options.no_settle;
    CONNECT_TIMERS(app);
    app.status().start();
    try {
        STARTUP_MAIN(app);
    } catch (const EndProgram& end) {
        app.status().stopped();
        return end.exit_code;
    } catch (const std::exception& e) {
        app.status().stopped();
        const std::string text = std::string("TKTSRV: start-up failed: ") + e.what();
        std::fprintf(stderr, "%s\n", text.c_str());
        if (hooks.start_failed)
            hooks.start_failed(text);
        return 1;
    }
    if (hooks.ready)
        hooks.ready();
    const int code = app.loop.run();
    app.status().stopped();
    if (hooks.stopping)
        hooks.stopping();
    return code;
}

}  // namespace tktsrv
