// The client service as a process against a scripted server (and the real
// server service): discovery, the session, the dispatch frame, its life.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "ClientMachine.h"
#include "ServerMachine.h"
#include "Registry.h"
#include "ServiceManager.h"
#include "UtilCommandLine.h"
#include "UtilMessage.h"
#include "support/SanitizerSlowdown.h"

using namespace std::chrono_literals;
using Probe::ServerPeer;

namespace {

// A workstation whose database names the scripted server's address.
struct FixedSetup {
    // Members are destroyed in reverse order, so the listener outlives the client that connects to
    // it.
    ServerPeer server;
    ClientMachine client;
    explicit FixedSetup(const std::string& address = "127.0.0.1", std::map<std::string, std::string> env = {})
        : client(std::move(env)) {
        // The port comes from the client's machine, which exists by now because members are built
        // before this body runs. The checks are EXPECT because ASSERT returns from the function,
        // which a constructor cannot do.
        EXPECT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
        client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '" + address + "'"});
    }
    // Started, connected and logged in; the LOGIN's fields.
    std::vector<std::string> StartAndLogin() {
        // The fatal ASSERT macros need a void function, so a failed step here is recorded and the
        // next one still runs.
        EXPECT_TRUE(client.Start()) << client.Log();
        EXPECT_TRUE(server.Accept(15000)) << client.Log();
        auto login = server.Login();
        EXPECT_TRUE(login.has_value()) << client.Log();
        // Without a login the result is an empty vector: check its size before indexing into it.
        return login.value_or(std::vector<std::string>{});
    }
};
}  // namespace

TEST(ClientService, FixedAddressLoginAndReport) {
    FixedSetup setup;
    const auto login = setup.StartAndLogin();
    // The twelfth field announces compressed transfers (on unless turned off).
    ASSERT_EQ(login.size(), 12u);
    EXPECT_EQ(login[11], "zstd");
    EXPECT_EQ(login[0].size(), 32u);
    // 38 characters are a GUID of 36 with its two braces.
    EXPECT_EQ(login[1].size(), 38u);
    EXPECT_EQ(login[5], "1");
    EXPECT_EQ(login[8].back(), '/');
    EXPECT_EQ(login[9].back(), '/');
    // The path starts with the machine's own root, so each test machine keeps its data apart.
    EXPECT_EQ(login[9], setup.client.Machine().Root() + "/var/lib/access-tessaly/");
    EXPECT_EQ(login[10], "fixed:127.0.0.1");
    // An empty workstation reports nothing between the two markers.
    auto& link = setup.server.Link();
    EXPECT_TRUE(link.ReceiveCommand("CURRENT_FRONTENDS_BEGIN").has_value());
    // Receive takes whatever comes next, so a report between the two markers would show up here
    // and fail the comparison below.
    const auto end = link.Receive();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->cmd, "CURRENT_FRONTENDS_END");
    // A new challenge gets a new salt; the identity stays.
    ASSERT_TRUE(link.SendMessage("", "HELLO", {"Other"}));
    const auto again = link.ReceiveCommand("LOGIN");
    ASSERT_TRUE(again.has_value());
    const auto fields = again->Fields();
    // Only the part from the 17th character on is compared, as that is what must differ from one
    // challenge to the next.
    EXPECT_NE(fields[0].substr(16), login[0].substr(16));
    EXPECT_EQ(fields[1], login[1]);
    // The token has to fit the second challenge, so a replay of the first login would not pass.
    EXPECT_TRUE(ServerPeer::TokenValid(fields, "Other"));
    EXPECT_TRUE(setup.client.LogHas("Using fixed server address: 127.0.0.1"));
    EXPECT_TRUE(setup.client.LogHas("Server is connected"));
}

