// The packages' nftables rules inside the README's ruleset: each loads, and
// on a workstation the locator's answers come in while nothing else comes in
// by its source port alone. In network namespaces of the test's own (root,
// as in CI; skipped with a message otherwise), where the documented ports
// are free.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "ReadmeBlock.h"
#include "ServerPeer.h"
#include "e2e/ClientMachine.h"
#include "e2e/NetworkNamespaces.h"
#include "support/ChildProcess.h"
#include "support/FileText.h"
#include "support/TempDir.h"

using namespace std::chrono_literals;

namespace {
// The README's whole /etc/nftables.conf with the package's rules for program
// included, as the settings folder holds them ("" for none there: the
// package purged), the site's server named in them where given.
std::string Ruleset(const TempDir& folder, const std::string& program, const std::string& server = "") {
    std::string ruleset = ReadmeBlock("#!/usr/sbin/nft -f");
    const std::string settings = folder / (program + "-settings");
    std::filesystem::create_directories(settings);
    if (!program.empty()) {
        std::string rules = ReadFileText(std::string(TESSALY_BUILD_SOURCE_DIR) + "/packaging/" + program + ".nft");
        if (!server.empty())
            ReplaceAll(rules, "define tessaly_server = 0.0.0.0/0", "define tessaly_server = " + server);
        WriteFileText(settings + "/" + program + ".nft", rules);
    }
    ReplaceAll(ruleset, "/etc/access-tessaly/", settings + "/");
    const std::string file = folder / (program + "-ruleset.nft");
    WriteFileText(file, ruleset);
    return file;
}

// The chains a loaded ruleset has, as "<table> <chain> <hook>" lines.
std::string Chains(const std::string& listing) {
    std::string chains, table;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (first == "table") table = second + " " + third;
        if (first == "chain") chains += table + " " + second;
        const size_t hook = line.find(" hook ");
        if (hook != std::string::npos) chains += " " + line.substr(hook + 6, line.find(' ', hook + 6) - hook - 6) + "\n";
    }
    return chains;
}

std::vector<std::string> InNet(const BridgedNamespaces& net, int host, const std::vector<std::string>& argv) {
    std::vector<std::string> inside = net.Inside(host, argv);
    inside.insert(inside.begin(), "/usr/sbin/ip");
    return inside;
}
}  // namespace

TEST(FirewallRules, EachPackagesRulesLoadInTheReadmesRuleset) {
    BridgedNamespaces net("fwc", 1);
    if (!net.Ready()) GTEST_SKIP() << "the rules are not loaded: " << net.Why();
    TempDir folder;
    for (const char* program : {"QAVServer", "QAVClient", ""}) {
        const std::string file = Ruleset(folder, program);
        const ChildResult checked = RunChild(InNet(net, 0, {"nft", "-c", "-f", file}));
        EXPECT_EQ(checked.ExitCode, 0) << program << "\n" << checked.Output << ReadFileText(file);
    }
}

// The README's whole file stands in for Debian's own /etc/nftables.conf: it
// flushes what was loaded and has the same table and chains, the input
// chain with the system's rules in it.
TEST(FirewallRules, TheReadmesFileHasTheChainsOfDebiansOwn) {
    if (::access("/etc/nftables.conf", R_OK) != 0) GTEST_SKIP() << "no /etc/nftables.conf of the nftables package here";
    BridgedNamespaces net("fwd", 1);
    if (!net.Ready()) GTEST_SKIP() << "the rules are not loaded: " << net.Why();
    TempDir folder;
    const std::string readme = Ruleset(folder, "QAVServer");
    EXPECT_EQ(ReadFileText(readme).rfind("#!/usr/sbin/nft -f\nflush ruleset\n", 0), 0u) << ReadFileText(readme);
    std::string chains[2];
    const std::string files[2] = {"/etc/nftables.conf", readme};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(RunChild(InNet(net, 0, {"nft", "-f", files[i]})).ExitCode, 0) << files[i];
        const ChildResult listed = RunChild(InNet(net, 0, {"nft", "list", "ruleset"}));
        ASSERT_EQ(listed.ExitCode, 0) << listed.Output;
        chains[i] = Chains(listed.Output);
    }
    EXPECT_EQ(chains[1], chains[0]);
    EXPECT_EQ(chains[0], "inet filter input input\ninet filter forward forward\ninet filter output output\n");
}

// The site's server named in the rules: its answer comes in, another host's
// from the same port does not (the workstation would take that one: it
// comes from the server's port during its search), nor anything from the
// server's port to another port of the workstation.
TEST(FirewallRules, AWorkstationTakesOnlyTheNamedServersAnswerAndNothingByItsSourcePort) {
    BridgedNamespaces net("fww", 3);
    if (!net.Ready()) GTEST_SKIP() << "the rules are not tried: " << net.Why();
    TempDir folder;
    const ChildResult loaded = RunChild(InNet(net, 1, {"nft", "-f", Ruleset(folder, "QAVClient", net.Address(0))}));
    ASSERT_EQ(loaded.ExitCode, 0) << loaded.Output;

    // The server on host 0, a forger on host 2, both at the documented
    // port; the workstation on host 1 on its own documented ports, with
    // nothing configured: it broadcasts.
    Probe::LocatorPeer locator, forgedLocator;
    Probe::ServerPeer server, forger;
    ASSERT_TRUE(InNamespace(net.Name(0), [&] {
        EXPECT_TRUE(locator.Bind(16378));
        EXPECT_TRUE(server.Listen(16378, net.Address(0)));
    }));
    ASSERT_TRUE(InNamespace(net.Name(2), [&] {
        EXPECT_TRUE(forgedLocator.Bind(16378));
        EXPECT_TRUE(forger.Listen(16378, net.Address(2)));
    }));
    ClientMachine client(std::map<std::string, std::string>{
        {"TESSALY_TIME_SCALE", "0.05"}, {"TESSALY_SERVER_PORT", "16378"}, {"TESSALY_LOCAL_PORT", "16379"}});
    client.PrepareDatabase({});
    std::vector<std::string> argv = net.Inside(1, {client.Machine().BinDir() + "/QAVClient", "-service_mode"});
    TestProcess process("/usr/sbin/ip", argv, client.Machine().Environment(client.Env()));
    ASSERT_TRUE(process.Started());

    const auto locate = locator.Receive(10000);
    ASSERT_TRUE(locate.has_value()) << client.Log();
    ASSERT_TRUE(forgedLocator.Reply(*locate, "LOCATE_REPLY", {"FORGED", "DOMAIN", "1.0.0"}));
    EXPECT_FALSE(forger.Accept(1000)) << "another host's answer came in\n" << client.Log();
    ASSERT_TRUE(locator.Reply(*locate, "LOCATE_REPLY", {"SERVER", "DOMAIN", "1.0.0"}));
    ASSERT_TRUE(server.Accept(10000)) << "the named server's answer did not come in\n" << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();
    EXPECT_FALSE(client.LogHas("FORGED")) << client.Log();

    // From the server's port to another port of the workstation: dropped.
    Probe::LocatorPeer listener;
    ASSERT_TRUE(InNamespace(net.Name(1), [&] { EXPECT_TRUE(listener.Bind(5353)); }));
    Probe::Datagram elsewhere{net.Address(1), 5353, {}};
    ASSERT_TRUE(locator.Reply(elsewhere, "LOCATE_REPLY", {"SERVER", "DOMAIN", "1.0.0"}));
    EXPECT_FALSE(listener.Receive(1000).has_value()) << "a datagram from port 16378 reached port 5353";
    client.Machine().StopService("QAVClient");
    process.WaitExit(10s);
}
