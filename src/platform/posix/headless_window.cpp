// POSIX adapter of the main-window port (headless).
#include "platform/posix/headless_window.h"

#include "platform/cp1252.h"
#include "platform/vbtext.h"

#include <syslog.h>
#include <unistd.h>

#include <iostream>

namespace tktsrv {

// The syslog identity is opened once here, so every later syslog call in say carries the TKTSRV
// tag and the process id.
HeadlessWindow::HeadlessWindow(std::FILE* out, bool use_syslog) : out_(out), syslog_(use_syslog) {
    if (syslog_) openlog("TKTSRV", LOG_PID, LOG_DAEMON);
}

void HeadlessWindow::say(const std::string& text) {
    std::string flat;
    // The Windows-1252 text is converted to UTF-8 and each CR or LF becomes a space, so a two-line
    // message stays on one log line: "A\r\nB" becomes "A  B".
    for (char c : cp1252::to_utf8(text, cp1252::Undefined::kReplace)) flat += (c == '\r' || c == '\n') ? ' ' : c;
    if (out_) {
        std::fprintf(out_, "TKTSRV: %s\n", flat.c_str());
        std::fflush(out_);
    }
    if (syslog_) syslog(LOG_NOTICE, "%s", flat.c_str());
}

void HeadlessWindow::set_visible(bool visible) {
    // Clearing only on a hidden-to-shown change lets repaint say the same label once more for each
    // new showing.
    if (visible && !visible_) last_said_.clear();
    visible_ = visible;
}

void HeadlessWindow::repaint() {
    // Said once per showing, however often the label is repainted.
    if (visible_ && label_ != last_said_) {
        say(label_);
        last_said_ = label_;
    }
}

int HeadlessWindow::message_box(const std::string& text, const std::string& title, unsigned flags) {
    int answer = default_answer(flags);
    unsigned buttons = flags & 0xF;
    // Only Yes/No questions are asked, and only when stdin is a terminal; any other buttons, or no
    // terminal, fall through to saying the text and returning the default.
    if (isatty(STDIN_FILENO) && (buttons == mb::kYesNo || buttons == mb::kYesNoCancel)) {
        std::string prompt = cp1252::to_utf8(title, cp1252::Undefined::kReplace) + ": " + cp1252::to_utf8(text, cp1252::Undefined::kReplace) +
                             (buttons == mb::kYesNo ? " [s/n] " : " [s/n/c] ");
        for (;;) {
            std::fprintf(stderr, "%s", prompt.c_str());
            std::fflush(stderr);
            std::string reply;
            // End of input or an empty reply takes the default answer; any other reply that is not
            // recognised asks again.
            if (!std::getline(std::cin, reply)) break;
            if (reply.empty()) break;
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(reply[0])));
            // 's' counts as yes alongside 'y', matching the [s/n] prompt.
            if (c == 's' || c == 'y') return mb::kAnswerYes;
            if (c == 'n') return mb::kAnswerNo;
            if (c == 'c' && buttons == mb::kYesNoCancel) return mb::kAnswerCancel;
        }
        return answer;
    }
    say(title + ": " + text);
    return answer;
}

}  // namespace tktsrv