TEST(ClientService, RetryIntervalOfLocalhostAndOfOtherNames) {
    // The flag says whether the wait stays short. The capital spelling is expected to be slow,
    // which pins down that the name is compared with case.
    for (const auto& [address, fast] : std::vector<std::pair<std::string, bool>>{{"localhost", true}, {"LOCALHOST", false}}) {
        SCOPED_TRACE(address);
        FixedSetup setup(address);
        ASSERT_TRUE(setup.client.Start());
        // Every connection is closed at once: the service tries again after
        // 1000 ms (50 ms at scale 0.05); "localhost" keeps that wait, other
        // names double it each time up to 60000 ms (3 s).
        std::vector<std::chrono::steady_clock::time_point> accepts;
        // With doubling, the ideal accepts fall at 0, 50, 150, 350, 750, 1550 and 3150 ms, and the
        // next at 6150 is too late: 7 accepts, the last wait 1600 ms. A steady 50 ms would allow
        // about 120. The limits below leave room on both sides for a slow machine.
        const auto until = std::chrono::steady_clock::now() + 6s;
        while (std::chrono::steady_clock::now() < until) {
            // The short timeout brings the loop back to its deadline even when nobody connects.
            if (setup.server.Accept(50)) {
                accepts.push_back(std::chrono::steady_clock::now());
                setup.server.Link().Close();
            }
        }
        // The last wait is the gap between the last two accepts, so indexing size() - 2 relies on
        // this check.
        ASSERT_GE(accepts.size(), 3u);
        const auto lastWait = accepts.back() - accepts[accepts.size() - 2];
        if (fast) {
            EXPECT_GE(accepts.size(), 20u);
        } else {
            EXPECT_LE(accepts.size(), 9u);
            EXPECT_GE(lastWait, 700ms) << "the waits grow";
        }
    }
}

TEST(ClientService, DomainControllerFromTheSetting) {
    ClientMachine client;
    ServerPeer server;
    ASSERT_TRUE(server.Listen(client.Machine().ServerPort(), "127.0.0.1"));
    // No fixed address is written here, so the service has to go on to the domain controller
    // setting.
    client.PrepareDatabase({});
    client.SetMachineText("SOFTWARE\\Access Tessaly\\Client", "Domain Controller", "\\\\127.0.0.1");
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(server.Accept(15000)) << client.Log();
    const auto login = server.Login();
    ASSERT_TRUE(login.has_value()) << client.Log();
    EXPECT_EQ(login->at(10), "domain:\\\\127.0.0.1");
    EXPECT_TRUE(client.LogHas("Attempting to connect to domain controller: \\\\127.0.0.1"));
    // Connected within the 5 s (scaled) before broadcasting: no second pass.
    std::this_thread::sleep_for(500ms);
    // At scale 0.05 the 5 s are 250 ms, so the sleep above covers a whole wait, and a second pass
    // would already have been counted.
    EXPECT_EQ(client.Count("LocateServer() called"), 1);
}

TEST(ClientService, SilentDomainControllerGivesWayToBroadcasts) {
    ClientMachine client;
    client.PrepareDatabase({});
    // Nothing listens there.
    client.SetMachineText("SOFTWARE\\Access Tessaly\\Client", "Domain Controller", "\\\\127.0.0.1");
    ASSERT_TRUE(client.Start());
    // Three passes are needed to tell a lookup made once from one repeated on every pass; the
    // count of exactly 1 below rests on that.
    EXPECT_TRUE(WaitUntil([&] { return client.Count("LocateServer() called") >= 3; }, 15s)) << client.Log();
    EXPECT_EQ(client.Count("Looking up domain controller..."), 1);
    // This line must be absent because a controller was configured; it just did not answer.
    EXPECT_EQ(client.Count("No domain controller, using broadcast"), 0);
}

TEST(ClientService, SetServerAndFindServerAgain) {
    FixedSetup setup;
    setup.StartAndLogin();
    auto& first = setup.server.Link();
    // Reading up to the end marker clears the greeting's report off the link before the commands
    // start.
    ASSERT_TRUE(first.ReceiveCommand("CURRENT_FRONTENDS_END").has_value());
    // A second scripted server on another loopback address, same port.
    ServerPeer second;
    // The port has to be the same because SET_SERVER carries only an address. Listening on a
    // different loopback address keeps the two listeners from colliding.
    ASSERT_TRUE(second.Listen(setup.client.Machine().ServerPort(), "127.0.0.2"));

    ASSERT_TRUE(first.SendMessage("", "SET_SERVER", {"127.0.0.2"}));
    ASSERT_TRUE(setup.client.WaitLog("Server says to open new connections to 127.0.0.2"));
    // The line is written before the setting: wait for the row.
    EXPECT_TRUE(WaitUntil([&] { return setup.client.Single("SELECT ServerAddress FROM Settings") == "127.0.0.2"; },
                          5s));
    // The link stays.
    ASSERT_TRUE(first.SendMessage("", "HELLO", {"StillHere"}));
    // A LOGIN on the old link shows that SET_SERVER alone changes the stored address and leaves
    // the open connection in use.
    EXPECT_TRUE(first.ReceiveCommand("LOGIN").has_value());

    // Only this command makes the service drop the link, and its new search then uses the address
    // stored above.
    ASSERT_TRUE(first.SendMessage("", "FIND_SERVER_AGAIN", {}));
    EXPECT_TRUE(first.WaitClosed(10000));
    ASSERT_TRUE(second.Accept(15000)) << setup.client.Log();
    const auto login = second.Login();
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->at(10), "fixed:127.0.0.2");
    EXPECT_TRUE(setup.client.LogHas("Server wants us to disconnect and find a new server"));

    // SET_SERVER without a parameter clears the setting: the column becomes NULL, which Single
    // shows as "<null>".
    ASSERT_TRUE(second.Link().SendMessage("", "SET_SERVER", {}));
    ASSERT_TRUE(setup.client.WaitLog("Server says to open new connections to <domain/broadcast>"));
    EXPECT_TRUE(WaitUntil([&] { return setup.client.Single("SELECT ServerAddress FROM Settings") == "<null>"; }));
}

