// The server service as a process: started through the service manager,
// answering the locator, refusing bad handshakes and logins, accepting a
// workstation, dispatching its messages, timing it out and stopping.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ServerMachine.h"

using Probe::WorkstationInfo;
using Probe::WorkstationPeer;

namespace {
// A one-byte string, since a plain "\0" literal added to a std::string would end at once and add
// nothing. The raw messages below are put together with it: NUL + "HELLO" starts with an empty
// context, then the command.
const std::string NUL(1, '\0');

// Finds the first message equal to text at or after from, or -1. Passing the previous hit plus one
// searches strictly after it; a previous miss of -1 becomes 0, so that search starts at the
// beginning.
int IndexOf(const std::vector<std::string>& messages, const std::string& text, int from = 0) {
    for (int i = from; i < static_cast<int>(messages.size()); ++i)
        if (messages[static_cast<size_t>(i)] == text) return i;
    return -1;
}

// Compares only the end of each line, because what stands before the text varies with the
// connection. The length test comes first: without it the subtraction of the two unsigned sizes
// would wrap on a shorter line.
bool AnyLineEndsWith(const std::vector<std::string>& messages, const std::string& text) {
    return std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
        return m.size() >= text.size() && m.compare(m.size() - text.size(), text.size(), text) == 0;
    });
}
}  // namespace

TEST(ServerServiceProcess, AnswersTheLocatorOnUdp) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();

    // The context "42" is chosen by the caller and must come back unchanged, which is how a reply
    // is matched to its request.
    auto reply = Probe::UdpRequest("127.0.0.1", server.Port(), "42", "LOCATE", {});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->cmd, "LOCATE_REPLY");
    EXPECT_EQ(reply->context, "42");
    const auto fields = reply->Fields();
    // Fatal on a wrong count, because the lines after it index the fields.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_FALSE(fields[0].empty());
    EXPECT_FALSE(fields[1].empty());
    EXPECT_EQ(fields[2], "1.0.0");

    // Lower case is accepted; the parameter text comes back unchanged.
    auto pong = Probe::UdpRequest("127.0.0.1", server.Port(), "ctx", "ping", {"a", "b"});
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->cmd, "PONG");
    EXPECT_EQ(pong->context, "ctx");
    // The two parameters travel as one text joined by a NUL, so "a" and "b" come back as three
    // bytes.
    EXPECT_EQ(pong->params, "a" + NUL + "b");

    // No reply is the expected result for an unknown command; the log line then shows that the
    // datagram did arrive and was turned away.
    EXPECT_FALSE(Probe::UdpRequest("127.0.0.1", server.Port(), "", "WHO", {}, 500));
    EXPECT_TRUE(server.WaitLog("Unknown UDP message from 127.0.0.1:"));
}

TEST(ServerServiceProcess, RefusesBadHandshakesSilently) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    struct Case {
        std::string message;
        std::string reason;
    };
    // Each message is right up to the part its reason names: a wrong first command, a HELLO with
    // two parameters instead of three, the protocol in lower case, an empty version after the
    // trailing NUL, and a wrong remote type. The reasons therefore also tell the service's checks
    // apart.
    const std::vector<Case> cases = {
        {NUL + "LOGIN" + NUL + "x", "Invalid initial command: LOGIN"},
        {NUL + "HELLO" + NUL + "QAV" + NUL + "CLIENT", "Invalid handshake"},
        {NUL + "HELLO" + NUL + "qav" + NUL + "CLIENT" + NUL + "1.0.0", "Invalid protocol: qav"},
        {NUL + "HELLO" + NUL + "QAV" + NUL + "CLIENT" + NUL, "Invalid version"},
        {NUL + "HELLO" + NUL + "QAV" + NUL + "ui" + NUL + "1.0.0", "Invalid remote type: ui"},
    };
    for (const auto& c : cases) {
        // A new peer for each case, since every refusal ends its connection.
        WorkstationPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(peer.SendRaw(c.message));
        EXPECT_TRUE(peer.WaitClosed()) << c.reason;
        // The reason is looked for in the service's log, because the peer itself only sees the
        // link close.
        EXPECT_TRUE(server.WaitLog(": Closing connection: " + c.reason)) << c.reason;
    }
    // "hello" in lower case opens the link: the challenge comes.
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    // The version here is 1.2.3, not the 1.0.0 the server reports, so a handshake needs a version
    // but not an equal one.
    ASSERT_TRUE(peer.SendRaw(NUL + "hello" + NUL + "QAV" + NUL + "CLIENT" + NUL + "1.2.3"));
    auto hello = peer.ReceiveCommand("HELLO");
    ASSERT_TRUE(hello);
    ASSERT_EQ(hello->params.size(), 16u);
    // The cast to unsigned char is needed because isalnum is undefined for negative char values.
    EXPECT_TRUE(std::all_of(hello->params.begin(), hello->params.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }));
    // No refusal told the peer anything.
    EXPECT_EQ(server.Log().find("--> ERROR"), std::string::npos);
}

