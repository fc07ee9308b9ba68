/*
 * Sends a broadcast locate request across a veth pair and checks the answer from another network
 * namespace. The test starts its own executable inside that namespace as the responder and waits
 * for READY on its output before sending. It then checks the reply received here and the sender
 * address the responder printed. Without root or a working link the test is skipped.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdlib>
#include <string>

#include "BroadcastUDP.h"
#include "common/net/NetTestSupport.h"
#include "e2e/NetworkNamespaces.h"

namespace {
// A namespace joined to this one by a veth pair, with names and a /24 of its
// own; removed again whatever happens.
struct VethNamespace {
    // The prefix ends in a dot, so appending 1 gives this side's address and 2 the far side's.
    std::string ns, here, there, prefix;
    bool ready = false;
    std::string why;

    VethNamespace() {
        // The remainder keeps interface names within Linux's 15 characters: pid 1234567 gives
        // tsn34567a and the prefix 10.213.67.
        const std::string id = std::to_string(::getpid() % 100000);
        ns = "tessaly-net-" + id;
        here = "tsn" + id + "a";
        there = "tsn" + id + "b";
        prefix = "10.213." + std::to_string(::getpid() % 250) + ".";
        if (::geteuid() != 0) {
            why = "not root: network namespaces cannot be created";
            return;
        }
        if (!AddNamespace(ns, why)) return;
        // The chain stops at the first failing command. The far end is created inside the
        // namespace, so it must be configured through ip netns exec.
        ready = RunQuietly("ip link add " + here + " type veth peer name " + there + " netns " + ns) &&
                RunQuietly("ip addr add " + prefix + "1/24 dev " + here) && RunQuietly("ip link set " + here + " up") &&
                RunQuietly("ip netns exec " + ns + " ip addr add " + prefix + "2/24 dev " + there) &&
                RunQuietly("ip netns exec " + ns + " ip link set " + there + " up") &&
                RunQuietly("ip netns exec " + ns + " ip link set lo up");
        if (!ready) why = "the veth pair could not be set up";
    }
    ~VethNamespace() {
        // Also runs after a skipped or partial setup, so failures are ignored. Deleting one veth
        // end removes its peer.
        RunQuietly("ip link del " + here);
        RunQuietly("ip netns del " + ns);
    }
};
}  // namespace

TEST(BroadcastNetns, LocateSentWithSendAllReachesAnEndpointOnAnotherInterfaceAndIsAnswered) {
    VethNamespace net;
    if (!net.ready) GTEST_SKIP() << "broadcast across interfaces not tested: " << net.why;

    BroadcastUDP locator;
    std::string reply, replyFrom;
    locator.MessageReceived = [&](const std::string& ip, int32_t, const std::string& data) {
        // The explicit length 14 keeps the embedded NULs. Without it the string would be empty and
        // every message would match.
        if (data.rfind(std::string("\0LOCATE_REPLY\0", 14), 0) == 0) {
            reply = data;
            replyFrom = ip;
        }
    };
    ASSERT_TRUE(locator.Init(0, 5000));
    const int port = locator.LocalPort();

    QProcess responder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TESSALY_NETNS_RESPONDER", QString::number(port));
    responder.setProcessEnvironment(env);
    responder.start("ip", {"netns", "exec", QString::fromStdString(net.ns), QCoreApplication::applicationFilePath()});
    std::string out;
    ASSERT_TRUE(WaitUntil([&] {
        out += responder.readAllStandardOutput().toStdString();
        // An early exit of the responder also ends the wait, and the next assertion prints its
        // output.
        return out.find("READY") != std::string::npos || responder.state() == QProcess::NotRunning;
    }, 10000));
    ASSERT_NE(out.find("READY"), std::string::npos) << out;

    // The same port on both sides; repeated until the new link carries it.
    const std::string locate = std::string("\0LOCATE\0", 8) + "QAV";
    int sent = 0;
    const bool answered = WaitUntil([&] {
        // Sends on polls 0, 10, 20 and so on until a reply is stored.
        if (reply.empty() && sent++ % 10 == 0) locator.SendAll(port, locate);
        out += responder.readAllStandardOutput().toStdString();
        return !reply.empty();
    }, 10000);
    responder.kill();
    responder.waitForFinished(3000);
    ASSERT_TRUE(answered) << "no answer; responder said: " << out;
    EXPECT_EQ(replyFrom, net.prefix + "2");
    EXPECT_EQ(reply, std::string("\0LOCATE_REPLY\0", 14) + "responder");
    // The request left through the veth interface with its address as source.
    EXPECT_NE(out.find("GOT " + net.prefix + "1"), std::string::npos) << out;
}
