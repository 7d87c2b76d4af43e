// POSIX: the processes port over /proc, pidfds and posix_spawn.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/processes.h"

namespace tktsrv {

class PosixProcesses : public Processes {
public:
    // only_under: when not empty, the process table shows only the programs
    // that live below that folder, so that tests sharing a machine never see
    // (nor end) anyone else's processes.
    explicit PosixProcesses(std::string only_under = {});
    ~PosixProcesses() override;
    PosixProcesses(const PosixProcesses&) = delete;
    PosixProcesses& operator=(const PosixProcesses&) = delete;

    std::vector<Process> list() override;
    std::vector<StepFailure> terminate(std::uint32_t id) override;
    Started start(const std::string& program, const std::vector<std::string>& args) override;
    std::uint32_t self_id() override;

private:
    // Collects the programs this process started that have ended, so that they
    // do not linger as zombies while we run.
    void reap_children();

    std::string only_under_;
    std::vector<pid_t> children_;
};

// The executable behind /proc/<pid>/exe read through an open /proc/<pid>
// folder; a binary replaced on disk since it started keeps its old path.
std::string module_path_at(int proc_dir_fd);

}  // namespace tktsrv
