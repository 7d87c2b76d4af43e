// Real pings: loopback, and addresses inside network namespaces the test makes
// for itself (never any other address).
#include "platform/posix/icmp_ping.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace tktsrv {
namespace {

TEST(IcmpPing, LoopbackAnswers) {
    PingResult r = icmp_ping("127.0.0.1");
    if (!r.ok && r.reason.find("cannot open an ICMP socket") != std::string::npos) {
        GTEST_SKIP() << "no ICMP socket allowed for this user: " << r.reason;
    }
    EXPECT_TRUE(r.ok) << r.reason;
}

TEST(IcmpPing, TextThatIsNotAnAddressFailsWithoutSending) {
    for (const char* text : {"", "printer-1", "192.168.0.300", "255.255.255.255"}) {
        PingResult r = icmp_ping(text, 100);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_NE(r.reason.find("is not an IPv4 address"), std::string::npos) << text << ": " << r.reason;
    }
}

int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two namespaces joined by a veth pair: 10.213.0.1 in `near_`, 10.213.0.2 in
// `far_`. The test pings from a thread that has entered `near_`, so the
// machine's own network is never touched.
class PingNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pid = std::to_string(::getpid());
        near_ = "tktsrv-ping-a-" + pid;
        far_ = "tktsrv-ping-b-" + pid;
        if (sh("ip netns add " + near_) != 0) {
            GTEST_SKIP() << "network namespaces are not allowed here (ip netns add failed): "
                            "the ping through a veth pair is not tested";
        }
        made_ = true;
        bool ok = sh("ip netns add " + far_) == 0 &&
                  sh("ip -n " + near_ + " link add veth0 type veth peer name veth1 netns " + far_) == 0 &&
                  sh("ip -n " + near_ + " addr add 10.213.0.1/24 dev veth0") == 0 &&
                  sh("ip -n " + far_ + " addr add 10.213.0.2/24 dev veth1") == 0 &&
                  sh("ip -n " + near_ + " link set veth0 up") == 0 &&
                  sh("ip -n " + far_ + " link set veth1 up") == 0 && sh("ip -n " + near_ + " link set lo up") == 0;
        if (!ok) GTEST_SKIP() << "could not build the veth pair between test namespaces";
    }
    void TearDown() override {
        if (!made_) return;
        sh("ip netns del " + near_);
        sh("ip netns del " + far_);
    }

    // Runs the ping from inside the near namespace.
    PingResult ping_inside(const std::string& address, int timeout_ms, IcmpSocket kind) {
        PingResult result;
        std::string error;
        std::thread t([&] {
            int fd = ::open(("/var/run/netns/" + near_).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                error = "cannot enter the namespace";
                if (fd >= 0) ::close(fd);
                return;
            }
            ::close(fd);
            result = icmp_ping(address, timeout_ms, kind);
        });
        t.join();
        if (!error.empty()) ADD_FAILURE() << error;
        return result;
    }

    std::string near_, far_;
    bool made_ = false;
};

TEST_F(PingNamespaces, RawSocketReachesTheOtherEndAndNotAnEmptyAddress) {
    PingResult r = ping_inside("10.213.0.2", 2000, IcmpSocket::Raw);
    if (!r.ok && r.reason.find("cannot open") != std::string::npos) GTEST_SKIP() << r.reason;
    EXPECT_TRUE(r.ok) << r.reason;
    // Nothing holds .9 on that link: no neighbour answers, so no echo either.
    PingResult none = ping_inside("10.213.0.9", 600, IcmpSocket::Raw);
    EXPECT_FALSE(none.ok);
    EXPECT_FALSE(none.reason.empty());
}

TEST_F(PingNamespaces, DatagramSocketWhereTheGroupRangeAllowsIt) {
    // Closed for every group (the usual default): the datagram socket cannot be opened.
    ASSERT_EQ(sh("ip netns exec " + near_ + " sh -c 'echo 1 0 > /proc/sys/net/ipv4/ping_group_range'"), 0);
    PingResult refused = ping_inside("10.213.0.2", 500, IcmpSocket::Datagram);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.reason.find("ping_group_range"), std::string::npos) << refused.reason;

    ASSERT_EQ(sh("ip netns exec " + near_ + " sh -c 'echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range'"), 0);
    PingResult r = ping_inside("10.213.0.2", 2000, IcmpSocket::Datagram);
    EXPECT_TRUE(r.ok) << r.reason;
    PingResult none = ping_inside("10.213.0.9", 600, IcmpSocket::Automatic);
    EXPECT_FALSE(none.ok);
}

}  // namespace
}  // namespace tktsrv
