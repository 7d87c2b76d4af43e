// Real programs run by end-to-end tests: a child process killed if the test
// leaves it running, and a poll with a deadline (the only waiting allowed).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the child inherits the test process's environment.
extern char** environ;

namespace tktsrv::testing {

// Polls done() every 20 ms and returns true as soon as it holds; it returns false only after a
// call of done() has failed once the steady-clock deadline has passed, so even a zero limit calls
// done() at least once.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ChildProcess {
public:
    // program: a path; output: where stdout and stderr go.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& output) {
        // The program path doubles as argv[0]; p points into these strings, so argv must stay
        // alive until posix_spawn has returned.
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> p;
        for (auto& a : argv) p.push_back(a.data());
        p.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child reads from /dev/null so it cannot block waiting for input; the output file is
        // truncated on each spawn, and stderr is duplicated only after stdout is opened, so both
        // streams land in the same file.
        posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
        // posix_spawn does no PATH search, so program must be a usable path; on failure pid_ stays
        // -1, started() is false, ended() never turns true, wait_exit gives no value and kill_now
        // does nothing.
        if (posix_spawn(&pid_, p[0], &fa, nullptr, p.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    // A child still running when the test ends is killed and reaped here, so a failed assertion
    // leaves no stray process.
    ~ChildProcess() { kill_now(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    bool ended() {
        int status = 0;
        // Reaps without blocking and only until a code is recorded; a signal death is encoded as
        // 128 plus the signal, e.g. SIGKILL (9) gives 137.
        if (pid_ > 0 && !exit_code_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return exit_code_.has_value();
    }
    // The exit code once it has ended within the limit.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        // The poll's own result is ignored; exit_code_ stays empty when the child has not ended
        // within the limit.
        wait_for([&] { return ended(); }, limit);
        return exit_code_;
    }
    void kill_now() {
        if (pid_ > 0 && !exit_code_) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exit_code_ = 128 + SIGKILL;
        }
    }

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

}  // namespace tktsrv::testing
