// Windows: the program's real main window, hidden until an operator message
// shows it: the label LBLMSG, the image imgMSG, message boxes and the mouse
// pointer. Its window procedure runs while the clock's waits pump messages.
#pragma once

#include <functional>
#include <string>

#include "platform/window.h"

struct HWND__;

namespace tktsrv {

inline constexpr const char* kMainWindowClass = "TKTSRVMain";

class Win32Window : public MainWindow {
public:
    // MessageBoxA(owner, text, title, flags); replaceable for tests.
    using MessageBoxFn = std::function<int(HWND__* owner, const std::string& text,
                                           const std::string& title, unsigned flags)>;
    // Creates the hidden window titled `title`. When the system refuses to
    // create it (no desktop), the object still works without a screen:
    // messages boxes answer with their default button.
    explicit Win32Window(const std::string& title, MessageBoxFn box = {});
    ~Win32Window() override;
    Win32Window(const Win32Window&) = delete;
    Win32Window& operator=(const Win32Window&) = delete;

    void set_label(const std::string& text) override;
    void set_visible(bool visible) override;
    void repaint() override;
    void set_image(const std::string& name) override;
    void set_font_size(int points) override;
    void set_busy_pointer(bool busy) override;
    int message_box(const std::string& text, const std::string& title, unsigned flags) override;

    HWND__* handle() const;
    // What the label shows, read back from the control.
    std::string label_text() const;
    int label_font_points() const { return font_points_; }
    bool busy() const { return busy_; }
    void set_title(const std::string& title);

private:
    struct Impl;
    Impl* impl_;
    MessageBoxFn box_;
    int font_points_ = 0;
    bool busy_ = false;
};

}  // namespace tktsrv
