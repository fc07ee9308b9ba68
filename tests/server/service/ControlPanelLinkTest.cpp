// The control panel link in the service's own process, against scripted
// panels and workstations: the login and who may make it, the snapshot of the
// live state, the rounds of "FRONTEND_UPDATED", the commands relayed to
// workstations, and a panel that stops reading.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "InProcessService.h"
#include "Registry.h"
#include "Util.h"
#include "support/TestProcess.h"

using Probe::Message;
using Probe::WorkstationInfo;
using namespace std::chrono_literals;

namespace {
WorkstationInfo Workstation(const std::string& uuidTail, const std::string& computer) {
    WorkstationInfo info;
    info.uuid = "{6F9619FF-8B86-D011-B42D-" + uuidTail + "}";
    info.computer = computer;
    return info;
}

std::string ProbeProgram() { return std::string(TESSALY_BUILD_BIN_DIR) + "/../tests/tools/tessaly-probe"; }

class PanelLink : public InProcessService {
protected:
    // A panel of this process (root or whoever runs the test) that has logged in.
    void LogIn(PumpedPeer& panel) {
        ASSERT_TRUE(panel.Connect(m_port));
        ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    }
    int32_t SlotOf(const std::string& computer) {
        for (int32_t id = 0; id <= m_form->MaxClientID(); ++id)
            if (LogHas("#" + std::to_string(id) + "[127.0.0.1]: Workstation connected: " + computer)) return id;
        return -1;
    }
    // A control panel run by the probe program under another uid (setpriv);
    // its exit code (0: "LOGIN_OK").
    int PanelAs(uint32_t uid, const std::string& claimedUser) {
        TestProcess probe("/usr/bin/setpriv",
                          {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid), "--clear-groups",
                           ProbeProgram(), "panel", "127.0.0.1", std::to_string(m_port), claimedUser, Util::Self()});
        if (!probe.Started()) return -1;
        std::optional<int> exit;
        PumpUntil([&] { return (exit = probe.WaitExit(0ms)).has_value(); }, 20s);
        return exit.value_or(-1);
    }
};
}  // namespace

TEST_F(PanelLink, LoginGivesTheDatabaseAndASnapshotOfLoggedInWorkstations) {
    PumpedPeer first, second, pending;
    ASSERT_TRUE(first.Connect(m_port));
    ASSERT_TRUE(first.Login(Workstation("00C04FC96401", "FIRST")));
    ASSERT_TRUE(second.Connect(m_port));
    ASSERT_TRUE(second.Login(Workstation("00C04FC96402", "SECOND")));
    ASSERT_TRUE(pending.Connect(m_port));
    ASSERT_TRUE(pending.Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"}));
    ASSERT_TRUE(pending.ReceiveCommand("HELLO"));
    for (const auto& [cmd, params] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"CONNECT", {"UI", "2", "0", "WG\\alice", "", "/l"}},
             {"CONNECT", {"HELPER", "3", "0", "WG\\alice", "Alice", "/l"}},
             {"FRONTEND_START", {"3", "0", "101", "0", "11", "a.mdb", "0"}}})
        ASSERT_TRUE(first.Send("", cmd, params));
    ASSERT_TRUE(first.Send("", "PING", {}));
    ASSERT_TRUE(first.ReceiveCommand("PONG"));

    PumpedPeer panel;
    ASSERT_TRUE(panel.Connect(m_port));
    auto ok = panel.PanelLogin(Util::FullUsername(), Util::Self());
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->Fields(), std::vector<std::string>{m_database});
    const auto snapshot = panel.Drain(4);
    ASSERT_EQ(Commands(snapshot), (std::vector<std::string>{"WORKSTATION_CONNECT", "HELPER_CONNECT", "FRONTEND_START",
                                                            "WORKSTATION_CONNECT"}));
    EXPECT_EQ(snapshot[0].Fields()[3], "FIRST");
    EXPECT_EQ(snapshot[1].Fields()[1], "3");
    EXPECT_EQ(snapshot[2].Fields()[4], "101");
    EXPECT_EQ(snapshot[3].Fields()[3], "SECOND");
    EXPECT_TRUE(LogHas(": UI connected"));

    // A panel's end is logged; a panel that says anything before its login is closed.
    panel.peer.Close();
    EXPECT_TRUE(PumpUntil([&] { return LogHas(": UI disconnected"); }));
    PumpedPeer early;
    ASSERT_TRUE(early.Connect(m_port));
    ASSERT_TRUE(early.Send("", "HELLO", {"QAV", "UI", "1.0.0"}));
    ASSERT_TRUE(early.Send("", "FRONTEND_UPDATED", {"5"}));
    EXPECT_TRUE(early.WaitClosed());
    EXPECT_TRUE(LogHas(": Closing connection: Must login first"));
}

