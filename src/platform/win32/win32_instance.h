// Windows: one instance per program folder through a named mutex; a second
// instance brings the first one's main window forward (FindWindowA, OpenIcon,
// SetForegroundWindow).
#pragma once

#include <functional>
#include <string>

#include "platform/instance.h"
#include "platform/win32/win32_handles.h"

namespace tktsrv {

class Win32Instance : public SingleInstance {
public:
    // mutex_name: unique per program folder; title: the main window's title;
    // rename_own(text): retitles this instance's own window, so that the
    // search never finds itself.
    Win32Instance(std::string mutex_name, std::string title,
                  std::function<void(const std::string&)> rename_own = {});
    Win32Instance(const Win32Instance&) = delete;
    Win32Instance& operator=(const Win32Instance&) = delete;

    bool first_instance() override;
    bool activate_previous() override;

private:
    std::string mutex_name_;
    std::string title_;
    std::function<void(const std::string&)> rename_own_;
    win32::Handle mutex_;  // held for the life of the process
};

// A mutex name for a program folder: folders that differ only in case share it.
std::string instance_mutex_name(const std::string& program_folder);

}  // namespace tktsrv
