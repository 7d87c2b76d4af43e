// POSIX: the network port. The time of day of the machine that holds the
// share is asked over SMB with Samba's client (`net time system` and
// `net time zone`, package samba-common-bin), each with a short time-out;
// this machine's own time of day comes from the system clock. The ICMP check
// is handed to a ping function given by the program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.h"

namespace tktsrv {

struct CommandResult {
    bool ran = false;        // the program could be started
    bool timed_out = false;  // killed at the time-out
    int exit_code = -1;
    std::string out;  // standard output, at most a few KiB
};

// Runs a program (searched in PATH) with TZ=UTC0 and LC_ALL=C, no input, its
// error output discarded, killed when it outlives timeout_ms.
using CommandRunner =
    std::function<CommandResult(const std::vector<std::string>& argv, int timeout_ms)>;
CommandResult run_command(const std::vector<std::string>& argv, int timeout_ms);

// "MMDDhhmmYYYY.SS" as `net time system` prints it (here in UTC).
std::optional<TimeOfDay> parse_net_time_system(std::string_view out);
// "+hhmm" or "-hhmm" as `net time zone` prints it, as minutes west of UTC.
std::optional<std::int32_t> parse_net_time_zone(std::string_view out);
// This machine's time of day from the system clock.
TimeOfDay local_time_of_day();

class PosixNetwork : public Network {
public:
    using PingFunction = std::function<PingResult(const std::string& address)>;
    static constexpr int kDefaultTimeoutMs = 2000;

    explicit PosixNetwork(PingFunction ping = {}, CommandRunner runner = run_command,
                          int timeout_ms = kDefaultTimeoutMs);

    std::optional<TimeOfDay> remote_time_of_day(const std::string& server) override;
    PingResult ping(const std::string& address) override;

private:
    PingFunction ping_;
    CommandRunner runner_;
    int timeout_ms_;
};

}  // namespace tktsrv
