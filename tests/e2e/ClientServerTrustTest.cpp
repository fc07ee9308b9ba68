// Whom a workstation trusts: only a server that proves it holds the site's
// check value keys, which only root and the administrators group may read.
// The stand-ins run as an unprivileged uid; those tests need root and are
// skipped with a message without it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "Accounts.h"
#include "ClientMachine.h"
#include "GlobalsChecksum.h"
#include "Registry.h"
#include "RegistryHive.h"
#include "RegistryPaths.h"
#include "ServerMachine.h"
#include "SiteKeys.h"
#include "UtilIdentity.h"
#include "support/ChildProcess.h"

using namespace std::chrono_literals;
using Probe::ServerPeer;

namespace {
const Globals::CheckKeys kSiteKeys{"SiteKeyA", "SiteKeyB"};

std::string ProbeProgram() { return TestProgramFolder() + "/tools/tessaly-probe"; }

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}
}  // namespace

TEST(ClientTrust, AStandInServerOfAnotherUidIsRefusedAndTheRealOneTaken) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the stand-in as another uid";
    ClientMachine client;
    client.PrepareDatabase({});
    SetSiteKeys(client.Machine().Root(), kSiteKeys);
    const std::string port = std::to_string(client.Machine().ServerPort());
    // Answers the loopback broadcast, knows only the built-in keys (the site's
    // are not readable for its uid), so it speaks the plain protocol, and
    // would order a new server address.
    TestProcess standIn("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", ProbeProgram(),
                                    "pose-as-server", "127.0.0.1", port, "10.66.66.66"});
    ASSERT_TRUE(standIn.Started());
    ASSERT_TRUE(client.Start()) << client.Log();

    // A plain server waits for the workstation's greeting, which never comes
    // in the clear: the handshake's deadline (30000 ms, scaled) ends it.
    const std::string refusal = "Secure link with 127.0.0.1:" + port + " timed out: no handshake within 1500 ms";
    ASSERT_TRUE(client.WaitLog(refusal)) << client.Log();
    EXPECT_EQ(standIn.WaitExit(20s), 1) << "the stand-in got a login";
    EXPECT_EQ(client.Count(refusal), 1);
    EXPECT_TRUE(client.LogHas("Found server via broadcast: STANDIN @ 127.0.0.1"));
    EXPECT_FALSE(client.LogHas("Server says to open new connections")) << client.Log();
    EXPECT_FALSE(client.LogHas("Server is connected")) << client.Log();
    EXPECT_EQ(client.Single("SELECT coalesce(ServerAddress, '<null>') FROM Settings"), "<null>");

    // The site's server answers later from the same address: a handshake
    // that never came proves nothing against the address, which is tried
    // again as after any lost link and found to be the site's server now.
    Probe::LocatorPeer locator;
    ServerPeer server;
    server.SetKeys(kSiteKeys);
    ASSERT_TRUE(locator.Bind(client.Machine().ServerPort()));
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    bool accepted = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!accepted && std::chrono::steady_clock::now() < deadline) {
        // (The broadcasts of the other interfaces come back too: only the loopback's is answered.)
        if (auto locate = locator.Receive(100); locate && locate->message.cmd == "LOCATE" && locate->ip == "127.0.0.1")
            locator.Reply(*locate, "LOCATE_REPLY", {"REAL", "DOMAIN", "1.0.0"});
        accepted = server.Accept(100);
    }
    ASSERT_TRUE(accepted) << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();
    EXPECT_TRUE(client.WaitLog("Server is connected")) << client.Log();
    EXPECT_FALSE(client.LogHas("Waiting before trying the server at 127.0.0.1 again")) << client.Log();
    // Now obeyed.
    ASSERT_TRUE(server.Link().SendMessage("", "SET_SERVER", {"127.0.0.1"}));
    EXPECT_TRUE(WaitUntil([&] { return client.Single("SELECT ServerAddress FROM Settings") == "127.0.0.1"; }, 10s));
}

