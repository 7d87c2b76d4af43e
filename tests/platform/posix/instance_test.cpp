/*
 * Tests PosixInstance, which uses a lock file to decide whether this process is the first running
 * instance, and whose holder writes its pid into that file. Each test makes its own lock inside a
 * TempDir. The tests check that a holder keeps others out until it is destroyed, and that a
 * leftover file holding a pid but no lock does not count as an instance. They also cover a lock
 * file the process can only read, and check that failing to open the file, or losing to another
 * holder, is reported on stderr with the lock's path.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fakes/test_site.h"
#include "platform/posix/posix_instance.h"

namespace tktsrv {
namespace {

TEST(PosixInstance, OneHolderPerLockFile) {
    testing::TempDir dir;
    const std::string lock = (dir.path() / "TKTSRV.lock").string();
    auto first = std::make_unique<PosixInstance>(lock);
    PosixInstance second(lock);
    EXPECT_TRUE(first->first_instance());
    EXPECT_TRUE(first->first_instance()) << "asking again keeps the lock";
    EXPECT_FALSE(second.first_instance());
    // The holder writes its own pid followed by a newline.
    EXPECT_EQ(testing::read_file(lock), std::to_string(::getpid()) + "\n");
    // The holder is this very process: nobody else to bring forward.
    EXPECT_FALSE(second.activate_previous());
    first.reset();
    EXPECT_TRUE(second.first_instance()) << "the lock goes with its holder";
}

TEST(PosixInstance, LeftoverLockFileOfAnEndedInstanceIsNoInstance) {
    testing::TempDir dir;
    const auto lock = dir.path() / "TKTSRV.lock";
    // The file names a pid, but nobody holds the lock, so activate_previous finds nothing and
    // first_instance takes the lock.
    testing::write_file(lock, "1\n");
    PosixInstance probe(lock.string());
    EXPECT_FALSE(probe.activate_previous());
    EXPECT_TRUE(probe.first_instance());
}

// A lock file this process may read but not write, as when another user made
// it: the check still works on it. Run as an unprivileged user in a child (root
// would write it anyway); true when every expectation held there.
TEST(PosixInstance, ALockFileOfAnotherUserStillKeepsOneInstance) {
    testing::TempDir dir;
    const auto lock = dir.path() / "TKTSRV.lock";
    testing::write_file(lock, "");
    ::chmod(lock.c_str(), 0444);
    ::chmod(dir.path().c_str(), 0755);
    auto check = [&] {
        PosixInstance first(lock.string());
        PosixInstance second(lock.string());
        return first.first_instance() && !second.first_instance();
    };
    // An unprivileged run already has the read-only condition, so the check runs in this process.
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        // The group is dropped before the user, because after giving up root the process may no
        // longer change its group. The open must fail, which proves the file really is read-only
        // for this user.
        bool ok = ::setgid(65534) == 0 && ::setuid(65534) == 0 &&
                  ::open(lock.c_str(), O_RDWR) < 0 && check();
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(PosixInstance, ALockFileThatCannotBeOpenedKeepsTheProgramFromStarting) {
    testing::TempDir dir;
    // The folder does not exist, so the lock file cannot be created.
    const auto lock = dir.path() / "no-such-folder" / "TKTSRV.lock";
    PosixInstance probe(lock.string());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(probe.first_instance()) << "never counted first without the lock";
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(lock.string()), std::string::npos) << said;
}

TEST(PosixInstance, ASecondInstanceNamesTheLockFile) {
    testing::TempDir dir;
    const std::string lock = (dir.path() / "TKTSRV.lock").string();
    PosixInstance first(lock), second(lock);
    ASSERT_TRUE(first.first_instance());
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(second.first_instance());
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("otra instancia esta en marcha"), std::string::npos) << said;
    EXPECT_NE(said.find(lock), std::string::npos) << said;
}

}  // namespace
}  // namespace tktsrv