TEST_F(PanelLink, RefusesALoginThatDoesNotProveAnAdministratorRunningTheServicesProgram) {
    struct Case {
        std::string name;
        std::vector<std::string> fields;
    };
    const std::string user = Util::FullUsername(), self = Util::Self();
    auto wrongCheck = Probe::PanelLoginFields(user, self);
    wrongCheck[0][0] = wrongCheck[0][0] == 'a' ? 'b' : 'a';
    const std::vector<Case> cases = {
        {"another executable", Probe::PanelLoginFields(user, self + ".copy")},
        {"wrong check value", wrongCheck},
        {"another user than the socket's", Probe::PanelLoginFields("WG\\someone", self)},
        {"two fields", {Probe::PanelLoginFields(user, self)[0], user}},
    };
    for (const auto& c : cases) {
        PumpedPeer panel;
        ASSERT_TRUE(panel.Connect(m_port));
        ASSERT_TRUE(panel.Send("", "HELLO", {"QAV", "UI", "1.0.0"}));
        ASSERT_TRUE(panel.Send("", "LOGIN", c.fields));
        EXPECT_FALSE(panel.ReceiveCommand("LOGIN_OK", 3s)) << c.name;
        EXPECT_TRUE(panel.peer.Closed()) << c.name;
    }
    EXPECT_FALSE(LogHas(": UI connected"));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run panels as other uids (setpriv)";
    // alice (5001) is in tessadmins, bob (5002) is not; nobody is nobody.
    Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Administrators Group",
                                    Reg::RegValue::String("tessadmins"));
    EXPECT_EQ(PanelAs(65534, Util::FullUsernameOfUid(65534)), 1) << "an unprivileged uid";
    EXPECT_EQ(PanelAs(5002, Util::FullUsernameOfUid(5002)), 1) << "a uid outside the admin group";
    EXPECT_EQ(PanelAs(5001, Util::FullUsernameOfUid(5002)), 1) << "an administrator naming another account";
    EXPECT_EQ(PanelAs(5001, Util::FullUsernameOfUid(5001)), 0) << "an administrator naming itself\n" << Log();
}

// Under the site's own keys the workstations' links are secure ones; the
// panel's stays plain, for a peer that the kernel shows as an administrator
// of this machine and for no one else, and it carries no workstation.
class PanelLinkUnderSiteKeys : public PanelLink {
protected:
    void BeforeLoad() override {
        for (const auto& [name, value] : {std::pair{"Check Value Prefix", "SiteKeyP"}, {"Check Value Suffix", "SiteKeyQ"}})
            Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", name,
                                            Reg::RegValue::String(value));
    }
};

