// Windows adapter of the main-window port.
#include "platform/win32/win32_window.h"

#include <windows.h>

#include "platform/win32/win32_handles.h"

namespace tktsrv {
namespace {

constexpr int kLabelId = 101;
constexpr int kImageId = 102;
constexpr int kWidth = 640, kHeight = 240, kMargin = 12, kIcon = 48;

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_CLOSE:
            // Closing by hand only hides it: the program goes on running.
            ::ShowWindow(hwnd, SW_HIDE);
            return 0;
        case WM_SETCURSOR: {
            auto busy = ::GetPropA(hwnd, "TKTSRV.busy");
            // The busy property set by set_busy_pointer shows the wait cursor over the client area
            // only. The caption and borders keep their usual pointers through DefWindowProcA.
            if (busy && LOWORD(lp) == HTCLIENT) {
                ::SetCursor(::LoadCursor(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        }
        default:
            break;
    }
    return ::DefWindowProcA(hwnd, msg, wp, lp);
}

ATOM register_class() {
    // The class is registered once per process, on first use. A failure leaves the atom 0, which
    // the constructor takes as no window.
    static ATOM atom = [] {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = main_window_proc;
        wc.hInstance = ::GetModuleHandleA(nullptr);
        wc.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
        wc.hIcon = ::LoadIcon(nullptr, IDI_INFORMATION);
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        wc.lpszClassName = kMainWindowClass;
        return ::RegisterClassExA(&wc);
    }();
    return atom;
}

// A CR alone ends a line in the label, as it did in the old label control.
std::string label_lines(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // Example: "A\rB" becomes "A\r\nB", and a final "\r" gets its "\n". An existing "\r\n" is
        // left as it is.
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n'))
            out += '\n';
    }
    return out;
}

}  // namespace

// The native handles stay out of the header. The label and the image are child controls of the
// main window.
struct Win32Window::Impl {
    win32::Window window;
    HWND label = nullptr;
    HWND image = nullptr;
    win32::Font font;
};

Win32Window::Win32Window(const std::string& title, MessageBoxFn box)
    : impl_(new Impl), box_(std::move(box)) {
    // Without a replacement, the box is MessageBoxA itself.
    if (!box_) {
        box_ = [](HWND owner, const std::string& text, const std::string& caption, unsigned flags) {
            return ::MessageBoxA(owner, text.c_str(), caption.c_str(), flags);
        };
    }
    // If the class or the window cannot be made, the constructor returns with no window. The
    // methods below then skip their window calls, and message boxes get a null owner.
    if (!register_class())
        return;
    HINSTANCE inst = ::GetModuleHandleA(nullptr);
    impl_->window = win32::Window(
        ::CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMainWindowClass, title.c_str(),
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, CW_USEDEFAULT, CW_USEDEFAULT,
                          kWidth, kHeight, nullptr, nullptr, inst, nullptr));
    HWND w = impl_->window.get();
    if (!w)
        return;
    impl_->image = ::CreateWindowExA(
        0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_ICON, kMargin, kMargin, kIcon, kIcon, w,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kImageId)), inst, nullptr);
    // The label sits to the right of the icon: x = 2·12 + 48 = 72, width 640 − 48 − 48 = 544,
    // height 240 − 60 = 180.
    impl_->label =
        ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFT, kMargin * 2 + kIcon,
                          kMargin, kWidth - kIcon - kMargin * 4, kHeight - kMargin * 5, w,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLabelId)), inst, nullptr);
    // This puts the information icon into the image control from the start.
    set_image("");
}

Win32Window::~Win32Window() {
    // The busy property is taken off the window before the Impl holding it is deleted.
    if (impl_->window)
        ::RemovePropA(impl_->window.get(), "TKTSRV.busy");
    delete impl_;
}

HWND Win32Window::handle() const {
    return impl_->window.get();
}

void Win32Window::set_title(const std::string& title) {
    if (impl_->window)
        ::SetWindowTextA(impl_->window.get(), title.c_str());
}

void Win32Window::set_label(const std::string& text) {
    if (impl_->label)
        ::SetWindowTextA(impl_->label, label_lines(text).c_str());
}

std::string Win32Window::label_text() const {
    if (!impl_->label)
        return {};
    // Text longer than the buffer comes back cut short, and a failed read gives 0 and so an empty
    // string.
    char buf[4096];
    int n = ::GetWindowTextA(impl_->label, buf, sizeof buf);
    return std::string(buf, static_cast<std::size_t>(n > 0 ? n : 0));
}

void Win32Window::set_visible(bool visible) {
    if (!impl_->window)
        return;
    if (visible) {
        // Shown in front without taking the focus from the operator's program.
        ::ShowWindow(impl_->window.get(), SW_SHOWNOACTIVATE);
        ::SetWindowPos(impl_->window.get(), HWND_TOPMOST, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    } else {
        ::ShowWindow(impl_->window.get(), SW_HIDE);
    }
}

void Win32Window::repaint() {
    if (!impl_->window)
        return;
    ::RedrawWindow(impl_->window.get(), nullptr, nullptr,
                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void Win32Window::set_image(const std::string&) {
    // imgMSG shows the information icon whatever picture name it is given.
    if (impl_->image)
        ::SendMessageA(impl_->image, STM_SETICON,
                       reinterpret_cast<WPARAM>(::LoadIcon(nullptr, IDI_INFORMATION)), 0);
}

void Win32Window::set_font_size(int points) {
    // The size is recorded even when there is no label or the size is not positive, so
    // label_font_points reports what was asked.
    font_points_ = points;
    if (!impl_->label || points <= 0)
        return;
    HDC dc = ::GetDC(impl_->label);
    // Without a device context, the DPI is taken as 96.
    int dpi = dc ? ::GetDeviceCaps(dc, LOGPIXELSY) : 96;
    if (dc)
        ::ReleaseDC(impl_->label, dc);
    // A negative height asks for that character height in pixels: 24 points at 96 DPI is
    // −MulDiv(24, 96, 72) = −32.
    win32::Font font(::CreateFontA(-::MulDiv(points, dpi, 72), 0, 0, 0, FW_BOLD, FALSE, FALSE,
                                   FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                   DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "Arial"));
    if (!font)
        return;
    ::SendMessageA(impl_->label, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), TRUE);
    // The old font is released only once the label no longer uses it.
    impl_->font = std::move(font);
}

void Win32Window::set_busy_pointer(bool busy) {
    // main_window_proc reads the window property on later WM_SETCURSOR messages. SetCursor changes
    // the pointer now, without waiting for the mouse to move.
    busy_ = busy;
    if (impl_->window) {
        if (busy)
            ::SetPropA(impl_->window.get(), "TKTSRV.busy", reinterpret_cast<HANDLE>(1));
        else
            ::RemovePropA(impl_->window.get(), "TKTSRV.busy");
    }
    ::SetCursor(::LoadCursor(nullptr, busy ? IDC_WAIT : IDC_ARROW));
}

int Win32Window::message_box(const std::string& text, const std::string& title, unsigned flags) {
    // Without a window, the owner handle passed on is null.
    int answer = box_(impl_->window.get(), text, title, flags);
    // A box that could not be shown answers with its default button.
    return answer == 0 ? default_answer(flags) : answer;
}

}  // namespace tktsrv
