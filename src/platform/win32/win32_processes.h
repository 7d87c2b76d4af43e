// Windows: the processes port over EnumProcesses and friends.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace tktsrv {

class Win32Processes : public Processes {
public:
    // EnumProcesses(ids, bytes, &returned): replaceable so that tests can
    // watch the buffer grow.
    using EnumFn =
        std::function<bool(std::uint32_t* ids, std::uint32_t bytes, std::uint32_t* returned)>;
    explicit Win32Processes(EnumFn enumerate = {});

    std::vector<Process> list() override;
    std::vector<StepFailure> terminate(std::uint32_t id) override;
    // Shown minimised without taking the focus (SW_SHOWMINNOACTIVE); the task
    // identifier is the new process's id.
    Started start(const std::string& program, const std::vector<std::string>& args) override;
    std::uint32_t self_id() override;

    // The identifiers EnumProcesses gives, the buffer doubling from 8 bytes
    // for as long as the system fills it.
    std::vector<std::uint32_t> enumerate_ids();

private:
    EnumFn enumerate_;
};

// A command line whose arguments CommandLineToArgvW splits back as given.
std::string win32_command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace tktsrv
