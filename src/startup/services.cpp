/*
 * Start-up helpers over the platform services held in app.os. The registry wrappers give empty
 * text, false or nothing when no registry service exists. One helper hands control to an already
 * running instance. Another maps the OS version answer to a name and digit, and a last one shows a
 * fatal message and ends the program. GET_WINDOWS_VERSION and SHOW_FATAL_MESSAGE write their
 * results into app.g and app.window, which the rest of the program reads.
 */
#include "startup/services.h"

#include "platform/instance.h"
#include "platform/vbtext.h"

namespace tktsrv {

std::string REG_READ_TEXT(App& app, RegRoot root, const std::string& key, const std::string& name) {
    if (!app.os.registry)
        return {};
    auto v = app.os.registry->query(root, key, name);
    if (!v || v->type != regtype::kSz)
        return {};
    // REG_SZ data may carry its terminating NUL, so the text is cut at the first NUL.
    auto nul = v->data.find('\0');
    return nul == std::string::npos ? v->data : v->data.substr(0, nul);
}

bool REG_WRITE_TEXT(App& app, RegRoot root, const std::string& key, const std::string& name,
                    const std::string& text) {
    // Short-circuits to false without calling set_text when there is no registry service.
    return app.os.registry && app.os.registry->set_text(root, key, name, text);
}

void REG_DELETE_VALUE(App& app, RegRoot root, const std::string& key, const std::string& name) {
    if (app.os.registry)
        app.os.registry->delete_value(root, key, name);
}

void ACTIVATE_PREV_INSTANCE(App& app) {
    // This instance must not find itself by its own title.
    const std::string title = app.g.GLOBAL_APP_TITLE;
    app.g.GLOBAL_APP_TITLE = "unwanted instance";
    // When a previous instance is found the altered title is left in place, because end_program(1)
    // follows at once.
    bool found = app.os.instance && app.os.instance->activate_previous();
    if (!found) {
        app.g.GLOBAL_APP_TITLE = title;
        return;
    }
    app.end_program(1);
}

WindowsVersionName windows_version_name(const OsVersion& v) {
    // For example, kWindowsNT with major 6 and minor 1 gives "Windows 7/Server 2008 R2" and "6".
    // An NT major outside 3 to 6 gives an empty digit, which GET_WINDOWS_VERSION treats as "keep
    // the current digit". An unknown platform gives an empty name and an empty digit.
    switch (v.platform_id) {
        case OsVersion::kWin32s:
            return {"Win32s on Windows 3.1", "3"};
        case OsVersion::kWindows:
            // Every minor other than 0 and 90 counts as Windows 98. All three names carry digit
            // "3".
            if (v.minor == 0)
                return {"Windows 95", "3"};
            if (v.minor == 90)
                return {"Windows Me", "3"};
            return {"Windows 98", "3"};
        case OsVersion::kWindowsNT:
            switch (v.major) {
                case 3:
                    return {"Windows NT 3.5", "3"};
                case 4:
                    return {"Windows NT 4.0", "4"};
                case 5:
                    switch (v.minor) {
                        case 0:
                            return {"Windows 2000", "5"};
                        case 1:
                            return {"Windows XP", "5"};
                        case 2:
                            return {"Windows Server 2003", "5"};
                        default:
                            return {"Windows NT", "5"};
                    }
                case 6:
                    switch (v.minor) {
                        case 0:
                            return {"Windows Vista/Server 2008", "6"};
                        case 1:
                            return {"Windows 7/Server 2008 R2", "6"};
                        case 2:
                            return {"Windows 8/Server 2012", "6"};
                        case 3:
                            return {"Windows 8.1/Server 2012 R2", "6"};
                        default:
                            return {"Windows NT", "6"};
                    }
                default:
                    return {"Windows NT", ""};
            }
        default:
            return {"", ""};
    }
}

std::string GET_WINDOWS_VERSION(App& app) {
    std::string name;
    // The digit starts from the stored value, so an empty digit from the table leaves
    // GLOBAL_WIN_VERSION unchanged.
    std::string digit = app.g.GLOBAL_WIN_VERSION;
    if (!app.os.os_version) {
        name = "Unable to identify your version of Windows.";
    } else {
        auto v = windows_version_name(*app.os.os_version);
        name = v.name;
        if (!v.digit.empty())
            digit = v.digit;
    }
    // The folder checks run after the query and override it. SysWOW64 is checked last, so a
    // machine that has both folders ends with "6".
    if (is_present(app, "C:\\Winnt\\System32"))
        digit = "4";
    if (is_present(app, "C:\\Windows\\SysWOW64"))
        digit = "6";
    app.g.GLOBAL_WIN_VERSION = digit;
    return name;
}

void SHOW_FATAL_MESSAGE(App& app, const std::string& text, int seconds,
                        std::optional<int> font_size) {
    // app.os.window must be set, because it is dereferenced without a check.
    MainWindow& w = *app.os.window;
    w.set_busy_pointer(true);
    app.window.label = text;
    w.set_label(text);
    // On the main or development machine the window stays up for `seconds` at font_size (16 when
    // none is given). Elsewhere it is shown for 5 seconds and hidden, and both arguments are
    // ignored. The app.window fields mirror what is applied to w.
    if (is_main_machine(app) || is_dev_machine(app)) {
        app.window.font_size = font_size.value_or(16);
        w.set_font_size(app.window.font_size);
        app.window.image_visible = true;
        app.window.label_visible = true;
        app.window.visible = true;
        w.set_visible(true);
        w.repaint();
        app.loop.wait_dispatching(seconds);
    } else {
        app.window.visible = true;
        w.set_visible(true);
        w.repaint();
        app.loop.wait_dispatching(5);
        app.window.visible = false;
        w.set_visible(false);
    }
    w.set_busy_pointer(false);
    // Both branches end with exit code 1.
    app.end_program(1);
}

}  // namespace tktsrv