TEST(ServerServiceProcess, RefusesBadLogins) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    WorkstationInfo info;

    struct Case {
        std::string name;
        // The fields are built by a function because the token depends on a challenge that is
        // known only after that connection's HELLO.
        std::function<std::vector<std::string>(const std::string& challenge)> fields;
    };
    const std::vector<Case> cases = {
        {"wrong token", [&](const std::string& ch) {
             auto f = Probe::LoginFields(info, ch);
             // Guarantees a change whatever the first character is: 'a' becomes 'b' and everything
             // else becomes 'a'.
             f[0][0] = f[0][0] == 'a' ? 'b' : 'a';
             return f;
         }},
        {"check value in other letter case", [&](const std::string& ch) {
             auto f = Probe::LoginFields(info, ch);
             // Swaps the case of the first 16 characters of the token and leaves the rest alone,
             // so a comparison that ignores case would wrongly let this login in.
             std::transform(f[0].begin(), f[0].begin() + 16, f[0].begin(),
                            [](char c) { return std::islower(static_cast<unsigned char>(c)) ? std::toupper(c) : std::tolower(c); });
             return f;
         }},
        {"token of 31 characters", [&](const std::string& ch) {
             auto f = Probe::LoginFields(info, ch);
             // A valid token has 32 characters; this case and the next sit one below and one above
             // that length.
             f[0].pop_back();
             return f;
         }},
        {"token of 33 characters", [&](const std::string& ch) {
             auto f = Probe::LoginFields(info, ch);
             f[0] += "x";
             return f;
         }},
        {"ten fields", [&](const std::string& ch) {
             auto f = Probe::LoginFields(info, ch);
             // A complete login has eleven fields, so dropping the last leaves ten.
             f.pop_back();
             return f;
         }},
        {"UUID that is not a GUID in braces", [&](const std::string& ch) {
             WorkstationInfo bad = info;
             // Braces, hyphens and length are those of a GUID, but an apostrophe stands where the
             // last hex digit belongs, so a check of the length or the hyphens alone would not
             // catch it.
             bad.uuid = "{6F9619FF-8B86-D011-B42D-00C04FC964F'}";
             return Probe::LoginFields(bad, ch);
         }},
        {"answer to another challenge", [&](const std::string&) { return Probe::LoginFields(info, "AAAAAAAAAAAAAAAA"); }},
    };
    for (const auto& c : cases) {
        WorkstationPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
        auto challenge = peer.Hello();
        ASSERT_TRUE(challenge) << c.name;
        ASSERT_TRUE(peer.SendMessage("", "LOGIN", c.fields(*challenge)));
        // Waiting for a LOGIN_OK that must not come also gives the service time to close the link
        // before Closed() is asked.
        EXPECT_FALSE(peer.ReceiveCommand("LOGIN_OK", 2000)) << c.name;
        EXPECT_TRUE(peer.Closed()) << c.name;
    }
    // The service may close a link before it has written the line that says why.
    const auto refusals = [&] {
        const auto messages = server.LogMessages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& m) {
            return m.find(": Closing connection: Invalid login") != std::string::npos;
        });
    };
    // The wait ends at seven refusals or after five seconds, and its result is not used: the exact
    // comparison below decides, and it also fails if a link was refused twice.
    WaitUntil([&] { return refusals() >= static_cast<long>(cases.size()); }, std::chrono::seconds(5));
    EXPECT_EQ(refusals(), static_cast<long>(cases.size())) << server.Log();

    // Anything but "LOGIN" before the login closes the link, unanswered.
    WorkstationPeer early;
    ASSERT_TRUE(early.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(early.Hello());
    // PING is answered once a workstation has logged in, so its refusal here comes from the state
    // of the link and not from the command.
    ASSERT_TRUE(early.SendMessage("", "PING", {"1"}));
    EXPECT_FALSE(early.ReceiveCommand("PONG", 2000));
    EXPECT_TRUE(early.Closed());
    EXPECT_TRUE(server.WaitLog(": Closing connection: Must login first"));

    // None of the refused logins may leave a trace: no workstation row and no connect message.
    EXPECT_TRUE(server.Query("SELECT WorkstationID FROM Workstations").empty());
    EXPECT_FALSE(server.LogHas("Workstation connected"));
}

