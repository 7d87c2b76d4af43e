// The real main window. It needs a desktop: under wine that is an X server
// (the test script runs these tests under xvfb-run).
#include "platform/win32/win32_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/win32_clock.h"
#include "platform/win32/win32_instance.h"
#include "platform/win32/win32_timers.h"

namespace tktsrv {
namespace {

// Records one call made to the window's message-box function, so a test can check the owner
// handle, both texts and the flags it was passed.
struct Box {
    HWND owner;
    std::string text, title;
    unsigned flags;
};

// Each test gets a fresh window whose message-box function appends to boxes and returns the
// current value of answer; answer starts as kAnswerNo and a test may change it between calls.
struct Win32WindowTest : ::testing::Test {
    std::vector<Box> boxes;
    int answer = mb::kAnswerNo;
    Win32Window window{"TKTSRV-window-test", [this](HWND owner, const std::string& text,
                                                    const std::string& title, unsigned flags) {
                           boxes.push_back({owner, text, title, flags});
                           return answer;
                       }};
    void SetUp() override {
        // Without a window handle every test in the fixture is skipped rather than failed, since
        // all of them work on that handle.
        if (!window.handle())
            GTEST_SKIP() << "no desktop to create a window on (run under xvfb-run)";
    }
};

// The window is expected to be created hidden and to belong to the kMainWindowClass class.
TEST_F(Win32WindowTest, HiddenWindowShowsTheLabelAndHidesAgain) {
    HWND w = window.handle();
    char cls[64];
    ::GetClassNameA(w, cls, sizeof cls);
    EXPECT_STREQ(cls, kMainWindowClass);
    EXPECT_FALSE(::IsWindowVisible(w));

    // The label text uses a lone \r as its line break; reading it back gives \r\n, so the window
    // widens each break to CR LF.
    window.set_label("Hay Que Hacer el Cierre 'Z'\rOtra linea");
    EXPECT_EQ(window.label_text(), "Hay Que Hacer el Cierre 'Z'\r\nOtra linea");
    window.set_font_size(24);
    // The font is read from the child control with id 101, which is where set_font_size is
    // expected to act.
    HFONT font = reinterpret_cast<HFONT>(::SendMessageA(::GetDlgItem(w, 101), WM_GETFONT, 0, 0));
    ASSERT_NE(font, nullptr);
    LOGFONTA lf{};
    ::GetObjectA(font, sizeof lf, &lf);
    HDC dc = ::GetDC(nullptr);
    int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    // Point size becomes a negative pixel height scaled by the screen's vertical dpi: at 96 dpi,
    // MulDiv(24, 96, 72) is 32, so lfHeight must be -32.
    EXPECT_EQ(lf.lfHeight, -::MulDiv(24, dpi, 72));

    // Repainting while visible must not fail or hide the window; hiding afterwards must take
    // effect at once.
    window.set_visible(true);
    window.repaint();
    EXPECT_TRUE(::IsWindowVisible(w));
    window.set_visible(false);
    EXPECT_FALSE(::IsWindowVisible(w));
}

TEST_F(Win32WindowTest, MessageBoxesGetTheFlagsAsGivenAndTheWindowAsOwner) {
    const unsigned flags = mb::kYesNo | mb::kIconQuestion | mb::kDefButton2 | mb::kSetForeground;
    // The recorder returns kAnswerNo here, and message_box must pass that answer through
    // unchanged.
    EXPECT_EQ(window.message_box("Conectar la impresora?", "TKTSRV", flags), mb::kAnswerNo);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, window.handle());
    EXPECT_EQ(boxes[0].text, "Conectar la impresora?");
    EXPECT_EQ(boxes[0].title, "TKTSRV");
    EXPECT_EQ(boxes[0].flags, flags);
    // A box that could not be shown answers with its default button.
    answer = 0;
    // With kYesNo and kDefButton2 the default is the second button, No, so a 0 from the box
    // function still yields kAnswerNo.
    EXPECT_EQ(window.message_box("x", "y", flags), mb::kAnswerNo);
}

TEST_F(Win32WindowTest, BusyPointerIsTheHourglassOverTheWindow) {
    // The busy state is kept both in the window object and as the "TKTSRV.busy" property on the
    // handle, and clearing it must remove the property.
    window.set_busy_pointer(true);
    EXPECT_TRUE(window.busy());
    EXPECT_NE(::GetPropA(window.handle(), "TKTSRV.busy"), nullptr);
    window.set_busy_pointer(false);
    EXPECT_EQ(::GetPropA(window.handle(), "TKTSRV.busy"), nullptr);
}

TEST_F(Win32WindowTest, ASecondInstanceFindsTheFirstByItsTitleButNeverItself) {
    std::vector<std::string> renames;
    // This instance uses the fixture window's title, so activate_previous finds that window; the
    // rename callback is first asked to set "unwanted instance".
    Win32Instance second("Local\\TKTSRV-window-test", "TKTSRV-window-test",
                         [&](const std::string& t) { renames.push_back(t); });
    EXPECT_TRUE(second.activate_previous());
    EXPECT_EQ(renames, std::vector<std::string>{"unwanted instance"});

    // Our own window retitled: nothing else carries the title, so nothing is found.
    renames.clear();
    // Here the rename callback also retitles the fixture window, so once it is renamed to
    // "unwanted instance" no window carries the searched title and the search fails; the second
    // call restores the original title.
    Win32Instance alone("Local\\TKTSRV-window-test", "TKTSRV-window-test",
                        [&](const std::string& t) {
                            renames.push_back(t);
                            window.set_title(t);
                        });
    EXPECT_FALSE(alone.activate_previous());
    EXPECT_EQ(renames, (std::vector<std::string>{"unwanted instance", "TKTSRV-window-test"}));
    char title[64];
    ::GetWindowTextA(window.handle(), title, sizeof title);
    EXPECT_STREQ(title, "TKTSRV-window-test");
}

TEST_F(Win32WindowTest, TheLoopsTimersAreTheWindowsOwn) {
    // Timers built on the main window's handle must place their countdowns on that window, not on
    // a message-only one.
    Win32WindowTimers timers(window.handle());
    EXPECT_EQ(timers.window(), window.handle());
    Win32Clock clock;
    EventLoop loop{clock};
    loop.use_timer_host(&timers);
    Timer& t = loop.add_timer("t");
    int ticks = 0;
    t.set_handler([&] { ++ticks; });
    t.set_interval(20);
    t.set_enabled(true);
    loop.run_for_ms(200);
    EXPECT_GE(ticks, 2);
    // KillTimer succeeding on id 1 shows the enabled timer was still set on the main window when
    // the run ended.
    EXPECT_TRUE(::KillTimer(window.handle(), 1)) << "the timer was set on the main window";
}

}  // namespace
}  // namespace tktsrv
