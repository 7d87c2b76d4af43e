// POSIX adapter of the main-window port (headless).
#include "platform/posix/headless_window.h"

#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iostream>

namespace tktsrv {

int default_answer(unsigned flags) {
    unsigned buttons = flags & 0xF;
    unsigned def = flags & 0xF00;
    switch (buttons) {
        case mb::kYesNoCancel:
            return def == mb::kDefButton2 ? mb::kAnswerNo
                   : def == mb::kDefButton3 ? mb::kAnswerCancel
                                            : mb::kAnswerYes;
        case mb::kYesNo:
            return def == mb::kDefButton2 ? mb::kAnswerNo : mb::kAnswerYes;
        default:
            return mb::kAnswerOk;
    }
}

std::string cp1252_to_utf8(const std::string& text) {
    // 0x80..0x9F differ from Latin-1; the rest maps one to one.
    static constexpr std::array<std::uint16_t, 32> high = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        std::uint32_t cp = c >= 0x80 && c < 0xA0 ? high[c - 0x80] : c;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

HeadlessWindow::HeadlessWindow(std::FILE* out, bool use_syslog) : out_(out), syslog_(use_syslog) {
    if (syslog_) openlog("TKTSRV", LOG_PID, LOG_DAEMON);
}

void HeadlessWindow::say(const std::string& text) {
    std::string flat;
    for (char c : cp1252_to_utf8(text)) flat += (c == '\r' || c == '\n') ? ' ' : c;
    if (out_) {
        std::fprintf(out_, "TKTSRV: %s\n", flat.c_str());
        std::fflush(out_);
    }
    if (syslog_) syslog(LOG_NOTICE, "%s", flat.c_str());
}

void HeadlessWindow::set_visible(bool visible) {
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
    if (isatty(STDIN_FILENO) && (buttons == mb::kYesNo || buttons == mb::kYesNoCancel)) {
        std::string prompt = cp1252_to_utf8(title) + ": " + cp1252_to_utf8(text) +
                             (buttons == mb::kYesNo ? " [s/n] " : " [s/n/c] ");
        for (;;) {
            std::fprintf(stderr, "%s", prompt.c_str());
            std::fflush(stderr);
            std::string reply;
            if (!std::getline(std::cin, reply)) break;
            if (reply.empty()) break;
            char c = static_cast<char>(std::tolower(static_cast<unsigned char>(reply[0])));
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
