/*
 * Tests FaultLog, which writes ERR to the system log only when a key's fault begins or its text
 * changes, and NOTICE on recovery only while a fault is open, together with the app-level report
 * functions that go through platform.faults.
 */
#include "core/fault_log.h"

#include <gtest/gtest.h>

#include "fakes/fake_system_log.h"
#include "fakes/test_site.h"

namespace tktsrv {
namespace {

using Lines = std::vector<std::string>;

// The three repeated share faults give one line, a changed text logs again, only the first of two
// recoveries is logged, and a fault after recovery counts as new.
TEST(FaultLog, LogsAFaultWhenItStartsChangesAndClearsNeverWhileItLasts) {
    testing::FakeSystemLog log;
    FaultLog faults(&log);
    faults.recovery("share", "share back");  // nothing was open: nothing to say
    for (int tick = 0; tick < 3; ++tick) faults.fault("share", "share missing: G:\\Shared");
    faults.fault("printer 10.0.0.5", "printer does not answer");
    faults.fault("share", "share missing: \\\\MONITOR\\G\\Shared");  // another cause
    faults.recovery("share", "share back");
    faults.recovery("share", "share back");
    faults.fault("share", "share missing: G:\\Shared");  // a new occurrence
    EXPECT_EQ(log.lines, (Lines{"ERR share missing: G:\\Shared", "ERR printer does not answer",
                                "ERR share missing: \\\\MONITOR\\G\\Shared", "NOTICE share back",
                                "ERR share missing: G:\\Shared"}));
    // The printer fault never got a recovery, so it is still open.
    EXPECT_TRUE(faults.open("printer 10.0.0.5"));
}

// Before platform.faults is set, report_fault does nothing. report_command_file_error logs every
// call, even with identical text, unlike fault().
TEST(FaultLog, ReportsGoThroughThePlatformAndAreSilentWithoutOne) {
    testing::TestSite site;
    report_fault(*site.app, "x", "no log: nothing happens");
    testing::FakeSystemLog log;
    FaultLog faults(&log);
    site.platform.faults = &faults;
    report_command_file_error(*site.app, "01.ifh", "Error = 5 : bad");
    report_command_file_error(*site.app, "01.ifh", "Error = 5 : bad");  // each failed file counts
    EXPECT_EQ(log.lines, (Lines{"ERR command file ended on an error: 01.ifh: Error = 5 : bad",
                                "ERR command file ended on an error: 01.ifh: Error = 5 : bad"}));
}

}  // namespace
}  // namespace tktsrv
