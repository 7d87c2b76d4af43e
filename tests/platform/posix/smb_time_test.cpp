/*
 * Checks PosixNetwork's remote clock query. It runs the net command twice per server, once for the
 * system time and once for the zone, through an injected CommandRunner, and joins both answers
 * into one time-of-day record. ScriptedRunner answers each command by its subcommand and records
 * the arguments and time-outs, so the tests can check both what was run and how any failed answer
 * ends the query. The output parsers, the ping hook and the real run_command are checked on their
 * own.
 */
#include "platform/posix/smb_time.h"

#include <gtest/gtest.h>

#include "core/trace.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

// Answers the Samba commands from a script and remembers what was run.
struct ScriptedRunner {
    // Keyed by argv[2], the word after "net time" in each command.
    std::map<std::string, CommandResult> answers;  // by subcommand: "system", "zone"
    std::vector<std::vector<std::string>> ran;
    std::vector<int> timeouts;

    CommandRunner runner() {
        return [this](const std::vector<std::string>& argv, int timeout_ms) {
            ran.push_back(argv);
            timeouts.push_back(timeout_ms);
            // A command with fewer than three arguments looks up the empty key. Any unscripted
            // subcommand gets a default CommandResult, which the failure cases treat as the
            // command never having run.
            auto it = answers.find(argv.size() > 2 ? argv[2] : "");
            return it == answers.end() ? CommandResult{} : it->second;
        };
    }
};

// Fields in order: the command ran, it did not time out, exit code 0, then its standard output.
CommandResult ok(std::string out) {
    return {true, false, 0, std::move(out)};
}

TEST(SmbTime, ServerTimeAndZoneMakeTheRecord) {
    ScriptedRunner script;
    // The text is month, day, hour, minute, year, then seconds after the dot, as the checks below
    // read it: 12-07 01:00 2026, second 07.
    script.answers["system"] = ok("120701002026.07\n");
    // The zone becomes minutes with the sign reversed, so "-0300" gives 180.
    script.answers["zone"] = ok("-0300\n");
    // The third argument is the time-out passed with every command, as the check at 382 confirms.
    PosixNetwork net({}, script.runner(), 1500);
    // The leading backslashes are dropped, so the server is named as "-S MONITOR".
    auto tod = net.remote_time_of_day("\\\\MONITOR");
    ASSERT_TRUE(tod);
    EXPECT_EQ(tod->year, 2026);
    EXPECT_EQ(tod->month, 12);
    EXPECT_EQ(tod->day, 7);
    EXPECT_EQ(tod->hours, 1);
    EXPECT_EQ(tod->mins, 0);
    EXPECT_EQ(tod->secs, 7);
    EXPECT_EQ(tod->timezone, 180);
    EXPECT_EQ(script.ran,
              (std::vector<std::vector<std::string>>{{"net", "time", "system", "-S", "MONITOR"},
                                                     {"net", "time", "zone", "-S", "MONITOR"}}));
    EXPECT_EQ(script.timeouts, (std::vector<int>{1500, 1500}));

    // Through the time source: 01:00 UTC in a zone 3 hours west is 22:00 the day before.
    testing::TestSite site;
    site.platform.network = &net;
    site.app->g.GLOBAL_MACHINE_NAME = "CAJA1";
    // 01:00:07 on 7 December less 180 minutes gives 22:00:07 on 6 December.
    EXPECT_EQ(GET_NETWORK_TIME(*site.app, "MONITOR"), DateTime::from_civil(2026, 12, 6, 22, 0, 7));
}