// A server that answers the broadcast and takes the login but never accepts
// it does not hold the workstation: once the login's deadline (30000 ms,
// scaled) has passed the link is dropped, discovery resumes, and a server
// that accepts the login is taken.
TEST(ClientTrust, AServerThatNeverAcceptsTheLoginIsDroppedAtItsDeadline) {
    ClientMachine client;
    client.PrepareDatabase({});
    Probe::LocatorPeer locator;
    ServerPeer server;
    ASSERT_TRUE(locator.Bind(client.Machine().ServerPort()));
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    ASSERT_TRUE(client.Start()) << client.Log();
    // Answers the loopback's broadcasts until the workstation connects.
    auto answerUntilConnected = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto locate = locator.Receive(100); locate && locate->message.cmd == "LOCATE" && locate->ip == "127.0.0.1")
                locator.Reply(*locate, "LOCATE_REPLY", {"SERVER", "DOMAIN", "1.0.0"});
            if (server.Accept(100)) return true;
        }
        return false;
    };
    ASSERT_TRUE(answerUntilConnected()) << client.Log();
    ASSERT_TRUE(server.Greet().has_value()) << client.Log();

    const std::string dropped =
        "The server at 127.0.0.1 did not accept the login within 1500 ms: dropping the link and looking for the "
        "server again";
    ASSERT_TRUE(client.WaitLog(dropped)) << client.Log();
    EXPECT_TRUE(server.Link().WaitClosed(10000));
    ASSERT_TRUE(answerUntilConnected()) << client.Log();
    ASSERT_TRUE(server.Login().has_value()) << client.Log();
    EXPECT_TRUE(client.WaitLog("Server is connected")) << client.Log();
    EXPECT_EQ(client.Count(dropped), 1);
    EXPECT_EQ(client.Count("Found server via broadcast: SERVER @ 127.0.0.1"), 2) << client.Log();
}

