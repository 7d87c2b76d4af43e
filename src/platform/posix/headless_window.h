// POSIX: the main window without a screen. Operator messages go to stderr and
// syslog while the window is "shown"; questions are asked on the terminal
// when there is one, else answered with the default button.
#pragma once

#include <cstdio>
#include <string>

#include "platform/window.h"

namespace tktsrv {

class HeadlessWindow : public MainWindow {
public:
    explicit HeadlessWindow(std::FILE* out = stderr, bool use_syslog = true);
    void set_label(const std::string& text) override { label_ = text; }
    void set_visible(bool visible) override;
    void repaint() override;
    void set_image(const std::string&) override {}
    void set_busy_pointer(bool) override {}
    int message_box(const std::string& text, const std::string& title, unsigned flags) override;

private:
    void say(const std::string& text);

    std::FILE* out_;
    bool syslog_;
    std::string label_;
    bool visible_ = false;
    std::string last_said_;
};

}  // namespace tktsrv
