/*
 * Dry-runs a command file for the explain command and prints what it would do.
 * explain_command_file builds an App over a virtual clock, the given files, a window that prints
 * operator messages and printers that only record calls. It then runs the interpreter with an
 * Explainer listener. Each line read becomes a row with its line number, position counter and
 * meaning; each printer call becomes a "-> HASARNG(n)" line; an error becomes an error line. No
 * progress record is passed, so a stale document is never cancelled and a file ending inside its
 * document is not reported as failing.
 */
#include "fiscal/explain.h"

#include <fcntl.h>

#include <cstdio>
#include <ostream>

#include "core/app.h"
#include "fiscal/interpreter.h"
#include "platform/cp1252.h"
#include "platform/error.h"
#include "platform/vbtext.h"
#include "printer/sim/recording_printer.h"

namespace tktsrv {
namespace {

// The explanation's own window: a message the program would show is printed.
class ExplainWindow : public MainWindow {
public:
    explicit ExplainWindow(std::ostream& out) : out_(out) {}
    void set_label(const std::string& text) override { label_ = text; }
    // Only showing the window prints anything. The label is converted from Windows-1252 to UTF-8
    // and each CR becomes a space, so the message stays on one row.
    void set_visible(bool visible) override {
        if (visible) {
            std::string flat;
            for (char c : cp1252::to_utf8(label_, cp1252::Undefined::kReplace))
                flat += c == '\r' ? ' ' : c;
            out_ << "        operator message for 5 s: " << flat << "\n";
        }
    }
    void repaint() override {}
    void set_image(const std::string&) override {}
    void set_busy_pointer(bool) override {}
    // No one answers during an explanation, so each box takes the default answer its flags select.
    int message_box(const std::string&, const std::string&, unsigned flags) override {
        return default_answer(flags);
    }

private:
    std::ostream& out_;
    std::string label_;
};

class Explainer : public InterpreterListener {
public:
    explicit Explainer(std::ostream& out) : out_(out) {}
    void on_line(std::int64_t number, const std::string& text, std::int64_t counter,
                 bool keyword) override {
        char head[48];
        std::snprintf(head, sizeof head, "%6lld %7lld  ", static_cast<long long>(number),
                      static_cast<long long>(counter));
        // A text over 40 characters is cut to 37 plus "...", so it never takes more than 40.
        // Padding to 42 keeps the meaning column aligned, with at least one space before it.
        std::string shown = cp1252::to_utf8(text.size() > 40 ? text.substr(0, 37) + "..." : text,
                                            cp1252::Undefined::kReplace);
        out_ << head << shown << std::string(shown.size() < 42 ? 42 - shown.size() : 1, ' ')
             << (keyword ? "keyword" : describe_position(counter)) << "\n";
    }
    // Setting failed makes explain_command_file return 1.
    void on_error(const std::exception& e) override {
        failed = true;
        out_ << "        error "
             << (as_error(e) ? std::to_string(error_number(e)) : std::string("?")) << ": "
             << cp1252::to_utf8(error_description(e), cp1252::Undefined::kReplace)
             << " (the file would end here)\n";
    }
    bool failed = false;

private:
    std::ostream& out_;
};

}  // namespace

int explain_command_file(Files& files, const std::string& path, const Regional& regional,
                         std::ostream& out) {
    VirtualClock clock;
    ExplainWindow window(out);
    Platform platform;
    platform.clock = &clock;
    platform.files = &files;
    platform.window = &window;
    platform.regional = regional;
    // Each printer index gets its own RecordingPrinter whose calls are printed as they happen.
    // `out` is captured by reference, and it outlives the App built just below.
    platform.make_printer = [&out](int index) -> std::unique_ptr<PrinterControl> {
        auto p = std::make_unique<RecordingPrinter>();
        p->on_call = [&out, index](const std::string& call) {
            out << "        -> HASARNG(" << index << ")."
                << cp1252::to_utf8(call, cp1252::Undefined::kReplace) << "\n";
        };
        return p;
    };
    App app(platform);

    std::unique_ptr<LineReader> file;
    // Only an Error raised by the open is reported here, with exit code 2.
    try {
        file = files.open_lines(path);
    } catch (const Error& e) {
        out << path << ": cannot be read (error " << e.number() << ": " << e.description() << ")\n";
        return 2;
    }
    out << "  line counter  content                                   meaning\n";
    Explainer explainer(out);
    RUN_COMMAND_FILE(app, file, &explainer);
    return explainer.failed ? 1 : 0;
}

}  // namespace tktsrv