// Anyone can send the workstation's locator a "LOCATE_REPLY" from any port:
// it is taken only as the answer to a search of the workstation's own, from
// the server's port, while no address is in use and no link is up. A reply
// that is not taken moves nothing: the forger (127.0.0.2) is not connected to.
TEST(ClientTrust, ALocatorsAnswerIsTakenOnlyDuringTheWorkstationsOwnSearchFromTheServersPort) {
    enum class State { FixedLinked, FixedAway, Searching, SearchFoundLinked };
    struct Case {
        const char* name;
        State state;
        bool fromServerPort;
        bool taken;
    } cases[] = {
        {"a fixed address, its link up", State::FixedLinked, true, false},
        {"a fixed address, its server away", State::FixedAway, true, false},
        {"a search, from another port", State::Searching, false, false},
        {"a search, from the server's port", State::Searching, true, true},
        {"a link up to the server a search found", State::SearchFoundLinked, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // (Scaled so that the workstation's first ping comes well after the test.)
        ClientMachine client(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.2"}});
        const int port = client.Machine().ServerPort();
        const bool fixed = c.state == State::FixedLinked || c.state == State::FixedAway;
        client.PrepareDatabase(fixed ? std::vector<std::string>{"UPDATE Settings SET ServerAddress = '127.0.0.1'"}
                                     : std::vector<std::string>{});
        Probe::LocatorPeer locator;  // hears the workstation's broadcasts
        ServerPeer server;           // the site's server, on 127.0.0.1
        ServerPeer forger;           // takes the link a reply that is taken sends its way
        Probe::LocatorPeer forgedLocator;
        ASSERT_TRUE(locator.Bind(port));
        ASSERT_TRUE(forger.Listen(port, "127.0.0.2"));
        ASSERT_TRUE(forgedLocator.Bind(c.fromServerPort ? port : 0, "127.0.0.2"));
        if (c.state != State::FixedAway) {
            ASSERT_TRUE(server.Listen(port, "127.0.0.1"));
        }
        ASSERT_TRUE(client.Start()) << client.Log();

        // Where the reply goes: the locator's address on the loopback, as a
        // broadcast of the workstation's shows it (its port when it broadcasts).
        Probe::Datagram to{"127.0.0.1", client.Machine().LocalPort(), {}};
        auto nextLoopbackLocate = [&] {
            const auto deadline = std::chrono::steady_clock::now() + 15s;
            while (std::chrono::steady_clock::now() < deadline)
                if (auto locate = locator.Receive(100); locate && locate->message.cmd == "LOCATE" && locate->ip == "127.0.0.1")
                    return std::optional<Probe::Datagram>(*locate);
            return std::optional<Probe::Datagram>();
        };
        if (c.state == State::FixedLinked) {
            ASSERT_TRUE(server.Accept(15000)) << client.Log();
            ASSERT_TRUE(server.Login().has_value()) << client.Log();
            ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log();
        } else if (c.state == State::FixedAway) {
            ASSERT_TRUE(client.WaitLog("Using fixed server address: 127.0.0.1")) << client.Log();
        } else if (c.state == State::Searching) {
            const auto locate = nextLoopbackLocate();
            ASSERT_TRUE(locate.has_value()) << client.Log();
            to = *locate;
        } else {
            const auto locate = nextLoopbackLocate();
            ASSERT_TRUE(locate.has_value()) << client.Log();
            ASSERT_TRUE(locator.Reply(*locate, "LOCATE_REPLY", {"SITE", "DOMAIN", "1.0.0"}));
            ASSERT_TRUE(server.Accept(15000)) << client.Log();
            ASSERT_TRUE(server.Login().has_value()) << client.Log();
            ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log();
            to = *locate;
        }

        ASSERT_TRUE(forgedLocator.Reply(to, "LOCATE_REPLY", {"FORGED", "DOMAIN", "1.0.0"}));
        // A datagram the locator does not know, behind it on the same way:
        // once it is logged, the reply has been dealt with.
        ASSERT_TRUE(forgedLocator.Reply(to, "MARK", {}));
        ASSERT_TRUE(client.WaitLog("Unknown UDP message from 127.0.0.2:")) << client.Log();
        EXPECT_EQ(client.LogHas("Found server via broadcast: FORGED @ 127.0.0.2"), c.taken) << client.Log();
        EXPECT_EQ(forger.Accept(c.taken ? 15000 : 1000), c.taken) << client.Log();
        if (c.state == State::FixedLinked || c.state == State::SearchFoundLinked) {
            EXPECT_FALSE(client.LogHas("Disconnected from server")) << client.Log();
            EXPECT_FALSE(server.Link().Closed());
        }
    }
}

TEST(ClientTrust, NothingIsObeyedBeforeTheProofAndAWrongOrMissingProofIsRefused) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> sent;  // command, then parameters
        std::string logLine;
    } cases[] = {
        {"order before LOGIN_OK", {{"SET_SERVER", "10.1.1.1"}},
         "Refused \"SET_SERVER\" from the server at 127.0.0.1: it has not proved that it belongs to this site"},
        {"no proof", {{"LOGIN_OK"}, {"SET_SERVER", "10.1.1.1"}},
         "The server at 127.0.0.1 did not prove that it belongs to this site"},
        {"the built-in keys' proof", {{"LOGIN_OK", "<built-in>"}, {"SET_SERVER", "10.1.1.1"}},
         "The server at 127.0.0.1 did not prove that it belongs to this site"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerPeer server;
        ClientMachine client;
        ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
        // It speaks the site's secure link but proves with the built-in keys.
        server.SetLinkKeys(kSiteKeys);
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
        SetSiteKeys(client.Machine().Root(), kSiteKeys);
        ASSERT_TRUE(client.Start());
        ASSERT_TRUE(server.Accept(15000)) << client.Log();
        const auto login = server.Greet();
        ASSERT_TRUE(login.has_value());
        for (const auto& message : c.sent) {
            std::vector<std::string> params(message.begin() + 1, message.end());
            if (!params.empty() && params[0] == "<built-in>")
                params[0] = Globals::ServerLoginProof(server.LastChallenge(), login->at(0), Globals::BuiltInCheckValueKeys());
            server.Link().SendMessage("", message[0], params);
        }
        EXPECT_TRUE(client.WaitLog(c.logLine)) << client.Log();
        EXPECT_TRUE(server.Link().WaitClosed(10000));
        EXPECT_EQ(client.Count(c.logLine), 1);
        EXPECT_FALSE(client.LogHas("Server says to open new connections")) << client.Log();
        EXPECT_FALSE(client.LogHas("Server is connected"));
        EXPECT_EQ(client.Single("SELECT ServerAddress FROM Settings"), "127.0.0.1");
        // The configured server is tried again after the pause, and obeyed once it proves itself.
        server.SetKeys(kSiteKeys);
        ASSERT_TRUE(server.Accept(20000)) << client.Log();
        ASSERT_TRUE(server.Login().has_value()) << client.Log();
        EXPECT_TRUE(client.WaitLog("Server is connected")) << client.Log();
        EXPECT_TRUE(client.LogHas("Waiting before trying the server at 127.0.0.1 again: it did not prove that it "
                                  "belongs to this site"));
    }
}

// Keys of its own on one side only, or other keys on each side: the link
// never comes up (the side with keys of its own never speaks the plain
// protocol), and each side logs why with the peer's address.
TEST(ClientTrust, KeysThatDifferLetNoLinkComeUpAndBothSidesSayWhy) {
    const Globals::CheckKeys otherKeys{"OtherKyA", "OtherKyB"};
    struct Case {
        const char* name;
        std::optional<Globals::CheckKeys> serverKeys, clientKeys;  // none: the built-in ones
        std::string clientLine, serverLine;  // "" for the server: the plain protocol's side has nothing to add
    } cases[] = {
        {"keys of its own on the server", kSiteKeys, std::nullopt,
         "The server at 127.0.0.1 closed the link without accepting the login: are the check value keys the same on "
         "the server and on this workstation?",
         // (Refused at its first bytes, or, from an administrator's uid, which
         // may speak plain as the control panel does, at its greeting.)
         "not speaking the secure link"},
        // (A plain server waits for the greeting that never comes in the clear.)
        {"keys of its own on the workstation", std::nullopt, kSiteKeys, " timed out: no handshake within 1500 ms", ""},
        {"other keys on each side", kSiteKeys, otherKeys, " refused: not this site's keys",
         " refused: not this site's keys"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerMachine server;
        ClientMachine client;
        if (c.serverKeys) SetSiteKeys(server.Machine().Root(), *c.serverKeys);
        if (c.clientKeys) SetSiteKeys(client.Machine().Root(), *c.clientKeys);
        ASSERT_TRUE(server.Start());
        client.Env()["TESSALY_SERVER_PORT"] = std::to_string(server.Port());
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
        ASSERT_TRUE(client.Start());
        EXPECT_TRUE(client.WaitLog(c.clientLine)) << client.Log();
        if (c.clientLine.rfind(" refused: ", 0) == 0 || c.clientLine.rfind(" timed out: ", 0) == 0) {
            EXPECT_TRUE(client.LogHas("Secure link with 127.0.0.1:" + std::to_string(server.Port()) + c.clientLine));
        }
        if (!c.serverLine.empty()) {
            EXPECT_TRUE(server.WaitLog(c.serverLine)) << server.Log();
            EXPECT_TRUE(server.LogHas("Secure link with 127.0.0.1:")) << server.Log();
        }
        EXPECT_FALSE(client.LogHas("Server is connected"));
        EXPECT_FALSE(server.LogHas("Workstation connected")) << server.Log();
        // A side with the built-in keys says so at its start; the other does not.
        const std::string warning = Globals::BuiltInKeysWarning;
        EXPECT_EQ(server.LogHas(warning), !c.serverKeys);
        EXPECT_EQ(client.LogHas(warning), !c.clientKeys);
    }
}

TEST(ClientTrust, TheSameKeysOnBothSidesLogIn) {
    ServerMachine server;
    ClientMachine client;
    SetSiteKeys(server.Machine().Root(), kSiteKeys);
    SetSiteKeys(client.Machine().Root(), kSiteKeys);
    ASSERT_TRUE(server.Start());
    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(server.Port());
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start());
    EXPECT_TRUE(client.WaitLog("Server is connected")) << client.Log() << server.Log();
    EXPECT_FALSE(client.LogHas(Globals::BuiltInKeysWarning));
    EXPECT_FALSE(server.LogHas(Globals::BuiltInKeysWarning));
}

TEST(ClientTrust, UpdatedBinaryUnderTheBuiltInKeysIsRefused) {
    ServerPeer server;
    ClientMachine client;
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.Accept(15000));
    ASSERT_TRUE(server.Login().has_value()) << client.Log();
    const std::string program = client.Machine().BinDir() + "/QAVClient";
    struct stat before {};
    ASSERT_EQ(::stat(program.c_str(), &before), 0);
    ASSERT_TRUE(server.Link().SendMessage("u1", "UPDATED_BINARY", {program}));
    const auto reply = server.Link().ReceiveCommand("GENERAL_ERROR", 10000);
    ASSERT_TRUE(reply.has_value()) << client.Log();
    EXPECT_EQ(reply->context, "u1");
    ASSERT_GE(reply->Fields().size(), 3u);
    EXPECT_EQ(reply->Fields()[0], "5");
    EXPECT_EQ(reply->Fields()[2], "UPDATED_BINARY");
    EXPECT_TRUE(client.LogHas("Refusing new client executable \"" + program +
                              "\": the check value keys are the built-in ones, so any copy of the server could have "
                              "sent it"));
    EXPECT_FALSE(client.LogHas("Upgrade is available"));
    struct stat after {};
    ASSERT_EQ(::stat(program.c_str(), &after), 0);
    // The same file, unchanged. (Not its ctime: the program is a hard link of
    // the build's, and other tests' machines link and unlink it meanwhile.)
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(client.LogHas(Globals::BuiltInKeysWarning));
}

