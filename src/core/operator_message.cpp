/*
 * Keeps the window model and the platform window in step; the dispatching wait lets the timers go
 * on ticking while the message shows.
 */
#include "core/operator_message.h"

namespace tktsrv {

void SHOW_OPERATOR_MESSAGE(App& app, const std::string& text) {
    app.window.label = text;
    app.os.window->set_label(text);
    app.window.visible = true;
    app.os.window->set_visible(true);
    app.os.window->repaint();
    app.loop.wait_dispatching(5);
    app.window.visible = false;
    app.os.window->set_visible(false);
}

}  // namespace tktsrv
