// Real pings: loopback, and addresses inside network namespaces the test makes
// for itself (never any other address).
#include "platform/posix/icmp_ping.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tktsrv {
namespace {

TEST(IcmpPing, LoopbackAnswers) {
    PingResult r = icmp_ping("127.0.0.1");
    // Without permission to open any ICMP socket the ping says nothing about the network, so the
    // test is skipped rather than failed.
    if (!r.ok && r.reason.find("cannot open an ICMP socket") != std::string::npos) {
        GTEST_SKIP() << "no ICMP socket allowed for this user: " << r.reason;
    }
    EXPECT_TRUE(r.ok) << r.reason;
}

TEST(IcmpPing, TextThatIsNotAnAddressFailsWithoutSending) {
    // Refused inputs: empty text, a host name, an octet above 255, and the broadcast address. Each
    // must fail with the same reason.
    for (const char* text : {"", "printer-1", "192.168.0.300", "255.255.255.255"}) {
        PingResult r = icmp_ping(text, 100);
        EXPECT_FALSE(r.ok) << text;
        EXPECT_NE(r.reason.find("is not an IPv4 address"), std::string::npos) << text << ": " << r.reason;
    }
}

// std::system returns 0 on success. Output is discarded so setup noise stays out of the test log.
int sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Two namespaces joined by a veth pair: 10.213.0.1 in `near_`, 10.213.0.2 in
// `far_`. The test pings from a thread that has entered `near_`, so the
// machine's own network is never touched.
class PingNamespaces : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid in the names keeps test runs happening at the same time from clashing.
        std::string pid = std::to_string(::getpid());
        near_ = "tktsrv-ping-a-" + pid;
        far_ = "tktsrv-ping-b-" + pid;
        // If creating namespaces is not permitted, the test is skipped. made_ stays false, so
        // TearDown deletes nothing.
        if (sh("ip netns add " + near_) != 0) {
            GTEST_SKIP() << "network namespaces are not allowed here (ip netns add failed): "
                            "the ping through a veth pair is not tested";
        }
        // made_ is set as soon as the first namespace exists, so TearDown cleans up even when a
        // later step fails.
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
        // Deleting a namespace also removes the veth end inside it, and with it the pair.
        sh("ip netns del " + near_);
        sh("ip netns del " + far_);
    }

    // Runs the ping from inside the near namespace.
    PingResult ping_inside(const std::string& address, int timeout_ms, IcmpSocket kind) {
        PingResult result;
        std::string error;
        // setns changes only the calling thread's network namespace. A short-lived thread
        // therefore joins near_, while the test's own thread stays in the host namespace.
        std::thread t([&] {
            // ip netns add leaves a handle file under /var/run/netns, and that file is what setns
            // enters.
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
        // error is set only on the failure path, in which case the default PingResult is returned.
        if (!error.empty()) ADD_FAILURE() << error;
        return result;
    }

    std::string near_, far_;
    bool made_ = false;
};

TEST_F(PingNamespaces, RawSocketReachesTheOtherEndAndNotAnEmptyAddress) {
    PingResult r = ping_inside("10.213.0.2", 2000, IcmpSocket::Raw);
    // Only a failure to open a socket skips the test. Any other failure to reach .2 counts as a
    // test failure.
    if (!r.ok && r.reason.find("cannot open") != std::string::npos) GTEST_SKIP() << r.reason;
    EXPECT_TRUE(r.ok) << r.reason;
    // Nothing holds .9 on that link: no neighbour answers, so no echo either.
    PingResult none = ping_inside("10.213.0.9", 600, IcmpSocket::Raw);
    EXPECT_FALSE(none.ok);
    // A failed ping must say why it failed.
    EXPECT_FALSE(none.reason.empty());
}

TEST_F(PingNamespaces, DatagramSocketWhereTheGroupRangeAllowsIt) {
    // Closed for every group (the usual default): the datagram socket cannot be opened.
    ASSERT_EQ(sh("ip netns exec " + near_ + " sh -c 'echo 1 0 > /proc/sys/net/ipv4/ping_group_range'"), 0);
    PingResult refused = ping_inside("10.213.0.2", 500, IcmpSocket::Datagram);
    EXPECT_FALSE(refused.ok);
    // The reason must name the sysctl that controls datagram ICMP sockets.
    EXPECT_NE(refused.reason.find("ping_group_range"), std::string::npos) << refused.reason;

    // A range of 0 to 2147483647 covers every group, so the datagram socket can now be opened.
    ASSERT_EQ(sh("ip netns exec " + near_ + " sh -c 'echo 0 2147483647 > /proc/sys/net/ipv4/ping_group_range'"), 0);
    PingResult r = ping_inside("10.213.0.2", 2000, IcmpSocket::Datagram);
    EXPECT_TRUE(r.ok) << r.reason;
    // Even with the range open, Automatic must still report an unanswered address as a failure.
    PingResult none = ping_inside("10.213.0.9", 600, IcmpSocket::Automatic);
    EXPECT_FALSE(none.ok);
}

// A chain of namespaces: pinger - r1 - r2 - r3 - host. With a hop limit of
// 3, r3 (two routers away) answers and the host behind it does not.
class PingThroughRouters : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pid = std::to_string(::getpid());
        // Namespaces in chain order: pinger, three routers, host.
        for (const char* n : {"p", "r1", "r2", "r3", "h"}) ns_.push_back(std::string("tktsrv-hop-") + n + "-" + pid);
        for (const auto& n : ns_) {
            if (sh("ip netns add " + n) != 0) {
                GTEST_SKIP() << "network namespaces are not allowed here (ip netns add failed): "
                                "the hop limit is not tested";
            }
            // made_ records each namespace as it is created, so TearDown deletes only those, even
            // after a skip partway through.
            made_.push_back(n);
        }
        const std::string &p = ns_[0], &r1 = ns_[1], &r2 = ns_[2], &r3 = ns_[3], &h = ns_[4];
        auto in = [](const std::string& n, const std::string& cmd) { return "ip -n " + n + " " + cmd; };
        // IP forwarding is turned on in each router so packets can pass between its two links.
        auto fwd = [](const std::string& n) {
            return "ip netns exec " + n + " sh -c 'echo 1 > /proc/sys/net/ipv4/ip_forward'";
        };
        const std::vector<std::string> steps = {
            in(p, "link add hop0 type veth peer name hop1 netns " + r1),
            in(r1, "link add hop2 type veth peer name hop3 netns " + r2),
            in(r2, "link add hop4 type veth peer name hop5 netns " + r3),
            in(r3, "link add hop6 type veth peer name hop7 netns " + h),
            in(p, "addr add 10.213.1.1/24 dev hop0"),  in(r1, "addr add 10.213.1.2/24 dev hop1"),
            in(r1, "addr add 10.213.2.1/24 dev hop2"), in(r2, "addr add 10.213.2.2/24 dev hop3"),
            in(r2, "addr add 10.213.3.1/24 dev hop4"), in(r3, "addr add 10.213.3.2/24 dev hop5"),
            in(r3, "addr add 10.213.4.1/24 dev hop6"), in(h, "addr add 10.213.4.2/24 dev hop7"),
            in(p, "link set hop0 up"),  in(r1, "link set hop1 up"), in(r1, "link set hop2 up"), in(r2, "link set hop3 up"),
            in(r2, "link set hop4 up"), in(r3, "link set hop5 up"), in(r3, "link set hop6 up"), in(h, "link set hop7 up"),
            in(p, "route add default via 10.213.1.2"),
            in(r1, "route add default via 10.213.2.2"),
            in(r2, "route add default via 10.213.3.2"),
            in(r2, "route add 10.213.1.0/24 via 10.213.2.1"),
            in(r3, "route add default via 10.213.3.1"),
            in(h, "route add default via 10.213.4.1"),
            fwd(r1), fwd(r2), fwd(r3),
        };
        // Any failed step skips the test. TearDown still removes every namespace made so far.
        for (const auto& step : steps) {
            if (sh(step) != 0) GTEST_SKIP() << "could not build the routed test namespaces: " << step;
        }
    }
    void TearDown() override {
        for (const auto& n : made_) sh("ip netns del " + n);
    }

    PingResult ping_from_first(const std::string& address, IcmpSocket kind) {
        PingResult result;
        std::thread t([&] {
            int fd = ::open(("/var/run/netns/" + ns_[0]).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                // Unlike ping_inside, a failure to enter the namespace goes into the result's
                // reason instead of ADD_FAILURE.
                result.reason = "cannot enter the namespace";
                if (fd >= 0) ::close(fd);
                return;
            }
            ::close(fd);
            result = icmp_ping(address, 2000, kind);
        });
        t.join();
        return result;
    }

    std::vector<std::string> ns_, made_;
};

TEST_F(PingThroughRouters, AHostMoreThanThreeHopsAwayDoesNotAnswer) {
    PingResult near = ping_from_first("10.213.3.2", IcmpSocket::Raw);
    if (!near.ok && near.reason.find("cannot open") != std::string::npos) GTEST_SKIP() << near.reason;
    EXPECT_TRUE(near.ok) << near.reason;
    PingResult far = ping_from_first("10.213.4.2", IcmpSocket::Raw);
    EXPECT_FALSE(far.ok);
    // The host must fail because a router reported the hop limit as exhausted, not merely because
    // the ping timed out.
    EXPECT_NE(far.reason.find("time to live exceeded"), std::string::npos) << far.reason;
}

}  // namespace
}  // namespace tktsrv
