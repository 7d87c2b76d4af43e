#include <gtest/gtest.h>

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
    EXPECT_EQ(testing::read_file(lock), std::to_string(::getpid()) + "\n");
    // The holder is this very process: nobody else to bring forward.
    EXPECT_FALSE(second.activate_previous());
    first.reset();
    EXPECT_TRUE(second.first_instance()) << "the lock goes with its holder";
}

TEST(PosixInstance, LeftoverLockFileOfAnEndedInstanceIsNoInstance) {
    testing::TempDir dir;
    const auto lock = dir.path() / "TKTSRV.lock";
    testing::write_file(lock, "1\n");
    PosixInstance probe(lock.string());
    EXPECT_FALSE(probe.activate_previous());
    EXPECT_TRUE(probe.first_instance());
}

}  // namespace
}  // namespace tktsrv
