// Processes port: the machine's process table, ending a process and starting a
// program in the background.
// Promises: list() visits every process of the machine, in the order the system
// gives them; a process whose executable cannot be read (another account's, a
// kernel thread, a zombie) is listed with an empty module path. Paths are native.
// terminate() and start() report failures in their result, with the platform's
// error code (GetLastError, errno); nothing here raises. start() never waits
// for the program to end and leaves it running when this process ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tktsrv {

// How executables are named on this platform.
#ifdef _WIN32
inline constexpr std::string_view kExecutableSuffix = ".exe";
#else
inline constexpr std::string_view kExecutableSuffix = "";
#endif

class Processes {
public:
    struct Process {
        std::uint32_t id = 0;
        std::string module_path;  // the executable it runs; empty when unreadable
        std::int64_t handle = 0;  // the query handle it was read through (for traces)
    };

    // The three calls of a termination whose failures are worth a trace.
    enum class Step { kReadExitCode, kTerminate, kCloseHandle };
    struct StepFailure {
        Step step;
        std::int32_t code;
        friend bool operator==(const StepFailure&, const StepFailure&) = default;
    };

    struct Started {
        std::uint32_t task_id = 0;  // 0 when the program did not start
        std::int32_t error = 0;     // why, when it did not
    };

    virtual ~Processes() = default;

    virtual std::vector<Process> list() = 0;
    // Ends the process at once, as TerminateProcess does; empty when every step worked.
    virtual std::vector<StepFailure> terminate(std::uint32_t id) = 0;
    // Starts a program detached from this one: no console or terminal, no focus
    // taken, working folder = the program's folder.
    virtual Started start(const std::string& program, const std::vector<std::string>& args) = 0;
    // This process's own identifier.
    virtual std::uint32_t self_id() = 0;
};

}  // namespace tktsrv
