/*
 * Builds the App around the platform: four named timers are registered on the loop before it is
 * given the platform's timer host. Numbered printer controls are created only when first asked
 * for. end_program quits the loop and then unwinds the caller by throwing EndProgram. The helpers
 * check file presence and compare machine names without regard to case.
 */
#include "core/app.h"

#include "platform/error.h"
#include "platform/vbtext.h"

namespace tktsrv {

App::App(Platform& platform)
    : os(platform),
      loop(*platform.clock),
      TimerMONITORIFH(loop.add_timer("TimerMONITORIFH")),
      TimerUPDATES(loop.add_timer("TimerUPDATES")),
      TimerFOLDERS(loop.add_timer("TimerFOLDERS")),
      TimerRUNONCE(loop.add_timer("TimerRUNONCE")) {
    loop.use_timer_host(platform.timers);
}

PrinterControl& App::HASARNG(int index) {
    // Indexes are 1-based; an index out of range, or a platform with no printer factory, gets the
    // control-array error.
    if (index < 1 || index > static_cast<int>(hasarng_.size()) || !os.make_printer) {
        throw Error(err::kControlArrayElement,
                    "Control array element '" + std::to_string(index) + "' doesn't exist");
    }
    auto& slot = hasarng_[static_cast<std::size_t>(index - 1)];
    // Created once, on first request; has_printer reports only printers created this way.
    if (!slot) slot = os.make_printer(index);
    return *slot;
}

bool App::has_printer(int index) const {
    return index >= 1 && index <= static_cast<int>(hasarng_.size()) &&
           hasarng_[static_cast<std::size_t>(index - 1)] != nullptr;
}

void App::end_program(int exit_code) {
    loop.quit(exit_code);
    throw EndProgram{exit_code};
}

bool is_present(App& app, const std::string& path) {
    try {
        return app.files().present(path);
    } catch (const std::exception&) {
        // Any std::exception from the presence check counts as absent.
        return false;
    }
}

bool is_dev_machine(const App& app) {
    // An empty mark never marks a machine as a development one.
    return !app.g.GLOBAL_DEV_MARK.empty() &&
           vb::contains_nocase(app.g.GLOBAL_MACHINE_NAME, app.g.GLOBAL_DEV_MARK);
}

bool is_main_machine(const App& app) {
    return vb::equals_nocase(app.g.GLOBAL_MACHINE_NAME, app.g.GLOBAL_MAIN_MACHINE);
}

}  // namespace tktsrv