TEST(ClientService, DispatchFrame) {
    FixedSetup setup;
    setup.StartAndLogin();
    auto& link = setup.server.Link();
    ASSERT_TRUE(link.ReceiveCommand("CURRENT_FRONTENDS_END").has_value());
    struct Case {
        std::string context;
        std::string cmd;
        std::string params;
        std::string replyContext;           // "" with replyFields empty: no reply
        std::vector<std::string> replyFields;
    };
    // The part of the context before '#' decides the outcome: "x" is no number, so the reply goes
    // out under "abc", while "9" is taken as a slot that nobody holds, and the message gets no
    // answer. A HELLO without its challenge is the invalid parameter in these cases.
    const Case cases[] = {
        {"c1", "HELLO", "", "c1", {"87", "Invalid parameters", "HELLO"}},
        {"x#abc", "HELLO", "", "abc", {"87", "Invalid parameters", "HELLO"}},
        {"", "FOO", "a", "", {}},
        {"", "GENERAL_SUCCESS", "", "", {}},
        {"9#abc", "HELLO", "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.context + " " + c.cmd);
        ASSERT_TRUE(link.SendRaw(Util::BuildMessage(c.context, c.cmd, c.params)));
        // Silence is not waited for here. The plain Receive at the end of the test catches a stray
        // reply.
        if (c.replyFields.empty()) continue;
        const auto reply = link.ReceiveCommand("GENERAL_ERROR");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->context, c.replyContext);
        EXPECT_EQ(reply->Fields(), c.replyFields);
    }
    // A slot number past 32 bits is a run-time error, answered as one (one
    // past 16 bits is an ordinary slot, held by nobody here: no answer).
    ASSERT_TRUE(link.SendRaw(Util::BuildMessage("40000#abc", "PONG", "p0")));
    // The parameters differ, p0 and p1, so the last field of the error shows which of the two
    // messages raised it.
    ASSERT_TRUE(link.SendRaw(Util::BuildMessage("3000000000#abc", "PONG", "p1")));
    const auto error = link.ReceiveCommand("GENERAL_ERROR");
    ASSERT_TRUE(error.has_value());
    const auto fields = error->Fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], "6");
    // rfind with position 0 tests only for a prefix, so the rest of the error text may vary.
    EXPECT_EQ(fields[1].rfind("Error in frmClientService.m_sckServer_MessageReceived: Error #6", 0), 0u) << fields[1];
    EXPECT_EQ(fields[2], "PONG");
    EXPECT_EQ(fields[3], "p1");
    // Nothing answered the unknown ones; they are logged.
    EXPECT_TRUE(setup.client.WaitLog("Unknown server message: FOO"));
    EXPECT_TRUE(setup.client.LogHas("Unknown server message: GENERAL_SUCCESS"));
    ASSERT_TRUE(link.SendMessage("", "HELLO", {"Last"}));
    // Receive, not ReceiveCommand: the very next message must be the LOGIN, so a late answer to an
    // earlier message fails here.
    const auto next = link.Receive();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->cmd, "LOGIN");
}

