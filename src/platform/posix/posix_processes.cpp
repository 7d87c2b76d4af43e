// POSIX (Linux) adapter of the processes port.
#include "platform/posix/posix_processes.h"
#include "platform/posix/unique_fd.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

extern char** environ;

namespace tktsrv {
namespace {

constexpr std::string_view kDeletedMark = " (deleted)";
// How long terminate() waits for the kernel to finish off the process.
constexpr int kExitWaitMs = 2000;

using Fd = UniqueFd;

// Owns a /proc listing.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int pidfd_send_signal(int fd, int sig) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

std::string folder_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Owns the two spawn descriptions.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawnattr_init(&attr);
        ::posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
};

}  // namespace

std::string module_path_at(int proc_dir_fd) {
    char buf[4096];
    ssize_t n = ::readlinkat(proc_dir_fd, "exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    std::string path(buf, static_cast<std::size_t>(n));
    // A binary replaced while it runs reads "<path> (deleted)"; it is still
    // the program that was started from <path>.
    if (path.size() > kDeletedMark.size() && path.ends_with(kDeletedMark)) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            path.resize(path.size() - kDeletedMark.size());
    }
    return path;
}

PosixProcesses::PosixProcesses(std::string only_under) : only_under_(std::move(only_under)) {
    while (only_under_.size() > 1 && only_under_.back() == '/') only_under_.pop_back();
}

PosixProcesses::~PosixProcesses() {
    reap_children();
}

void PosixProcesses::reap_children() {
    std::erase_if(children_, [](pid_t pid) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        return r == pid || (r < 0 && errno == ECHILD);
    });
}

std::vector<Processes::Process> PosixProcesses::list() {
    reap_children();
    std::vector<Process> out;
    std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
    if (!proc)
        return out;
    while (dirent* e = ::readdir(proc.get())) {
        const char* name = e->d_name;
        if (*name == '\0' || !std::all_of(name, name + std::strlen(name),
                                          [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        Process p;
        p.id = static_cast<std::uint32_t>(std::strtoul(name, nullptr, 10));
        Fd dir(::openat(dirfd(proc.get()), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0) {
            p.handle = dir.get();
            p.module_path = module_path_at(dir.get());
        }
        if (!only_under_.empty() && !p.module_path.starts_with(only_under_ + "/"))
            continue;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<Processes::StepFailure> PosixProcesses::terminate(std::uint32_t id) {
    std::vector<StepFailure> failures;
    const pid_t pid = static_cast<pid_t>(id);
    Fd handle(pidfd_open(pid));
    if (handle.get() < 0 && errno != ENOSYS) {
        // Like a null handle: every call on it fails.
        std::int32_t e = errno;
        failures = {{Step::kReadExitCode, e}, {Step::kTerminate, e}, {Step::kCloseHandle, EBADF}};
        return failures;
    }
    const bool have_handle = handle.get() >= 0;
    auto send = [&](int sig) {
        return have_handle ? pidfd_send_signal(handle.get(), sig) : ::kill(pid, sig);
    };
    // Signal 0 asks whether the process is still there: what the exit code
    // (STILL_ACTIVE) tells on Windows.
    if (send(0) != 0)
        failures.push_back({Step::kReadExitCode, errno});
    if (send(SIGKILL) != 0) {
        failures.push_back({Step::kTerminate, errno});
    } else if (have_handle) {
        // The kill is delivered at once but the process needs a moment to go;
        // callers look at the process table right after this.
        pollfd pfd{handle.get(), POLLIN, 0};
        while (::poll(&pfd, 1, kExitWaitMs) < 0 && errno == EINTR) {
        }
    }
    if (have_handle && ::close(handle.release()) != 0)
        failures.push_back({Step::kCloseHandle, errno});
    reap_children();
    return failures;
}

Processes::Started PosixProcesses::start(const std::string& program,
                                         const std::vector<std::string>& args) {
    reap_children();
    SpawnSetup setup;
    // Its own session, no terminal: the program outlives us and never gets
    // the signals of our terminal.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig :
         {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM}) {
        sigaddset(&defaults, sig);
    }
    ::posix_spawnattr_setflags(&setup.attr,
                               POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setsigmask(&setup.attr, &none);
    ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    ::posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    const std::string folder = folder_of(program);
    ::posix_spawn_file_actions_addchdir_np(&setup.actions, folder.c_str());

    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    // glibc reports a failed exec (missing file, no execute permission, not an
    // executable) here, so a zero task id means the program never ran.
    int rc =
        ::posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    if (rc != 0)
        return {0, rc};
    children_.push_back(pid);
    return {static_cast<std::uint32_t>(pid), 0};
}

std::uint32_t PosixProcesses::self_id() {
    return static_cast<std::uint32_t>(::getpid());
}

}  // namespace tktsrv