TEST(SmbTime, AnyFailureGivesNoRecord) {
    struct Case {
        const char* name;
        CommandResult system, zone;
    } cases[] = {
        {"net not installed", {}, ok("+0000")},
        {"server silent past the time-out", {true, true, -1, ""}, ok("+0000")},
        {"server refused", {true, false, 255, "Can't contact server"}, ok("+0000")},
        {"time unreadable", ok("Sun Dec  7 14:40:53 2026\n"), ok("+0000")},
        {"zone refused", ok("120714402026.53"), {true, false, 255, ""}},
        {"zone unreadable", ok("120714402026.53"), ok("UTC")},
    };
    // Each case spoils one of the two answers, and any single bad answer gives no record at all.
    for (const auto& c : cases) {
        ScriptedRunner script;
        script.answers["system"] = c.system;
        script.answers["zone"] = c.zone;
        PosixNetwork net({}, script.runner());
        EXPECT_FALSE(net.remote_time_of_day("\\\\MONITOR")) << c.name;
    }
}

TEST(SmbTime, ThisMachineIsAskedWithoutTheNetwork) {
    ScriptedRunner script;
    PosixNetwork net({}, script.runner());
    // An empty server name reads this machine's clock without running any command.
    auto tod = net.remote_time_of_day("");
    ASSERT_TRUE(tod);
    EXPECT_TRUE(script.ran.empty());
    // The real clock is read here, so only a lower bound on the year can be checked.
    EXPECT_GE(tod->year, 2024);
}

TEST(SmbTime, ParsesWhatNetPrints) {
    // Leading blanks and a trailing CR LF around the digits are accepted.
    auto t = parse_net_time_system("  010100002027.59\r\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(DateTime::from_civil(t->year, t->month, t->day, t->hours, t->mins, t->secs),
              DateTime::from_civil(2027, 1, 1, 0, 0, 59));
    // Rejected: a dot in the wrong place, a short text, a dash in place of the dot, a letter among
    // the digits, month 00, and minute 60 in 12-25 14:60.
    for (const char* bad : {"", "1207144020265.3", "13071440202.53", "120714402026-53",
                            "12071440202x.53", "000714402026.53", "122514602026.00"})
        EXPECT_FALSE(parse_net_time_system(bad)) << bad;
    // The zone form is a sign and hhmm, turned into minutes west of UTC: "+0530" is 5*60+30 = 330
    // minutes east, so it gives -330.
    EXPECT_EQ(parse_net_time_zone("-0300"), 180);
    EXPECT_EQ(parse_net_time_zone("+0530\n"), -330);
    EXPECT_EQ(parse_net_time_zone("+0000"), 0);
    // The sign is required, as are exactly four digits without a colon; hour 25 and minute 75 are
    // out of range.
    for (const char* bad : {"", "0300", "-03:00", "-2500", "+0175", "-030"})
        EXPECT_FALSE(parse_net_time_zone(bad)) << bad;
}

TEST(SmbTime, PingGoesToTheGivenFunction) {
    // A PosixNetwork built with no ping function reports every ping as failed.
    PosixNetwork none;
    EXPECT_FALSE(none.ping("10.0.0.5").ok);
    std::string asked;
    PosixNetwork with([&](const std::string& a) {
        asked = a;
        return PingResult{true, 3, 1, ""};
    });
    EXPECT_TRUE(with.ping("10.0.0.5").ok);
    EXPECT_EQ(asked, "10.0.0.5");
}

TEST(CommandRunner, RunsWithUtcAndKillsWhatOutlivesItsTimeOut) {
    // The child gets TZ=UTC0 and LC_ALL=C. Its standard error is not part of out.
    auto r = run_command({"sh", "-c", "echo \"$TZ $LC_ALL\"; echo oops >&2"}, 5000);
    EXPECT_TRUE(r.ran);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "UTC0 C\n");

    // A 50 ms time-out against a 30 s sleep: the result is marked timed_out while ran stays true.
    auto slow = run_command({"sh", "-c", "exec sleep 30"}, 50);
    EXPECT_TRUE(slow.ran);
    EXPECT_TRUE(slow.timed_out);

    // A program that cannot be started gives ran false. An exit code is reported as returned, here
    // 3.
    EXPECT_FALSE(run_command({"/nonexistent/net"}, 1000).ran);
    EXPECT_EQ(run_command({"sh", "-c", "exit 3"}, 5000).exit_code, 3);
}

}  // namespace
}  // namespace tktsrv
