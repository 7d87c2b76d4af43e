// Small platform services the start-up code shares: registry values, the
// running instance, the Windows version and the fatal message.
#pragma once

#include <optional>
#include <string>

#include "core/app.h"
#include "platform/registry.h"

namespace tktsrv {

// The empty text for a missing key or value and for any value that is not REG_SZ;
// a REG_SZ holding a NUL gives the text before it.
std::string REG_READ_TEXT(App& app, RegRoot root, const std::string& key, const std::string& name);
// False when the value could not be written (no registry, or refused).
bool REG_WRITE_TEXT(App& app, RegRoot root, const std::string& key, const std::string& name,
                    const std::string& text);
void REG_DELETE_VALUE(App& app, RegRoot root, const std::string& key, const std::string& name);

// Brings the running instance forward and ends this one when it was found;
// returns when none was found (the caller then ends the program).
void ACTIVATE_PREV_INSTANCE(App& app);

// The Windows version name; sets GLOBAL_WIN_VERSION. Other platforms give
// the empty name and leave the digit as it was (apart from the folder checks).
std::string GET_WINDOWS_VERSION(App& app);
// The name and digit for one answer of the version query ("" = digit unchanged).
struct WindowsVersionName {
    std::string name;
    std::string digit;
};
WindowsVersionName windows_version_name(const OsVersion& v);

// Shows the text and ends the program (exit code 1).
[[noreturn]] void SHOW_FATAL_MESSAGE(App& app, const std::string& text, int seconds,
                                     std::optional<int> font_size = std::nullopt);

}  // namespace tktsrv