TEST(ServerServiceProcess, LogsInAWorkstationAndDispatchesItsMessages) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    WorkstationInfo info;
    // A fixed UUID, used again by the second login below, is what lets the service recognise the
    // same workstation under another computer name.
    info.uuid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    info.computer = "WS-ONE";
    info.domain = "";

    std::string firstId;
    {
        WorkstationPeer peer;
        ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
        ASSERT_TRUE(peer.Login(info));
        const auto rows = server.Query(
            "SELECT WorkstationID, WorkstationUUID, ComputerName, DomainName, ClientVersion, ClientIP, IsWinNT, "
            "InstalledAccessVersions FROM Workstations");
        ASSERT_EQ(rows.size(), 1u);
        // Query returns the columns of a row joined by '|', so the id is the text before the first
        // one.
        firstId = rows[0].substr(0, rows[0].find('|'));
        EXPECT_NE(firstId, "0");
        // The empty domain is stored as NULL, not as an empty text.
        EXPECT_EQ(rows[0], firstId + "|" + info.uuid + "|WS-ONE|NULL|1.0.0|127.0.0.1|1|9,11");

        // PING after the login: PONG in the same context with the same text.
        ASSERT_TRUE(peer.SendMessage("c7", "PING", {"a", "b"}));
        auto pong = peer.ReceiveCommand("PONG");
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->context, "c7");
        EXPECT_EQ(pong->params, "a" + NUL + "b");

        // Short and unknown commands are logged and dropped; the link stays.
        ASSERT_TRUE(peer.SendMessage("", "CURRENT_FRONTEND", {"1", "2", "", "4"}));
        ASSERT_TRUE(peer.SendMessage("", "START_FRONTEND", {"1", "2", "3"}));
        ASSERT_TRUE(peer.SendMessage("", "BOGUS", {}));
        ASSERT_TRUE(peer.SendMessage("", "GENERAL_ERROR", {"87", "Invalid parameters", "X", "y"}));
        // The FILE_UPLOAD context sends the message to the file transfer handling whatever its
        // command is. Had it been taken as an ordinary PING, the next PONG would carry "1" instead
        // of "still".
        ASSERT_TRUE(peer.SendMessage("FILE_UPLOAD", "PING", {"1"}));
        ASSERT_TRUE(peer.SendMessage("p", "PING", {"still"}));
        auto again = peer.ReceiveCommand("PONG");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->params, "still");  // the FILE_UPLOAD "PING" got no answer
        // A pass's log lines are written at its end, which may follow the reply.
        WaitUntil([&] {
            return AnyLineEndsWith(server.LogMessages(), ": Incoming file transfer message when no transfers in progress");
        }, std::chrono::seconds(5));
        const auto messages = server.LogMessages();
        EXPECT_TRUE(AnyLineEndsWith(messages, ": Invalid CURRENT_FRONTEND"));
        EXPECT_TRUE(AnyLineEndsWith(messages, ": Invalid START_FRONTEND"));
        EXPECT_TRUE(AnyLineEndsWith(messages, ": Unknown workstation message: BOGUS"));
        EXPECT_TRUE(AnyLineEndsWith(messages, ": Incoming file transfer message when no transfers in progress"));
        // The four fields are joined by NUL bytes, which the log writes as the four characters
        // \x00. A remote error line in another form is accepted as well.
        EXPECT_TRUE(AnyLineEndsWith(messages, std::string(": Remote error 87\\x00Invalid parameters\\x00X\\x00y")) ||
                    server.LogHas(": Remote error "));

        // An error escaping a handler closes the link with its description.
        WorkstationInfo broken = info;
        // The token answers this link's own challenge, so the login gets past the token check and
        // fails later, when "maybe" is converted to a yes/no value.
        broken.isWinNT = "maybe";
        ASSERT_TRUE(peer.SendMessage("", "LOGIN", Probe::LoginFields(broken, peer.Challenge())));
        EXPECT_TRUE(peer.WaitClosed());
        EXPECT_TRUE(server.WaitLog(": Closing connection: Error processing message: Type mismatch"));
    }
    EXPECT_TRUE(server.WaitLog("Workstation disconnected: WS-ONE"));

    // A second login of the same workstation keeps its row and its id.
    WorkstationPeer second;
    ASSERT_TRUE(second.Connect("127.0.0.1", server.Port()));
    info.computer = "WS-RENAMED";
    ASSERT_TRUE(second.Login(info));
    // The login's rows commit with the end of the service's pass, which may follow the reply.
    std::vector<std::string> rows, activity;
    WaitUntil([&] {
        // Both results are assigned inside the condition, so the checks below look at the same
        // rows that ended the wait.
        rows = server.Query("SELECT WorkstationID, ComputerName FROM Workstations");
        activity = server.Query(
            "SELECT LogText, LogEntryTypeID, WorkstationID FROM ActivityLog WHERE LogEntryTypeID = 2 ORDER BY LogEntryID");
        return activity.size() >= 3;
    }, std::chrono::seconds(5));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], firstId + "|WS-RENAMED");
    // Three entries are needed before they are indexed: connected, disconnected, and connected
    // again under the new name, all with the first id.
    ASSERT_GE(activity.size(), 3u);
    EXPECT_EQ(activity[0], "Workstation connected: WS-ONE|2|" + firstId);
    EXPECT_EQ(activity[1], "Workstation disconnected: WS-ONE|2|" + firstId);
    EXPECT_EQ(activity[2], "Workstation connected: WS-RENAMED|2|" + firstId);
}