TEST(ClientService, PingsOnlyWhenLoggedInAndReconnectsASilentServer) {
    // The login's deadline (30000 ms) at this scale leaves the scripted
    // server and the client a few hundred ms for the whole greeting: a
    // sanitized pair on a loaded machine needs more, and every wait below
    // stretches with it.
    constexpr int kStretch = kSanitizerSlowdown;
    // At 0.01 the login deadline of 30000 ms becomes 300 ms, the 225000 ms before the first ping
    // 2250 ms and the 300000 ms between pings 3000 ms, each times kStretch.
    FixedSetup setup("127.0.0.1", {{"TESSALY_TIME_SCALE", std::to_string(0.01 * kStretch)}});
    ASSERT_TRUE(setup.client.Start());
    ASSERT_TRUE(setup.server.Accept(15000));
    // This reference is also used after the second Accept below, so the test relies on Link()
    // being the same object for each connection.
    auto& link = setup.server.Link();
    // The greeting is completed but LOGIN_OK is held back, which leaves the client connected and
    // not logged in.
    ASSERT_TRUE(setup.server.Greet().has_value());
    // Not logged in: no ping, whatever comes, until the login's deadline
    // (30000 ms, scaled) drops the link; the next connection logs in.
    for (auto m = link.Receive(2000); m; m = link.Receive(2000)) EXPECT_NE(m->cmd, "PING");
    EXPECT_TRUE(link.WaitClosed(5000));
    EXPECT_TRUE(setup.client.LogHas("The server at 127.0.0.1 did not accept the login within " +
                                    std::to_string(300 * kStretch) + " ms"))
        << setup.client.Log();
    ASSERT_TRUE(setup.server.Accept(15000));
    const auto greeted = setup.server.Greet();
    ASSERT_TRUE(greeted.has_value());
    // LOGIN_OK carries a proof worked out from this connection's login, so the fields of the
    // earlier greeting would not do.
    ASSERT_TRUE(link.SendMessage("", "LOGIN_OK", {setup.server.Proof(*greeted)}));
    // The first ping within 225000 ms + a tick (scaled), the next one after 300000 ms.
    auto ping = link.ReceiveCommand("PING", 4000 * kStretch);
    ASSERT_TRUE(ping.has_value()) << setup.client.Log();
    ASSERT_TRUE(link.SendMessage("", "PONG", {}));
    // The limit is twice the scaled interval of 3000 ms. The PONG before it matters: without it
    // the client would drop the link instead of pinging again.
    ping = link.ReceiveCommand("PING", 6000 * kStretch);
    ASSERT_TRUE(ping.has_value());
    // No answer: after 30000 ms (scaled) the link is dropped and opened again.
    EXPECT_TRUE(setup.client.WaitLog("Ping timeout to server", 5s * kStretch)) << setup.client.Log();
    EXPECT_TRUE(link.WaitClosed(5000));
    EXPECT_TRUE(setup.server.Accept(15000));
    EXPECT_TRUE(setup.client.LogHas("Server is disconnected"));
}

TEST(ClientService, CorruptedIdentityIsAssertedAndRefusedByTheServer) {
    ServerMachine server;
    ASSERT_TRUE(server.Start());
    ClientMachine client;
    // The environment is handed over when the process starts, so the port must be set before
    // Start.
    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(server.Port());
    // The stored form is "{guid {...}}"; here the inner opening brace is missing, which makes the
    // value 44 characters long instead of 45.
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1', WorkstationUUID = "
                            "'{guid 11111111-2222-3333-4444-555555555555}}'"});
    ASSERT_TRUE(client.Start());
    EXPECT_TRUE(client.WaitLog("Assert failed: Invalid UUID")) << client.Log();
    // The failed assertion does not stop the client: it still sends its login, and the refusal
    // comes from the server.
    EXPECT_TRUE(server.WaitLog("Invalid login")) << server.Log();
}

TEST(ClientService, RealServerRecordsTheWorkstation) {
    ServerMachine server;
    ASSERT_TRUE(server.Start());
    ClientMachine client;
    client.Env()["TESSALY_SERVER_PORT"] = std::to_string(server.Port());
    client.PrepareDatabase({"UPDATE Settings SET ServerAddress = '127.0.0.1'"});
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(client.WaitLog("Server is connected")) << client.Log() << server.Log();
    const std::string uuid = client.Single("SELECT WorkstationUUID FROM Settings");
    // 45 is "{guid " with 6 characters, the braced GUID with 38 and the closing brace. The
    // substr(6, 38) below cuts out the braced GUID, the form the server stores.
    ASSERT_EQ(uuid.size(), 45u);
    // (The repository's own collation is not known to this reader: compare here.)
    EXPECT_TRUE(WaitUntil([&] {
        const auto rows = server.Query("SELECT WorkstationUUID FROM Workstations");
        return std::find(rows.begin(), rows.end(), uuid.substr(6, 38)) != rows.end();
    })) << server.Log();
}

