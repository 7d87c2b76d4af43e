// Windows: facts about this machine and this program that only the system knows.
#pragma once

#include <optional>
#include <string>

#include "platform/os_version.h"
#include "platform/regional.h"

namespace tktsrv {

// GetComputerNameA; empty when the call fails.
std::string win32_computer_name();
// GetVersionExA with the 148-byte record; empty when the call fails. Without
// a compatibility manifest Windows 8.1 and later answer 6.2, as they did for
// the program this one replaces.
std::optional<OsVersion> win32_os_version();
// The folder of the running executable, without a trailing backslash.
std::string win32_executable_folder();
// The user's regional settings (decimal and thousands separators, short date
// and long time patterns).
Regional win32_regional();

}  // namespace tktsrv

namespace tktsrv {

// Sends stdout and stderr to the console of the program that started this
// one, when it has one (a windowed program gets none of its own).
void win32_attach_parent_console();

}  // namespace tktsrv