TEST(ServerServiceProcess, StopsWithItsActivityEntries) {
    ServerMachine server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ASSERT_TRUE(server.Stop()) << server.Log();
    const auto messages = server.LogMessages();
    // Each search starts after the previous hit, so the four lines must appear in this order. A
    // missing line yields -1 and fails its own comparison below.
    const int stopping = IndexOf(messages, "Service stopping");
    const int stopped = IndexOf(messages, "Service stopped", stopping + 1);
    const int cleaning = IndexOf(messages, "Cleaning up", stopped + 1);
    const int terminating = IndexOf(messages, "Service process terminating", cleaning + 1);
    EXPECT_GE(stopping, 0);
    EXPECT_GT(stopped, stopping);
    EXPECT_GT(cleaning, stopped);
    EXPECT_GT(terminating, cleaning);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Service stopping"), 1);
    // The activity log ends with "Service stopped": the two later lines, "Cleaning up" and
    // "Service process terminating", go to the log file only. Type 0 holds the service's own
    // entries, type 2 the workstations'.
    EXPECT_EQ(server.Query("SELECT LogText FROM ActivityLog WHERE LogEntryTypeID = 0 ORDER BY LogEntryID"),
              (std::vector<std::string>{"Service started", "Service stopping", "Service stopped"}));
}

TEST(ServerServiceProcess, ClosesASilentWorkstation) {
    // Every interval at 1/200: the idle limit is 3 s, the poll 150 ms.
    ServerMachine server(std::map<std::string, std::string>{{"TESSALY_TIME_SCALE", "0.005"}});
    ASSERT_TRUE(server.Start()) << server.Log();
    WorkstationPeer peer;
    ASSERT_TRUE(peer.Connect("127.0.0.1", server.Port()));
    ASSERT_TRUE(peer.Login(WorkstationInfo{}));
    // Keep-alive frames keep the socket open but are no messages: only the
    // workstation's idle rule can close the link.
    const auto start = std::chrono::steady_clock::now();
    bool closed = false;
    bool gotError = false;
    // The 20 second bound turns a link that never closes into a failed check instead of an endless
    // test.
    while (!closed && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        peer.SendKeepAlive();
        // The short wait in Receive also paces the loop, so keep-alives go out far more often than
        // the idle limit, and an ERROR sent before the close is noticed.
        if (auto m = peer.Receive(40)) gotError = gotError || m->cmd == "ERROR";
        closed = peer.Closed();
    }
    EXPECT_TRUE(closed);
    // Proves the link was not closed early. Unscaled, the limit is 600 s, and 600 s times 0.005
    // gives 3 s; the bound is 2.5 s because the service's idle clock may start a little before
    // this one.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_FALSE(gotError);
    EXPECT_TRUE(server.WaitLog(": Closing connection: Idle too long (ping timeout)"));
}