TEST(ClientService, StopSequenceOnSigterm) {
    ClientMachine client;
    client.PrepareDatabase({});
    ASSERT_TRUE(client.Start());
    ASSERT_EQ(::kill(client.Process().Pid(), SIGTERM), 0);
    EXPECT_EQ(client.Process().WaitExit(10s), 0);
    // Only the five steps are collected, in log order, and other messages may lie between them. A
    // step that is missing, repeated or out of place changes the list.
    std::vector<std::string> order;
    for (const auto& m : client.LogMessages())
        for (const char* step : {"Service stopping", "Service stopped", "Cleaning up", "Closing the database",
                                 "Service process terminating"})
            if (m == step) order.push_back(m);
    EXPECT_EQ(order, (std::vector<std::string>{"Service stopping", "Service stopped", "Cleaning up",
                                               "Closing the database", "Service process terminating"}))
        << client.Log();
}

TEST(ClientService, BusyLocalPortEndsTheService) {
    ClientMachine client;
    client.PrepareDatabase({});
    // The test takes the service's local port first and holds it until the process has ended.
    // SOCK_CLOEXEC keeps the started program from inheriting the socket.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(client.Machine().LocalPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    // The program is started directly because here it is expected to exit by itself, with code 1.
    auto process = client.Machine().Start("QAVClient", {"-service_mode"}, client.Env());
    EXPECT_EQ(process->WaitExit(15s), 1) << client.Log();
    EXPECT_TRUE(client.LogHas("frmService.Start")) << client.Log();
    ::close(fd);
}

TEST(ClientService, DebugModeWhileTheServiceRunsEndsWithOne) {
    ClientMachine client;
    client.PrepareDatabase({});
    ASSERT_EQ(client.Machine().Run("QAVClient", {"-install"}, client.Env()).ExitCode, 0);
    ASSERT_EQ(client.Machine().Run("QAVClient", {"-start"}, client.Env()).ExitCode, 0);
    // The second instance may start only once the first is up; otherwise there would be no running
    // service for it to notice.
    ASSERT_TRUE(client.WaitLog("Service started"));
    const ProgramResult debug = client.Machine().Run("QAVClient", {"-service_mode-debug"}, client.Env());
    EXPECT_EQ(debug.ExitCode, 1);
    EXPECT_NE(debug.Stderr.find("Access Tessaly Client Service is currrently running. Please stop it before starting "
                                "another instance"),
              std::string::npos)
        << debug.Stderr;
    client.Machine().Run("QAVClient", {"-stop"}, client.Env());
    client.Machine().Run("QAVClient", {"-uninstall"}, client.Env());
}

TEST(ClientService, ControlCodesAndTheFirstMaintenanceTrim) {
    ClientMachine client;
    client.PrepareDatabase({});
    // A log above the trimming limit: the first maintenance tick cuts it.
    const std::string log = client.Machine().BinDir() + "/QAVClient.log";
    {
        std::ofstream out(log, std::ios::binary);
        const std::string line(98, 'x');
        // Each line is 98 characters plus CR and LF, so 17000 of them make 1,700,000 bytes, well
        // above the 1,100,000 checked below.
        for (int i = 0; i < 17000; ++i) out << line << "\r\n";
    }
    // The service is installed because the control code further down is sent to it by name.
    ASSERT_EQ(client.Machine().Run("QAVClient", {"-install"}, client.Env()).ExitCode, 0);
    ASSERT_TRUE(client.Start());
    EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(log) < 1100000; }, 15s));
    ::setenv("TESSALY_ROOT", client.Machine().Root().c_str(), 1);
    // The manager runs inside the test process, not in a child with the client's environment, so
    // TESSALY_ROOT is set here for as long as it is used.
    Svc::ServiceManager manager(Reg::MachineRegistry(),
                                [](const std::string& line) { return Util::SplitCommandLine(line); });
    // The call is repeated until it returns 0, so a service that is not ready for control codes
    // yet just costs another try.
    EXPECT_TRUE(WaitUntil([&] { return manager.ControlService("QAVClient", 200) == 0; }, 10s));
    ::unsetenv("TESSALY_ROOT");
    EXPECT_TRUE(client.WaitLog("Got service control event: 200")) << client.Log();
    client.Stop();
    client.Machine().Run("QAVClient", {"-uninstall"}, client.Env());
}
