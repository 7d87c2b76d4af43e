// Main-window port: the otherwise hidden main window with its message label,
// its image, message boxes and the mouse pointer. The core keeps the window's
// model (caption, visibility) and tells the adapter what to show.
// Never raises; a headless adapter answers questions with the default button.
#pragma once

#include <string>

namespace tktsrv {

// Message-box flags and answers, with the values of the Win32 API.
namespace mb {
inline constexpr unsigned kOk = 0x0, kYesNoCancel = 0x3, kYesNo = 0x4;
inline constexpr unsigned kIconStop = 0x10, kIconQuestion = 0x20, kIconExclamation = 0x30,
                          kIconInformation = 0x40;
inline constexpr unsigned kDefButton2 = 0x100, kDefButton3 = 0x200;
inline constexpr unsigned kSystemModal = 0x1000, kSetForeground = 0x10000, kTopMost = 0x40000;
inline constexpr int kAnswerOk = 1, kAnswerCancel = 2, kAnswerYes = 6, kAnswerNo = 7;
}  // namespace mb

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual void set_label(const std::string& text) = 0;  // LBLMSG's caption (Windows-1252)
    virtual void set_visible(bool visible) = 0;
    virtual void repaint() = 0;
    virtual void set_image(const std::string& name) = 0;  // imgMSG's picture
    // LBLMSG's font size in points; a headless adapter may ignore it.
    virtual void set_font_size(int) {}
    virtual void set_busy_pointer(bool busy) = 0;
    // Returns one of the mb::kAnswer values.
    virtual int message_box(const std::string& text, const std::string& title, unsigned flags) = 0;
};

// The button a message box answers with when nobody can be asked.
int default_answer(unsigned flags);

}  // namespace tktsrv