TEST(ClientTrust, AfterInstallAndAStartOnAnOldHiveOnlyRootAndAdministratorsReadTheSecrets) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to read as other users";
    for (const bool install : {true, false}) {
        SCOPED_TRACE(install ? "-install" : "start on an old hive");
        ClientMachine client;
        const std::string root = client.Machine().Root();
        ::chmod(root.c_str(), 0755);
        client.PrepareDatabase({});
        // An old machine hive: secrets among the settings, mode 0664.
        ::setenv("TESSALY_ROOT", root.c_str(), 1);
        const std::string hive = Reg::MachineHivePath(), secrets = Reg::SecretsHivePath();
        ::unsetenv("TESSALY_ROOT");
        {
            Reg::RegistryHive old(hive, Reg::RegistryHive::Kind::Machine);
            ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Check Value Prefix", Reg::RegValue::String("OldKeyP1")), 0);
            ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Check Value Suffix", Reg::RegValue::String("OldKeyS1")), 0);
            ASSERT_EQ(old.SetValue({"SOFTWARE", "Access Tessaly"}, "Administrators Group", Reg::RegValue::String("staff")), 0);
        }
        ASSERT_EQ(::chmod(hive.c_str(), 0664), 0);
        if (install) {
            EXPECT_EQ(client.Machine().Run("QAVClient", {"-install"}, client.Env()).ExitCode, 0);
        } else {
            ASSERT_TRUE(client.Start()) << client.Log();
        }
        EXPECT_EQ(FileBytes(hive).find("OldKeyP1"), std::string::npos);
        EXPECT_NE(FileBytes(secrets).find("OldKeyP1"), std::string::npos);
        const std::vector<std::string> read{"cat", secrets};
        EXPECT_NE(RunChild(AsNobody(read)).ExitCode, 0) << "an ordinary user read the secrets";
        EXPECT_EQ(RunChild(AsNobody({"cat", hive})).ExitCode, 0) << "the other settings stay readable";
        const auto admin = RunChild({"setpriv", "--reuid=65534", "--regid=65534", "--groups=50", "cat", secrets});
        EXPECT_EQ(admin.ExitCode, 0);
        EXPECT_NE(admin.Output.find("OldKeyS1"), std::string::npos);
        if (!install) {
            EXPECT_FALSE(client.LogHas(Globals::BuiltInKeysWarning));
        }
    }
}

