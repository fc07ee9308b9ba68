// The namespaces a test makes are its own: the machine's mount table and its
// /run/netns show nothing of them, while they live or after.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "NetworkNamespaces.h"

namespace {
// What the process that started the test (in the machine's mount namespace)
// sees of its namespaces: mount points under /run/netns and names in it, and
// whether /run/netns itself is a mount (ip makes it one the first time it is
// used on a machine).
std::set<std::string> MachinesView(const std::vector<std::string>& names) {
    const std::string outside = "/proc/" + std::to_string(::getppid());
    std::set<std::string> seen;
    std::ifstream mounts(outside + "/mountinfo");
    std::string line;
    EXPECT_TRUE(std::getline(mounts, line)) << "the machine's mounts are not readable";
    for (; mounts; std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, source, point;
        if (!(fields >> id >> parent >> device >> source >> point)) continue;
        if (point == "/run/netns") seen.insert("the mount /run/netns");
        for (const auto& name : names)
            if (point == "/run/netns/" + name) seen.insert("the mount of " + name);
    }
    for (const auto& name : names)
        if (::access((outside + "/root/run/netns/" + name).c_str(), F_OK) == 0) seen.insert("the name " + name);
    return seen;
}
}  // namespace

TEST(NetworkNamespaces, TheTestsNamespacesAreSeenOnlyByItAndLeaveTheMachinesMountsAsTheyWere) {
    if (::geteuid() != 0) GTEST_SKIP() << "not root: network namespaces cannot be created";
    const std::set<std::string> before = MachinesView({});
    std::vector<std::string> names;
    {
        BridgedNamespaces net("nn", 2);
        names = {net.Name(0), net.Name(1)};
        ASSERT_TRUE(net.Ready()) << net.Why();
        EXPECT_TRUE(InNamespace(net.Name(1), [] {})) << "the test itself reaches its namespace";
        EXPECT_TRUE(RunQuietly("ip netns exec " + net.Name(1) + " ip link show " + net.LinkOf(1)))
            << "its programs reach it";
        EXPECT_EQ(MachinesView(names), before);
    }
    EXPECT_EQ(MachinesView(names), before);
}
