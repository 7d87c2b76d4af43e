// Records what the core asked of the main window; answers message boxes from a script.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "platform/window.h"

namespace tktsrv::testing {

class FakeWindow : public MainWindow {
public:
    struct Box {
        std::string text, title;
        unsigned flags;
    };

    void set_label(const std::string& text) override { label = text; }
    void set_visible(bool v) override {
        visible = v;
        if (v) shown.push_back(label);
    }
    void repaint() override { ++repaints; }
    void set_image(const std::string& name) override { image = name; }
    void set_busy_pointer(bool b) override { busy = b; }
    void set_font_size(int points) override { font_size = points; }
    int message_box(const std::string& text, const std::string& title, unsigned flags) override {
        boxes.push_back({text, title, flags});
        if (answers.empty()) return default_answer(flags);
        int a = answers.front();
        answers.pop_front();
        return a;
    }

    std::string label, image;
    bool visible = false, busy = false;
    int repaints = 0;
    int font_size = 0;
    std::vector<std::string> shown;  // the label each time the window was shown
    std::vector<Box> boxes;
    std::deque<int> answers;  // scripted answers, in order
};

}  // namespace tktsrv::testing