namespace {
// Lets every account reach the folder: search rights on it and on each folder
// above it that lacks them (the test's own temporary folders).
void OpenToOthers(const std::filesystem::path& folder) {
    for (std::filesystem::path p = folder; p != p.root_path(); p = p.parent_path()) {
        struct stat info {};
        if (::stat(p.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) == 0) ::chmod(p.c_str(), info.st_mode | S_IXOTH | S_IROTH);
    }
}
}  // namespace

// The site has keys of its own, which an ordinary user cannot read: the
// user's helper, client window and launcher (the real programs, run as that
// user) still log in to the workstation service, whose check of the local
// link rests on the kernel's word on the peer, not on the site's keys.
TEST(ClientTrust, TheUsersHelperWindowAndLauncherLogInUnderTheSitesOwnKeys) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the service and the user's programs as another uid";
    constexpr uint32_t kNobody = 65534;
    ClientMachine client;
    client.PrepareDatabase({});
    const std::string root = client.Machine().Root();
    SetSiteKeys(root, kSiteKeys);
    const std::string secrets = root + "/etc/access-tessaly/HKLM-secrets.db";
    struct stat info {};
    ASSERT_EQ(::stat(secrets.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & S_IROTH, 0u) << "an ordinary user can read the site's keys";
    ASSERT_TRUE(client.Start()) << client.Log();

    // The user's session: a home and a runtime folder of the user's own. The
    // machine's run folder doubles as the test's runtime folder (0700); on a
    // machine /run is open to every user, who finds the service's pid file there.
    OpenToOthers(root);
    ::chmod((root + "/run").c_str(), 0755);
    const std::string home = root + "/nobody";
    for (const std::string& folder : {home, root + "/nobody-run"}) {
        std::filesystem::create_directories(folder);
        ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
        ::chmod(folder.c_str(), 0700);
    }
    std::map<std::string, std::string> session = client.Env();
    for (const auto& [name, value] : SessionFolders(home, root + "/nobody-run")) session[name] = value;
    auto asUser = [&](std::vector<std::string> args) {
        std::vector<std::string> argv{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                      client.Machine().BinDir() + "/QAVClient"};
        argv.insert(argv.end(), args.begin(), args.end());
        return client.Machine().StartCommand(argv, session);
    };
    std::string user;
    ASSERT_TRUE(Accounts::LoginOf(kNobody, user));

    // The user's programs cannot write beside the executable: their log is the user's.
    auto userLog = [&] { return FileBytes(home + "/.local/state/access-tessaly/QAVClient.log"); };
    auto helper = asUser({"-service_helper"});
    ASSERT_TRUE(client.WaitLog("Client Helper connected: ")) << userLog();
    auto window = asUser({});
    ASSERT_TRUE(WaitUntil([&] { return client.LogCount("Client UI connected: ") >= 1; })) << userLog();
    auto launcher = asUser({"-start_frontend", "7", "Sales"});
    ASSERT_TRUE(WaitUntil([&] { return client.LogCount("Client UI connected: ") >= 2; })) << userLog();
    EXPECT_TRUE(client.LogHas("Client Helper connected: " + Util::ComputerName() + "\\" + user)) << client.Log();
    EXPECT_EQ(client.LogCount("Client UI connected: " + Util::ComputerName() + "\\" + user), 2u) << client.Log();
    EXPECT_FALSE(client.LogHas("Invalid login")) << client.Log();
    EXPECT_TRUE(helper->Running());
    EXPECT_TRUE(window->Running());
}
