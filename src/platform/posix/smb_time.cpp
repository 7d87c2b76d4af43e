// POSIX adapter of the network port (Samba's client for the time of day).
#include "platform/posix/smb_time.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/posix/unique_fd.h"

extern char** environ;

namespace tktsrv {
namespace {

// Output past this many bytes is still read but dropped, so the child never blocks on a full pipe.
constexpr std::size_t kMaxOutput = 4096;

// Steady clock, so a change of the wall clock cannot stretch or cut the command's time-out.
std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// Reads exactly n decimal digits starting at `at`, with no sign or spaces: "0315" at 2 for 2 gives
// 15. Fails when the field runs past the end or holds a non-digit, and `out` may then hold a
// partial value.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
    if (at + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The child's standard streams, released however the spawn ends.
struct SpawnActions {
    // The file actions are destroyed on every return path of run_command, including the early ones
    // after a failed spawn.
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

}  // namespace

CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms) {
    CommandResult result;
    if (argv.empty())
        return result;
    int pipefd[2];
    // Both ends are close-on-exec; the dup2 action gives the child a stdout copy without that
    // flag, so the child keeps no other copy of either end.
    if (::pipe2(pipefd, O_CLOEXEC) != 0)
        return result;
    UniqueFd read_end(pipefd[0]), write_end(pipefd[1]);

    // Inherited TZ and LC_ALL entries are dropped and fixed ones appended, so the child prints
    // times in UTC in the C locale whatever this process has set.
    std::vector<std::string> env_text;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "TZ=", 3) == 0 || std::strncmp(*e, "LC_ALL=", 7) == 0)
            continue;
        env_text.emplace_back(*e);
    }
    env_text.emplace_back("TZ=UTC0");
    env_text.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    // The copy gives writable buffers, because posix_spawnp takes non-const char pointers.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) argp.push_back(s.data());
    argp.push_back(nullptr);

    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&spawn.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, argp[0], &spawn.actions, nullptr, argp.data(), envp.data());
    // Only the child writes: the read ends when it exits.
    write_end.reset();
    if (rc != 0)
        return result;
    result.ran = true;

    // One deadline covers the whole read, so many small reads cannot extend it.
    const std::int64_t deadline = now_ms() + timeout_ms;
    char buf[1024];
    for (;;) {
        std::int64_t left = deadline - now_ms();
        if (left <= 0) {
            result.timed_out = true;
            break;
        }
        pollfd p{read_end.get(), POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        // A poll that ran out loops back to the deadline check, which is where timed_out gets set.
        if (r == 0)
            continue;
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file: every copy of the write end is closed, normally because the child
        // exited.
        if (n <= 0)
            break;
        // Appends only up to kMaxOutput: with 4000 bytes kept and 1024 read, 96 are taken and the
        // rest discarded.
        if (result.out.size() < kMaxOutput)
            result.out.append(
                buf, std::min(static_cast<std::size_t>(n), kMaxOutput - result.out.size()));
    }
    read_end.reset();
    // Only a timed-out child is killed; in every case waitpid reaps it so it does not stay a
    // zombie.
    if (result.timed_out)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // exit_code stays -1 after a time-out or when the child died from a signal.
    if (!result.timed_out && WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    return result;
}

std::optional<TimeOfDay> parse_net_time_system(std::string_view out) {
    std::string_view s = trimmed(out);
    // MMDDhhmmYYYY.SS
    if (s.size() != 15 || s[12] != '.')
        return std::nullopt;
    TimeOfDay t;
    if (!digits(s, 0, 2, t.month) || !digits(s, 2, 2, t.day) || !digits(s, 4, 2, t.hours) ||
        !digits(s, 6, 2, t.mins) || !digits(s, 8, 4, t.year) || !digits(s, 13, 2, t.secs))
        return std::nullopt;
    // Seconds may reach 60 for a leap second, and the day is not checked against the month's
    // length.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hours > 23 || t.mins > 59 ||
        t.secs > 60 || t.year < 1980)
        return std::nullopt;
    return t;
}

std::optional<std::int32_t> parse_net_time_zone(std::string_view out) {
    std::string_view s = trimmed(out);
    int hh = 0, mm = 0;
    if (s.size() != 5 || (s[0] != '+' && s[0] != '-') || !digits(s, 1, 2, hh) ||
        !digits(s, 3, 2, mm) || mm > 59 || hh > 14)
        return std::nullopt;
    // "-0300" is a zone three hours behind UTC: 180 minutes west.
    std::int32_t east = hh * 60 + mm;
    // Likewise "+0100" gives -60; hours above 14 are rejected.
    return s[0] == '-' ? east : -east;
}

// The fields are the UTC time, and the offset comes from the local zone: tm_gmtoff -10800 gives
// timezone 180, minutes west.
TimeOfDay local_time_of_day() {
    time_t now = ::time(nullptr);
    std::tm utc{}, local{};
    ::gmtime_r(&now, &utc);
    ::localtime_r(&now, &local);
    TimeOfDay t;
    t.year = utc.tm_year + 1900;
    t.month = utc.tm_mon + 1;
    t.day = utc.tm_mday;
    t.hours = utc.tm_hour;
    t.mins = utc.tm_min;
    t.secs = utc.tm_sec;
    // Both the UTC fields and this offset are taken from the same `now`, so they describe one
    // instant.
    t.timezone = static_cast<std::int32_t>(-local.tm_gmtoff / 60);
    return t;
}

PosixNetwork::PosixNetwork(PingFunction ping, CommandRunner runner, int timeout_ms)
    : ping_(std::move(ping)), runner_(std::move(runner)), timeout_ms_(timeout_ms) {}

// Leading backslashes are stripped, so "\\\\host" becomes "host", and an empty name means this
// machine. Otherwise two commands run, the time and then the zone; any start failure, time-out,
// non-zero exit or unparsable output yields nullopt.
std::optional<TimeOfDay> PosixNetwork::remote_time_of_day(const std::string& server) {
    std::string host = server;
    while (!host.empty() && host.front() == '\\') host.erase(0, 1);
    if (host.empty())
        return local_time_of_day();
    auto when = runner_({"net", "time", "system", "-S", host}, timeout_ms_);
    if (!when.ran || when.timed_out || when.exit_code != 0)
        return std::nullopt;
    auto tod = parse_net_time_system(when.out);
    if (!tod)
        return std::nullopt;
    auto zone = runner_({"net", "time", "zone", "-S", host}, timeout_ms_);
    if (!zone.ran || zone.timed_out || zone.exit_code != 0)
        return std::nullopt;
    auto west = parse_net_time_zone(zone.out);
    if (!west)
        return std::nullopt;
    // parse_net_time_system leaves the timezone at its default, so the zone command's value is
    // filled in here.
    tod->timezone = *west;
    return tod;
}

PingResult PosixNetwork::ping(const std::string& address) {
    // Without an injected ping function, the result reports failure with that message and no probe
    // is sent.
    if (!ping_)
        return {false, 0, 0, "no ICMP support in this build"};
    return ping_(address);
}

}  // namespace tktsrv