TEST_F(PanelLinkUnderSiteKeys, ThePanelsPlainLinkIsTakenFromAnAdministratorOnly) {
    PumpedPeer panel;
    LogIn(panel);
    EXPECT_TRUE(LogHas(": UI connected"));
    // A workstation's greeting on a plain link is refused, even from here.
    PumpedPeer plainWorkstation;
    ASSERT_TRUE(plainWorkstation.Connect(m_port));
    ASSERT_TRUE(plainWorkstation.Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"}));
    EXPECT_TRUE(plainWorkstation.WaitClosed());
    EXPECT_TRUE(LogHas("]: Closing connection: not speaking the secure link")) << Log();

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a panel as another uid (setpriv)";
    EXPECT_EQ(PanelAs(65534, Util::FullUsernameOfUid(65534)), 1) << "an unprivileged uid";
    EXPECT_TRUE(LogHas(" refused: not speaking the secure link")) << Log();
    EXPECT_EQ(LogCount(": UI connected"), 1u);
}

TEST_F(PanelLink, ChangesAreAnnouncedOncePerRoundToLoggedInWorkstations) {
    PumpedPeer ws, pending, panel;
    ASSERT_TRUE(ws.Connect(m_port));
    ASSERT_TRUE(ws.Login(WorkstationInfo{}));
    ASSERT_TRUE(pending.Connect(m_port));
    ASSERT_TRUE(pending.Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"}));
    ASSERT_TRUE(pending.ReceiveCommand("HELLO"));
    LogIn(panel);
    for (const char* id : {"5", "5", "9"}) ASSERT_TRUE(panel.Send("", "FRONTEND_UPDATED", {id}));
    std::vector<std::string> announced;
    for (const auto& m : ws.Drain(0, 1500ms))
        if (m.cmd == "FRONTEND_UPDATED") announced.push_back(m.params);
    EXPECT_EQ(announced, (std::vector<std::string>{"5", "9"}));

    // 0 stands for several frontends: accepted and announced. Anything that
    // is no id is refused.
    for (const std::vector<std::string>& params :
         {std::vector<std::string>{"abc"}, std::vector<std::string>{"-3"}, std::vector<std::string>{}})
        ASSERT_TRUE(panel.Send("", "FRONTEND_UPDATED", params));
    ASSERT_TRUE(panel.Send("ctx", "FRONTEND_UPDATED", {"0"}));
    auto zero = ws.ReceiveCommand("FRONTEND_UPDATED", 3s);
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->params, "0");
    EXPECT_EQ(zero->context, "");
    EXPECT_EQ(LogCount(": Invalid update message"), 3u);
    EXPECT_EQ(pending.Drain(0, 200ms).size(), 0u);
    EXPECT_EQ(m_form->PendingUpdates().Count(), 0);
}

// A change announced just before the service stops is dropped with the stop:
// the stop ends every timer before it closes the database, so that none of
// them opens it again (in one process the next service would then work on
// this one's database).
TEST_F(PanelLink, AChangeAnnouncedJustBeforeTheStopLeavesTheDatabaseClosed) {
    PumpedPeer panel;
    LogIn(panel);
    ASSERT_TRUE(panel.Send("", "FRONTEND_UPDATED", {"5"}));
    ASSERT_TRUE(panel.Send("", "SYNC", {}));
    ASSERT_TRUE(PumpUntil([&] { return LogHas("Unknown UI message: SYNC"); }));
    m_form->Unload();
    // The loop turns on before the stopped form's deferred deletion comes,
    // until the round's wait (100 ms at this time scale) has passed ten times.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!Globals::IsDatabaseOpen() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(Globals::IsDatabaseOpen());
}

TEST_F(PanelLink, RelaysOnlyThePanelsOwnCommandsToLoggedInWorkstations) {
    PumpedPeer ws, pending, panel;
    ASSERT_TRUE(ws.Connect(m_port));
    ASSERT_TRUE(ws.Login(Workstation("00C04FC96411", "TARGET")));
    ASSERT_TRUE(pending.Connect(m_port));
    ASSERT_TRUE(pending.Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"}));
    ASSERT_TRUE(pending.ReceiveCommand("HELLO"));
    LogIn(panel);
    const std::string target = std::to_string(SlotOf("TARGET"));
    ASSERT_EQ(target, "0") << "the workstation holds link 0, where an id that names no link must not fall";
    const std::string pendingSlot = "1", panelSlot = "2";
    const std::vector<std::string> closeFields = {"1", "7", "Sales", "Closing for maintenance", "60", "1", "0"};

    auto relay = [&](const std::string& context, const std::string& id, const std::string& cmd,
                     const std::vector<std::string>& params) {
        std::vector<std::string> all = {id, cmd};
        all.insert(all.end(), params.begin(), params.end());
        ASSERT_TRUE(panel.Send(context, "TO_CLIENT", all));
    };
    relay("9#panel", target, "CLOSE_FRONTEND", closeFields);
    relay("", target, "set_server", {"10.0.0.9"});
    relay("", target, "FIND_SERVER_AGAIN", {});
    for (const char* refused : {"UPDATED_BINARY", "FRONTEND_REMOVE", "ACL_ADD", "FILE_BEGIN", "CONNECT"})
        relay("", target, refused, {"x"});
    relay("", pendingSlot, "CLOSE_FRONTEND", closeFields);
    relay("", panelSlot, "CLOSE_FRONTEND", closeFields);
    // Ids that name no link: one past every link held, one past a link
    // number's range (an overflow, logged), and a text that is no number.
    // None of them may fall to the workstation at link 0.
    relay("", "40000", "CLOSE_FRONTEND", closeFields);
    relay("", "3000000000", "CLOSE_FRONTEND", closeFields);
    relay("", "first", "CLOSE_FRONTEND", closeFields);
    relay("", target, "FIND_SERVER_AGAIN", {"last"});

    const auto arrived = ws.Drain(0, 1000ms);
    ASSERT_EQ(Commands(arrived),
              (std::vector<std::string>{"CLOSE_FRONTEND", "SET_SERVER", "FIND_SERVER_AGAIN", "FIND_SERVER_AGAIN"}));
    for (const auto& m : arrived) EXPECT_EQ(m.context, "");
    EXPECT_EQ(arrived[0].Fields(), closeFields);
    EXPECT_EQ(arrived[1].params, "10.0.0.9");
    EXPECT_EQ(arrived[2].params, "");
    EXPECT_EQ(arrived[3].params, "last");
    EXPECT_EQ(pending.Drain(0, 200ms).size(), 0u);
    for (const auto& m : panel.Drain(0, 200ms)) EXPECT_NE(m.cmd, "CLOSE_FRONTEND");
    EXPECT_TRUE(LogHas("ServerConnUI.ServerConn_IncomingMessage"));
    EXPECT_TRUE(LogHas(": Command not relayed to #" + target + ": UPDATED_BINARY"));
    EXPECT_TRUE(LogHas(": Command not relayed to #" + pendingSlot + ": CLOSE_FRONTEND"));
    // The panel stays after the refused id.
    EXPECT_FALSE(panel.peer.Closed());
    ASSERT_TRUE(panel.Send("", "FRONTEND_UPDATED", {"4"}));
    EXPECT_TRUE(ws.ReceiveCommand("FRONTEND_UPDATED", 3s));
}

class StalledPanel : public PanelLink {
protected:
    void BeforeLoad() override {
        Reg::MachineRegistry().SetValue(Reg::HKEY_LOCAL_MACHINE, "SOFTWARE\\Access Tessaly", "Send Queue Limit",
                                        Reg::RegValue::Dword(65536));
    }
};

TEST_F(StalledPanel, IsClosedPastTheSendQueueBoundWhileTheOthersAreServed) {
    PumpedPeer ws, reader, stalled;
    ASSERT_TRUE(ws.Connect(m_port));
    ASSERT_TRUE(ws.Login(WorkstationInfo{}));
    ASSERT_TRUE(ws.Send("", "CONNECT", {"HELPER", "3", "0", "WG\\alice", "", "/l"}));
    LogIn(reader);
    LogIn(stalled);
    // Only the send queue's bound may close the stalled panel: it writes as a
    // live panel does, it just reads nothing.
    KeptAlive alive({&ws, &reader, &stalled});
    const std::string stalledPrefix = "#2[127.0.0.1]: ";
    ASSERT_TRUE(LogHas(stalledPrefix + "UI connected"));
    auto stalledGone = [&] { return !m_form->ClientData(2); };

    // Each report of the same window sends both panels an end and a start
    // carrying 60 KB; the stalled panel reads none of it.
    const std::string big(60000, 'f');
    int reports = 0, heard = 0;
    for (; reports < 1000 && !stalledGone(); ++reports) {
        ASSERT_TRUE(ws.Send("", "FRONTEND_START", {"3", "0", "101", "0", "11", big, "0"}));
        while (auto m = reader.Receive(reports % 50 == 0 ? 2000ms : 20ms))
            if (m->cmd == "FRONTEND_START" && ++heard == reports + 1) break;
    }
    EXPECT_TRUE(LogHas(stalledPrefix + "UI disconnected")) << reports << " reports";
    EXPECT_TRUE(LogHas("Send queue too large, disconnecting"));
    EXPECT_TRUE(stalled.WaitClosed(20s));
    // The reader and the workstation go on.
    ASSERT_TRUE(ws.Send("", "FRONTEND_START", {"3", "0", "202", "0", "11", "last.mdb", "0"}));
    bool lastHeard = false;
    while (auto m = reader.Receive(5s))
        if (m->cmd == "FRONTEND_START" && m->Fields()[4] == "202" && (lastHeard = true)) break;
    EXPECT_TRUE(lastHeard);
    ASSERT_TRUE(ws.Send("", "PING", {"p"}));
    EXPECT_TRUE(ws.ReceiveCommand("PONG"));

    // Reconnected, the panel gets the live state afresh.
    PumpedPeer again;
    LogIn(again);
    const auto snapshot = again.Drain(4);
    EXPECT_EQ(Commands(snapshot), (std::vector<std::string>{"WORKSTATION_CONNECT", "HELPER_CONNECT", "FRONTEND_START",
                                                            "FRONTEND_START"}));
}
