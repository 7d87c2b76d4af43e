// POSIX adapter of the single-instance port.
#include "platform/posix/posix_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

namespace tktsrv {
namespace {

char g_notice[160];
std::size_t g_notice_len = 0;

// Runs in the signal handler: only async-signal-safe calls.
extern "C" void on_activate(int) {
    if (g_notice_len > 0) {
        ssize_t ignored = ::write(STDERR_FILENO, g_notice, g_notice_len);
        (void)ignored;
    }
}

void install_activation_handler() {
    static const bool installed = [] {
        int n =
            std::snprintf(g_notice, sizeof g_notice,
                          "TKTSRV: otra instancia pidio mostrar esta; sigue en marcha (pid %ld)\n",
                          static_cast<long>(::getpid()));
        g_notice_len = n > 0 ? static_cast<std::size_t>(n) : 0;
        struct sigaction sa {};
        sa.sa_handler = on_activate;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &sa, nullptr);
        return true;
    }();
    (void)installed;
}

bool same_program(long pid) {
    char mine[4096], theirs[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t a = ::readlink("/proc/self/exe", mine, sizeof mine);
    ssize_t b = ::readlink(link.c_str(), theirs, sizeof theirs);
    return a > 0 && a == b && std::memcmp(mine, theirs, static_cast<std::size_t>(a)) == 0;
}

}  // namespace

PosixInstance::PosixInstance(std::string lock_path) : path_(std::move(lock_path)) {
    // Before any lock is taken: a request that arrives early must not kill us.
    install_activation_handler();
}

PosixInstance::~PosixInstance() = default;

bool PosixInstance::first_instance() {
    if (fd_.valid())
        return true;
    // A lock file made by another user may not open for writing; flock needs
    // no write access, so the lock still works on a read-only descriptor.
    bool can_write = true;
    UniqueFd fd(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid() && (errno == EACCES || errno == EPERM || errno == EROFS)) {
        fd.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        can_write = false;
    }
    // Without the lock this copy cannot know it is alone: it does not start.
    if (!fd.valid()) {
        std::fprintf(stderr,
                     "TKTSRV: no se puede abrir el archivo de bloqueo %s (%s); no arranca para "
                     "no correr junto a otra instancia\n",
                     path_.c_str(), std::strerror(errno));
        return false;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EWOULDBLOCK) {
            std::fprintf(stderr, "TKTSRV: otra instancia esta en marcha (archivo de bloqueo %s)\n",
                         path_.c_str());
        } else {
            std::fprintf(stderr,
                         "TKTSRV: no se puede bloquear el archivo de bloqueo %s (%s); no arranca "
                         "para no correr junto a otra instancia\n",
                         path_.c_str(), std::strerror(e));
        }
        return false;
    }
    if (can_write) {
        char pid[32];
        int n = std::snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(::getpid()));
        if (::ftruncate(fd.get(), 0) == 0 && n > 0) {
            ssize_t ignored = ::pwrite(fd.get(), pid, static_cast<std::size_t>(n), 0);
            (void)ignored;
        }
    }
    fd_ = std::move(fd);
    return true;
}

bool PosixInstance::activate_previous() {
    char buf[32] = {};
    ssize_t n = 0;
    bool held = false;
    {
        UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid())
            return false;
        n = ::read(fd.get(), buf, sizeof buf - 1);
        // Only while the lock is held is the pid in the file a live instance.
        held = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    }
    if (n <= 0 || !held)
        return false;
    char* end = nullptr;
    long pid = std::strtol(buf, &end, 10);
    if (pid <= 1 || pid == static_cast<long>(::getpid()))
        return false;
    // The pid may be stale (an instance that could not write the file holds
    // the lock): SIGUSR1 would end any other program, so only ours gets it.
    if (!same_program(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGUSR1) == 0;
}

}  // namespace tktsrv
