// The distribution decision against scripted workstations with helpers and
// client windows: what a workstation and its users receive and lose, the
// per-user records, the rounds after repository changes, and start requests.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <regex>

#include "DeployFixture.h"
#include "PassWrites.h"
#include "ServerConnClient.h"
#include "ServerConnClientChild.h"
#include "Util.h"
#include "support/ProgramRun.h"

namespace {
using Probe::Message;

const std::string Alice = "DOM\\alice";
const std::string AliceData = "/home/alice/.local/share";

struct Held {
    int32_t frontendID, versionID;
    std::string user;
    int current, total;
};

// The report a workstation sends after its login.
void Report(Probe::WorkstationPeer& peer, const std::vector<Held>& held) {
    peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
    for (const auto& h : held)
        peer.SendMessage("", "CURRENT_FRONTEND", {std::to_string(h.frontendID), std::to_string(h.versionID), h.user,
                                                  std::to_string(h.total), std::to_string(h.current)});
    peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
}

void ConnectProcess(Probe::WorkstationPeer& peer, const std::string& type, int childID, const std::string& user,
                    const std::string& appData = AliceData) {
    peer.SendMessage("", "CONNECT", {type, std::to_string(childID), "1000", user, "Full Name", appData});
}

// Serves until the PONG of a PING sent now: everything the server sent before
// it has arrived. In the context "report" the PING promises the server the
// workstation's report of its copies.
bool Settle(Probe::WorkstationPeer& peer, Probe::PushWorkstation& push, const std::string& mark,
            const std::string& context = "") {
    peer.SendMessage(context, "PING", {mark});
    return push.ServeUntil([&](const Message& m) { return m.cmd == "PONG" && m.params == mark; }, 20000);
}

// Serves the push until stop holds for a message, keeping the link alive
// meanwhile; false when the link closed or the time ran out first.
bool ServeKeptAlive(Probe::WorkstationPeer& peer, Probe::PushWorkstation& push,
                    const std::function<bool(const Message&)>& stop, std::chrono::milliseconds timeout = 20s) {
    const auto interval = static_cast<int>(Util::ScaledInterval(SocketClient::DefaultKeepAliveInterval));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !peer.Closed()) {
        if (push.ServeUntil(stop, interval)) return true;
        peer.SendKeepAlive();
    }
    return false;
}

// Waits until condition holds, keeping the link alive meanwhile; false when
// the server stopped answering first (a test that failed and pumps no more).
bool WaitServing(Probe::WorkstationPeer& peer, Probe::PushWorkstation& push, const std::function<bool()>& condition) {
    while (!WaitFor(condition, 200ms))
        if (!Settle(peer, push, "waiting")) return false;
    return true;
}

// A workstation whose helper's user gets a copy of a frontend, then one more
// in each of two rounds: it sets step to 1 (then 3) when it is ready for a
// round and serves the round once the test has set step to 2 (then 4); it
// sets step to 5 when both rounds are served and keeps its link until step
// is 6.
ScriptedWorkstation::Script CopiesInTwoRounds(std::atomic<int>& step) {
    return [&step](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        ServeUntilCommand(push, "FRONTEND_DEPLOY");
        Settle(peer, push, "first");
        for (const int next : {1, 3}) {
            step = next;
            if (!WaitServing(peer, push, [&] { return step == next + 1; })) return;
            ServeUntilCommand(push, "FRONTEND_DEPLOY");
            Settle(peer, push, "round" + std::to_string(next));
        }
        step = 5;
        WaitServing(peer, push, [&] { return step == 6; });
    };
}

// What the server sent after the PONG of the workstation's PING marked so.
std::vector<Message> SentAfter(const std::vector<Message>& messages, const std::string& mark) {
    size_t start = 0;
    for (size_t i = 0; i < messages.size(); ++i)
        if (messages[i].cmd == "PONG" && messages[i].params == mark) start = i + 1;
    return {messages.begin() + static_cast<std::ptrdiff_t>(start), messages.end()};
}

// The parameters of every message with this command, joined with "|".
std::vector<std::string> Fields(const std::vector<Message>& messages, const std::string& cmd) {
    std::vector<std::string> all;
    for (const auto& m : messages) {
        if (m.cmd != cmd) continue;
        std::string text = m.params;
        std::replace(text.begin(), text.end(), '\0', '|');
        all.push_back(text);
    }
    return all;
}

using Distribution = Deploy;

// The repository (its database and version folders) on a small disk of the
// test's own, a tmpfs that the test fills and frees. Mounting needs root:
// without it the test skips.
class DistributionOnASmallDisk : public Deploy {
protected:
    void BeforeLoad() override {
        Deploy::BeforeLoad();
        if (::geteuid() != 0) return;
        const std::string folder = m_root / "repository";
        const std::string database = ReadFileText(m_database);
        if (::mount("tessaly-small-disk", folder.c_str(), "tmpfs", 0, "size=8m,mode=0755") != 0) {
            m_why = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
        WriteFileText(m_database, database);
    }
    void TearDown() override {
        Deploy::TearDown();
        if (m_mounted) ::umount2((m_root / "repository").c_str(), MNT_DETACH);
    }
    // The disk without a free byte: what the database's log already holds
    // is emptied first, so that its next commit must grow it.
    void Fill() {
        Globals::OpenRecordset("PRAGMA wal_checkpoint(TRUNCATE)")->Close();
        const int fd = ::open((m_root / "repository/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        static const char block[4096] = {};
        while (::write(fd, block, sizeof block) > 0) {
        }
        while (::write(fd, block, 1) > 0) {
        }
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(error, ENOSPC);
    }
    void Free() { ASSERT_EQ(::unlink((m_root / "repository/filler").c_str()), 0); }
    bool Mounted() const { return m_mounted; }
    std::string Why() const { return ::geteuid() != 0 ? "needs root to mount a disk of its own" : m_why; }

private:
    bool m_mounted = false;
    std::string m_why;
};
}  // namespace

TEST_F(Distribution, AFrontendForEveryoneReachesTheWorkstationThenTheHelpersUser) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid, "1.2.3");
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        ServeUntilCommand(push, "FRONTEND_DEPLOY");
    });
    ASSERT_TRUE(ws.Served());
    const std::string folder = Template(UserProfileBase, fid, vid);
    std::vector<std::string> distribution;
    for (const auto& m : ws.messages)
        if (m.cmd.rfind("FRONTEND_", 0) == 0) distribution.push_back(m.cmd);
    EXPECT_EQ(distribution, (std::vector<std::string>{"FRONTEND_ADD", "FRONTEND_FILE_ADD", "FRONTEND_FILE_ADD",
                                                      "FRONTEND_REMOVE", "FRONTEND_DEPLOY"}));
    const int32_t alice = UserID(Alice);
    const std::string location =
        AliceData + "/" + std::to_string(alice) + "/" + std::to_string(fid) + "/" + std::to_string(vid);
    EXPECT_EQ(ws.Named("FRONTEND_REMOVE").at(0).Fields(), (std::vector<std::string>{std::to_string(vid), Alice}));
    EXPECT_EQ(ws.Named("FRONTEND_DEPLOY").at(0).Fields(),
              (std::vector<std::string>{std::to_string(vid), Alice, location}));
    EXPECT_EQ(EntryCount("Deploying frontend version 1.2.3 to workstation", 5), 1);
    EXPECT_EQ(EntryCount("Deploying frontend version 1.2.3 to user", 5), 1);
    const std::string ws_id = std::to_string(Workstation()->WorkstationID());
    EXPECT_EQ(Rows("SELECT WorkstationID, UserID, FrontendLocation FROM DeployedFrontends ORDER BY UserID",
                   {}),
              (std::vector<std::string>{ws_id + "|NULL|" + folder, ws_id + "|" + std::to_string(alice) + "|" + location}));
    ASSERT_TRUE(ws.Finish());
}

// The record follows what a workstation reports it holds: a copy whose row was
// lost (the repository's disk full when it completed, the service killed
// between the two) is recorded at the next report; a version that is not its
// frontend's, or none at all, records nothing.
TEST_F(Distribution, AReportedCopyTheRecordLacksIsRecordedWhenItIsAVersionOfItsFrontend) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid);
    const int32_t other = AddFrontend(NewFrontend().Name("Other"));
    const int32_t otherVid = Published(other);
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {{fid, vid, "", 2, 2}, {fid, otherVid, "", 2, 2}, {fid, otherVid + 1000, "", 2, 2}});
        Settle(peer, push, "reported");
    });
    ASSERT_TRUE(ws.Served());
    const std::string id = std::to_string(Workstation()->WorkstationID());
    EXPECT_EQ(Rows("SELECT FrontendID, FrontendVersionID, WorkstationID, UserID, FrontendLocation FROM DeployedFrontends", {}),
              (std::vector<std::string>{std::to_string(fid) + "|" + std::to_string(vid) + "|" + id + "|NULL|" +
                                        Template(UserProfileBase, fid, vid)}));
    ASSERT_TRUE(ws.Finish());
}

// A user's copy whose row was lost is named by the report, which comes
// before the user's process connects (the row names the folder in the user's
// profile): it is recorded once the process has connected.
TEST_F(Distribution, AUsersReportedCopyTheRecordLacksIsRecordedOnceTheUsersProcessConnects) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid);
    std::atomic<bool> checked{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {{fid, vid, "", 2, 2}, {fid, vid, Alice, 2, 2}});
        ConnectProcess(peer, "HELPER", 7, Alice);
        WaitServing(peer, push, [&] { return checked.load(); });
    });
    const std::string location =
        AliceData + "/" + std::to_string(UserID(Alice)) + "/" + std::to_string(fid) + "/" + std::to_string(vid);
    const auto aliceRows = [&] {
        return Rows("SELECT FrontendVersionID, FrontendLocation FROM DeployedFrontends WHERE UserID = ?",
                    {int64_t{UserID(Alice)}});
    };
    EXPECT_TRUE(PumpUntil([&] { return !aliceRows().empty(); }))
        << "the user's copy was not recorded";
    EXPECT_EQ(aliceRows(), (std::vector<std::string>{std::to_string(vid) + "|" + location}));
    checked = true;
    ASSERT_TRUE(ws.Finish());
    // Nothing was sent to make the copy again.
    EXPECT_TRUE(ws.Named("FRONTEND_DEPLOY").empty());
}

TEST_F(Distribution, AnOnDemandFrontendGivesTheUserAShell) {
    const int32_t fid = AddFrontend(NewFrontend().IconFile(Icon("ico")).OnDemand());
    GrantEveryone(fid);
    const int32_t vid = Published(fid);
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        ServeUntilCommand(push, "FRONTEND_MAKE_AVAILABLE");
    });
    ASSERT_TRUE(ws.Served());
    EXPECT_EQ(ws.Announced(), (std::vector<std::string>{Template(UserProfileBase, fid, vid) + "app.ico"}));
    EXPECT_EQ(ws.Named("FRONTEND_DEPLOY").size(), 0u);
    EXPECT_EQ(EntryCount("Deploying frontend shell 1.0.0 to user", 5), 1);
    ASSERT_TRUE(ws.Finish());
}

TEST_F(Distribution, RevokingTheNewestVersionBringsBackThePreviousOneAndAWithdrawnGrantRemovesTheUsersCopy) {
    const int32_t everyone = AddFrontend(NewFrontend().Name("ForAll"));
    GrantEveryone(everyone);
    const int32_t v1 = Published(everyone, "1.0.0");
    const int32_t v2 = Published(everyone, "2.0.0");
    const int32_t personal = AddFrontend(NewFrontend().Name("Personal"));
    GrantUser(personal, Alice);
    const int32_t p1 = Published(personal, "5.0.0");
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {{everyone, v2, "", 2, 2}, {everyone, v2, Alice, 2, 2}, {personal, p1, "", 2, 2},
                      {personal, p1, Alice, 2, 2}});
        ConnectProcess(peer, "HELPER", 7, Alice);
        Settle(peer, push, "reported");
        step = 1;
        WaitKeptAlive(peer, [&] { return step == 2; });
        // The notices come with the evaluation, the user's copy once the files are in.
        int updated = 0, deployed = 0;
        push.ServeUntil([&](const Message& m) {
            updated += m.cmd == "FRONTEND_UPDATED";
            deployed += m.cmd == "FRONTEND_DEPLOY";
            return updated == 2 && deployed == 1;
        });
        Settle(peer, push, "announced");
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    Globals::ExecuteSQL("UPDATE FrontendVersions SET Revoked = 1 WHERE FrontendVersionID = ?", {int64_t{v2}});
    Globals::ExecuteSQL("DELETE FROM FrontendUsers WHERE FrontendID = ?", {int64_t{personal}});
    step = 2;
    m_form->AddPendingFrontendUpdate(everyone);
    m_form->AddPendingFrontendUpdate(personal);
    ASSERT_TRUE(ws.Served());
    // Everything sent after the report settled.
    const std::vector<Message> after = SentAfter(ws.messages, "reported");
    EXPECT_EQ(Fields(after, "FRONTEND_REMOVE"),
              (std::vector<std::string>{std::to_string(p1) + "|" + Alice, std::to_string(v2) + "|" + Alice,
                                        std::to_string(v1) + "|" + Alice}));
    ASSERT_EQ(Fields(after, "FRONTEND_ADD").size(), 1u);
    EXPECT_EQ(after.front().cmd, "FRONTEND_REMOVE");
    const std::vector<std::string> deploys = Fields(after, "FRONTEND_DEPLOY");
    ASSERT_EQ(deploys.size(), 1u);
    EXPECT_EQ(deploys[0].substr(0, deploys[0].find('|')), std::to_string(v1));
    EXPECT_EQ(EntryCount("Removing frontend (not allowed)", 5), 1);
    // The workstation keeps its own copy of the frontend no longer granted.
    EXPECT_TRUE(Workstation()->LocateDeployedFrontendVersion(p1, ""));
    EXPECT_EQ(Fields(after, "FRONTEND_UPDATED"),
              (std::vector<std::string>{std::to_string(everyone), std::to_string(personal)}));
    ASSERT_TRUE(ws.Finish());
}

// The workstation makes a user's new copy of a frontend in place of the
// user's earlier copies of it: the server's records follow, so that a roll
// back to the earlier version gives the user that version again.
TEST_F(Distribution, ANewerCopyReplacesTheUsersEarlierOneInTheRecordsAndARollBackBringsItBack) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t v1 = Published(fid, "1.0.0");
    int32_t v2 = 0;
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), CopiesInTwoRounds(step));
    const std::string alice = std::to_string(UserID(Alice));
    const auto aliceRows = [&] {
        return Rows("SELECT FrontendVersionID FROM DeployedFrontends WHERE UserID = " + alice, {});
    };
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    v2 = Published(fid, "2.0.0");
    step = 2;
    m_form->AddPendingFrontendUpdate(fid);
    ASSERT_TRUE(PumpUntil([&] { return step == 3; }));
    EXPECT_EQ(aliceRows(), (std::vector<std::string>{std::to_string(v2)}));
    Globals::ExecuteSQL("UPDATE FrontendVersions SET Revoked = 1 WHERE FrontendVersionID = ?", {int64_t{v2}});
    step = 4;
    m_form->AddPendingFrontendUpdate(fid);
    ASSERT_TRUE(PumpUntil([&] { return step == 5; }));
    step = 6;
    ASSERT_TRUE(ws.Served());
    const std::vector<std::string> deploys = Fields(ws.messages, "FRONTEND_DEPLOY");
    ASSERT_EQ(deploys.size(), 3u) << "the roll back gave the user no copy";
    EXPECT_EQ(deploys[2].substr(0, deploys[2].find('|')), std::to_string(v1));
    EXPECT_EQ(aliceRows(), (std::vector<std::string>{std::to_string(v1)}));
    ASSERT_TRUE(ws.Finish());
}

// A removal whose record could not be written (the disk full, the service
// killed before the write) leaves a row of a copy the workstation no longer
// holds: the workstation's next full report puts the records right.
TEST_F(Distribution, AFullReportForgetsTheRowsOfCopiesTheWorkstationNoLongerHolds) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantUser(fid, Alice);
    const int32_t vid = Published(fid);
    const int32_t gone = AddFrontend(NewFrontend().Name("Withdrawn"));
    const int32_t goneVersion = Published(gone);
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        ServeUntilCommand(push, "FRONTEND_DEPLOY");
        Settle(peer, push, "deployed");
        step = 1;
        WaitKeptAlive(peer, [&] { return step == 2; });
        Report(peer, {{fid, vid, "", 2, 2}, {fid, vid, Alice, 2, 2}});
        Settle(peer, push, "reported");
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    const int64_t here = Workstation()->WorkstationID(), alice = UserID(Alice);
    const int64_t elsewhere = here + 1000;
    for (const auto& [workstation, user] : std::vector<std::pair<int64_t, Jet::Value>>{
             {here, Jet::Null{}}, {here, alice}, {elsewhere, alice}})
        Globals::ExecuteSQL("INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID) "
                            "VALUES (?, ?, ?, ?)",
                            {int64_t{gone}, int64_t{goneVersion}, workstation, user});
    step = 2;
    ASSERT_TRUE(ws.Served());
    const std::string h = std::to_string(here), a = std::to_string(alice);
    EXPECT_EQ(Rows("SELECT FrontendVersionID, WorkstationID, UserID FROM DeployedFrontends "
                   "ORDER BY FrontendVersionID, WorkstationID, UserID",
                   {}),
              (std::vector<std::string>{std::to_string(vid) + "|" + h + "|NULL", std::to_string(vid) + "|" + h + "|" + a,
                                        std::to_string(goneVersion) + "|" + std::to_string(elsewhere) + "|" + a}));
    ASSERT_TRUE(ws.Finish());
}

TEST_F(Distribution, UserCopiesAreMadeForAnyProcessOfTheUserAndRemovedOnOneWorkstationOnly) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid);
    std::atomic<int> reported{0};
    std::atomic<bool> go{false};
    auto script = [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {{fid, vid, "", 2, 2}});
        ConnectProcess(peer, "UI", 3, Alice);
        Settle(peer, push, "reported");
        ++reported;
        WaitKeptAlive(peer, [&] { return go.load(); });
        Settle(peer, push, "done");
    };
    ScriptedWorkstation first(m_port, Linux("00C04FC96401"), script);
    ScriptedWorkstation second(m_port, Linux("00C04FC96402"), script);
    ASSERT_TRUE(PumpUntil([&] { return reported == 2; }));
    auto one = Workstation(Linux("00C04FC96401").uuid), two = Workstation(Linux("00C04FC96402").uuid);
    ASSERT_TRUE(one && two);
    // A client window is enough to find the user.
    EXPECT_TRUE(one->AddDeployedFrontendVersion(vid, Alice));
    EXPECT_TRUE(two->AddDeployedFrontendVersion(vid, Alice));
    EXPECT_FALSE(one->AddDeployedFrontendVersion(vid, "DOM\\nobody"));
    EXPECT_TRUE(LogHas("Cannot find user DOM\\nobody, aborting deploy of " + std::to_string(vid)));
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM DeployedFrontends WHERE UserID = ?", {int64_t{UserID(Alice)}}), 2);
    one->DropDeployedFrontendVersion(vid, Alice);
    EXPECT_EQ(Rows("SELECT WorkstationID FROM DeployedFrontends WHERE UserID = ?", {int64_t{UserID(Alice)}}),
              (std::vector<std::string>{std::to_string(two->WorkstationID())}));
    go = true;
    ASSERT_TRUE(first.Served());
    ASSERT_TRUE(second.Served());
    // One when the window connected, one asked for here.
    EXPECT_EQ(Fields(first.messages, "FRONTEND_DEPLOY").size(), 2u);
    // Nothing went out for the name no process bears.
    for (const auto& m : first.messages) EXPECT_EQ(m.params.find("nobody"), std::string::npos) << m.cmd;
    ASSERT_TRUE(first.Finish());
    ASSERT_TRUE(second.Finish());
}

TEST_F(Distribution, ABurstOfChangesGivesEachWorkstationOneEvaluationAndAFailureStaysWithItsWorkstation) {
    const int32_t five = AddFrontend(NewFrontend().Name("Five"));
    GrantEveryone(five);
    const int32_t v5 = Published(five);
    const int32_t nine = AddFrontend(NewFrontend().Name("Nine"));
    GrantEveryone(nine);
    const int32_t v9 = Published(nine);
    // A version whose frontend row is gone: counting its files fails.
    const int32_t orphan = AddFrontend(NewFrontend().Name("Orphan"));
    const int32_t vOrphan = AddVersion(orphan);
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    auto script = [&](bool broken) {
        return [&, broken](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
            std::vector<Held> held = {{five, v5, "", 2, 2}, {nine, v9, "", 2, 2}};
            if (broken) held.push_back({orphan, vOrphan, "", 1, 1});
            Report(peer, held);
            Settle(peer, push, "reported");
            ++ready;
            WaitKeptAlive(peer, [&] { return go.load(); });
            ServeUntilCommand(push, "FRONTEND_UPDATED", 2);
            Settle(peer, push, "done");
        };
    };
    ScriptedWorkstation broken(m_port, Linux("00C04FC96401"), script(true));
    ASSERT_TRUE(PumpUntil([&] { return ready == 1; }));
    // The orphan's frontend goes after the report was taken.
    Globals::ExecuteSQL("DELETE FROM Frontends WHERE FrontendID = ?", {int64_t{orphan}});
    ScriptedWorkstation healthy(m_port, Linux("00C04FC96402"), script(false));
    ASSERT_TRUE(PumpUntil([&] { return ready == 2; }));
    // Both now hold everything: an evaluation sends nothing but may be counted in the log.
    go = true;
    m_form->AddPendingFrontendUpdate(five);
    PumpFor(20ms);
    m_form->AddPendingFrontendUpdate(five);
    PumpFor(20ms);
    m_form->AddPendingFrontendUpdate(nine);
    ASSERT_TRUE(broken.Served());
    ASSERT_TRUE(healthy.Served());
    for (const auto* ws : {&broken, &healthy}) {
        std::vector<std::string> commands;
        for (const Message& m : SentAfter(ws->messages, "reported")) commands.push_back(m.cmd);
        EXPECT_EQ(commands, (std::vector<std::string>{"FRONTEND_UPDATED", "FRONTEND_UPDATED", "PONG"}));
        EXPECT_EQ(Fields(ws->messages, "FRONTEND_UPDATED"),
                  (std::vector<std::string>{std::to_string(five), std::to_string(nine)}));
    }
    EXPECT_TRUE(LogHas("via frmServerService.UpdateConnectedFrontend"));
    ASSERT_TRUE(broken.Finish());
    ASSERT_TRUE(healthy.Finish());
}

// A round that falls while a workstation's report comes in (a large report
// takes several reads) decides nothing on the part that has arrived: the
// workstation and its users hold the version, and it is not sent again. The
// round's work is done at the report's end, for the users of windows too
// (a report's end decides for the helpers' users only).
TEST_F(Distribution, ARoundDuringAReportWaitsForItsEnd) {
    const int32_t everyone = AddFrontend(NewFrontend().Name("ForAll"));
    GrantEveryone(everyone);
    const int32_t v1 = Published(everyone);
    const std::string Bob = "DOM\\bob";
    const std::vector<Held> held = {{everyone, v1, "", 2, 2}, {everyone, v1, Alice, 2, 2}, {everyone, v1, Bob, 2, 2}};
    int32_t granted = 0;
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, held);
        ConnectProcess(peer, "HELPER", 7, Alice);
        ConnectProcess(peer, "UI", 8, Bob, "/home/bob/.local/share");
        Settle(peer, push, "reported");
        // A user logs in again: the report's first message, then a round.
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        Settle(peer, push, "begun");
        step = 1;
        ServeUntilCommand(push, "FRONTEND_UPDATED");
        for (const auto& h : held)
            peer.SendMessage("", "CURRENT_FRONTEND", {std::to_string(h.frontendID), std::to_string(h.versionID),
                                                      h.user, std::to_string(h.total), std::to_string(h.current)});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        Settle(peer, push, "ended");
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    // The round's change: a frontend granted to the user of the window.
    granted = AddFrontend(NewFrontend().Name("Bob's"));
    GrantUser(granted, Bob);
    Published(granted);
    m_form->AddPendingFrontendUpdate(granted);
    ASSERT_TRUE(ws.Served());
    const std::vector<Message> after = SentAfter(ws.messages, "reported");
    std::vector<std::string> added;
    for (const std::string& fields : Fields(after, "FRONTEND_ADD")) added.push_back(fields.substr(0, fields.find('|')));
    EXPECT_EQ(added, (std::vector<std::string>{std::to_string(granted)}));
    EXPECT_EQ(Fields(after, "FRONTEND_REMOVE"), std::vector<std::string>{});
    EXPECT_EQ(Fields(after, "FRONTEND_DEPLOY"), std::vector<std::string>{});
    EXPECT_EQ(EntryCount("Deploying frontend version 1.0.0 to workstation", 5), 1) << "only the granted frontend's";
    ASSERT_TRUE(ws.Finish());
}

// The server answers the workstation's "report" PING after every order it
// gave before; the report the workstation then takes names what those orders
// made and nothing ordered later. A round that falls between the answer and
// the report's end waits for the end and decides on the report, which is
// older than the round: each change is ordered once. Decided at once, the
// round ordered the change, and the report's end, taking the older list for
// what the workstation holds, ordered it again (a user's copy made twice; a
// removal sent twice, the record taking the row back in between). Two
// workstations wait so, the second reporting after the first's report has
// ended: each waits for its own report.
TEST_F(Distribution, ARoundAfterTheAnswerToAReportPingWaitsForThatReport) {
    struct Case {
        const char* name;
        bool grantedBefore;
        std::string order;
    };
    const Case cases[] = {{"a grant withdrawn", true, "FRONTEND_REMOVE"}, {"a grant given", false, "FRONTEND_DEPLOY"}};
    int tail = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t fid = AddFrontend(NewFrontend().Name(c.name));
        if (c.grantedBefore) GrantUser(fid, Alice);
        const int32_t vid = Published(fid);
        std::vector<Held> held = {{fid, vid, "", 2, 2}};
        if (c.grantedBefore) held.push_back({fid, vid, Alice, 2, 2});
        const std::string location =
            AliceData + "/" + std::to_string(UserID(Alice)) + "/" + std::to_string(fid) + "/" + std::to_string(vid);
        const std::string expected = std::to_string(vid) + "|" + Alice + (c.grantedBefore ? "" : "|" + location);
        std::atomic<int> answered{0};
        std::atomic<bool> firstEnded{false};
        auto script = [&](bool second) {
            return [&, second](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                Report(peer, held);
                ConnectProcess(peer, "HELPER", 7, Alice);
                Settle(peer, push, "reported");
                Settle(peer, push, "answered", "report");
                ++answered;
                ServeUntilCommand(push, "FRONTEND_UPDATED");
                if (second) WaitKeptAlive(peer, [&] { return firstEnded.load(); });
                Settle(peer, push, "held");
                Report(peer, held);
                Settle(peer, push, "ended");
                if (!second) firstEnded = true;
            };
        };
        ScriptedWorkstation first(m_port, Linux("00C04FC9640" + std::to_string(++tail)), script(false));
        ScriptedWorkstation second(m_port, Linux("00C04FC9640" + std::to_string(++tail)), script(true));
        ASSERT_TRUE(PumpUntil([&] { return answered == 2; }));
        if (c.grantedBefore)
            Globals::ExecuteSQL("DELETE FROM FrontendUsers WHERE FrontendID = ?", {int64_t{fid}});
        else
            GrantUser(fid, Alice);
        m_form->AddPendingFrontendUpdate(fid);
        for (ScriptedWorkstation* ws : {&first, &second}) {
            ASSERT_TRUE(ws->Served());
            EXPECT_EQ(Fields(SentAfter(ws->messages, "answered"), c.order), std::vector<std::string>{expected});
            EXPECT_EQ(Fields(SentAfter(ws->messages, "held"), c.order), std::vector<std::string>{expected});
        }
        const int64_t aliceRows = CountOf("SELECT COUNT(*) FROM DeployedFrontends WHERE FrontendVersionID = ? AND "
                                          "UserID = ?",
                                          {int64_t{vid}, int64_t{UserID(Alice)}});
        EXPECT_EQ(aliceRows, c.grantedBefore ? 0 : 2);
        ASSERT_TRUE(first.Finish());
        ASSERT_TRUE(second.Finish());
    }
}

// A push completes between the server's answer to the workstation's "report"
// PING and the report: the workstation took its report at the answer, before
// the orders that record the last file and make the user's copy reached it.
// The completion waits for the report's end: the version is pushed once, the
// user's copy made once, and the records keep both. Completed at once, the
// report's end took the older list for what the workstation holds, forgot
// the rows just written and pushed the version again. A report promised and
// never sent holds the completion until the wait's bound, then lets it go.
TEST_F(Distribution, APushCompletedAfterTheAnswerToAReportPingWaitsForThatReport) {
    struct Case {
        const char* name;
        bool reported;
    };
    const Case cases[] = {{"reported", true}, {"never reported", false}};
    int tail = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string user = std::string("DOM\\") + (c.reported ? "carol" : "dan");
        const int32_t fid = AddFrontend(NewFrontend().Name(c.name));
        GrantUser(fid, user);
        const int32_t vid = Published(fid);
        const std::string last = Template(UserProfileBase, fid, vid) + "extra.bin";
        ScriptedWorkstation ws(m_port, Linux("00C04FC9642" + std::to_string(++tail)),
                               [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                                   push.holdCompletion = [&](const std::string& path) { return path == last; };
                                   Report(peer, {});
                                   ConnectProcess(peer, "HELPER", 7, user);
                                   push.ServeFile(last);
                                   Settle(peer, push, "answered", "report");
                                   push.CompleteHeld();
                                   // The template with the file whose order came before the answer.
                                   if (c.reported) Report(peer, {{fid, vid, "", 1, 2}});
                                   ServeKeptAlive(peer, push, [](const Message& m) { return m.cmd == "FRONTEND_DEPLOY"; });
                                   Settle(peer, push, "ended");
                               });
        ASSERT_TRUE(ws.Served());
        EXPECT_EQ(ws.Named("FRONTEND_ADD").size(), 1u);
        EXPECT_EQ(ws.Named("FRONTEND_DEPLOY").size(), 1u);
        EXPECT_EQ(ws.Reported(), (std::vector<std::string>{"app.mdb", "extra.bin"}));
        EXPECT_EQ(
            Rows("SELECT UserID FROM DeployedFrontends WHERE FrontendVersionID = ? ORDER BY UserID", {int64_t{vid}}),
            (std::vector<std::string>{"NULL", std::to_string(UserID(user))}));
        EXPECT_EQ(LogHas("No report of copies came"), !c.reported);
        ASSERT_TRUE(ws.Finish());
    }
}

// A report that does not come to its end (a link stalled midway, a
// workstation of an earlier release whose report failed) holds the
// workstation's rounds for a bounded time, and the log says why it stops.
// Begun, it left the server knowing part of what the workstation holds: the
// link is closed, and the workstation reports again at its next login.
// Promised by a "report" PING and never begun, it left the server's own list
// as it was: the round held for it goes out. A link lost midway ends it.
TEST_F(Distribution, AReportThatDoesNotEndHoldsTheRoundsForABoundedTime) {
    struct Case {
        const char* name;
        bool begun, linkLost;
        const char* why;
    };
    const Case cases[] = {{"begun", true, false, "The report of copies has not ended"},
                          {"promised", false, false, "No report of copies came"},
                          {"begun, link lost", true, true, "The report of copies begun ends with the link"}};
    int tail = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t fid = AddFrontend(NewFrontend().Name(c.name));
        const int32_t vid = Published(fid);
        std::atomic<bool> held{false};
        bool closed = false;
        ScriptedWorkstation ws(m_port, Linux("00C04FC9641" + std::to_string(++tail)),
                               [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
                                   Report(peer, {{fid, vid, "", 2, 2}});
                                   ConnectProcess(peer, "HELPER", 7, Alice);
                                   Settle(peer, push, "reported");
                                   if (c.begun) peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
                                   Settle(peer, push, "held", c.begun ? "" : "report");
                                   held = true;
                                   if (c.linkLost) {
                                       peer.Close();
                                       closed = true;
                                       return;
                                   }
                                   ServeKeptAlive(peer, push, [](const Message& m) { return m.cmd == "FRONTEND_DEPLOY"; });
                                   closed = peer.Closed();
                               });
        ASSERT_TRUE(PumpUntil([&] { return held.load(); }));
        GrantUser(fid, Alice);
        m_form->AddPendingFrontendUpdate(fid);
        ASSERT_TRUE(ws.Served());
        EXPECT_EQ(closed, c.begun);
        EXPECT_EQ(Fields(SentAfter(ws.messages, "held"), "FRONTEND_DEPLOY").size(), c.begun ? 0u : 1u);
        EXPECT_TRUE(WaitLog(c.why)) << Log();
        ASSERT_TRUE(ws.Finish());
    }
}

TEST_F(Distribution, AHelperWhoseFrontendListFailsIsStillAnnouncedToPanels) {
    const int32_t fid = AddFrontend(NewFrontend());
    Published(fid);
    // The user's grants cannot be read: the list fails at this frontend.
    Globals::ExecuteSQL("DROP TABLE FrontendUsers");
    PumpedPeer panel;
    ASSERT_TRUE(panel.Connect(m_port));
    ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        Settle(peer, push, "connected");
    });
    auto notice = panel.ReceiveCommand("HELPER_CONNECT");
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->Fields().at(4), Alice);
    EXPECT_TRUE(LogHas("via ServerConnClientChild.UpdateUserFrontendList"));
    EXPECT_EQ(EntryCount("User connected", 3), 1);
    ASSERT_TRUE(ws.Finish());
}

// A new version and a roll back, each made while the repository's disk is
// full: the workstation and its user are told, but the pass of the service's
// loop that holds their rows cannot commit. The rows follow what the
// workstation was told once the disk takes writes again, while its link stays
// up (no report of it comes to heal them).
TEST_F(DistributionOnASmallDisk, CopiesMadeWhileTheDiskIsFullAreRecordedOnceItTakesWritesAgain) {
    if (!Mounted()) GTEST_SKIP() << Why();
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t v1 = Published(fid, "1.0.0");
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), CopiesInTwoRounds(step));
    const std::string alice = std::to_string(UserID(Alice));
    const auto rows = [&](const std::string& whose) {
        return Rows("SELECT FrontendVersionID FROM DeployedFrontends WHERE UserID " + whose +
                        " ORDER BY FrontendVersionID",
                    {});
    };
    struct Case {
        const char* what;
        std::function<int32_t()> change;  // gives the version the user gets
    };
    int32_t v2 = 0;
    const std::vector<Case> cases = {
        {"a new version", [&] { return v2 = Published(fid, "2.0.0"); }},
        {"a roll back",
         [&] {
             Globals::ExecuteSQL("UPDATE FrontendVersions SET Revoked = 1 WHERE FrontendVersionID = ?", {int64_t{v2}});
             return v1;
         }},
    };
    int next = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(PumpUntil([&] { return step == next; }));
        const std::vector<std::string> before = rows("= " + alice);
        const int32_t held = c.change();
        Fill();
        {
            PassWrites pass;
            step = next + 1;
            m_form->AddPendingFrontendUpdate(fid);
            ASSERT_TRUE(PumpUntil([&] { return step == next + 2; }, 30s));
        }
        EXPECT_EQ(rows("= " + alice), before) << "the disk took the rows";
        Free();
        EXPECT_TRUE(PumpUntil([&] { return rows("= " + alice) == std::vector<std::string>{std::to_string(held)}; }))
            << "the user's copy is recorded as " << ::testing::PrintToString(rows("= " + alice));
        EXPECT_EQ(rows("Is Null"), (std::vector<std::string>{std::to_string(v1), std::to_string(v2)}));
        next += 2;
    }
    EXPECT_TRUE(LogHas("Warning: The repository did not take the deployment records of 1 workstation;"));
    // Each heal says what it wrote in one line, not one per copy (a heal of
    // a thousand workstations trimmed the log twice in a second).
    const std::regex summary(R"(Recorded \d+ cop(y|ies) of \d+ workstations?, which the record lacked)");
    size_t summaries = 0;
    for (const std::string& line : LogLines(Log())) {
        if (line.find("the record lacked") == std::string::npos) continue;
        EXPECT_TRUE(std::regex_search(line, summary)) << line;
        ++summaries;
    }
    EXPECT_GE(summaries, 1u);
    step = 6;
    ASSERT_TRUE(ws.Served());
    const std::vector<std::string> sent = Fields(ws.messages, "FRONTEND_DEPLOY");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent.back().substr(0, sent.back().find('|')), std::to_string(v1));
    ASSERT_TRUE(ws.Finish());
}

// A new user's row made in a pass whose commit the full disk refuses goes
// with the rest of the pass, while the user's process stays connected; the
// key it had is handed out again to the next new user (a rolled back insert
// takes its step of the key's sequence back with it). The first user's row
// is made again and the copies recorded under it: neither is given to the
// second user. A control panel, which knows each helper's user by the key it
// was told, ends with each helper under the key of its own user's row.
TEST_F(DistributionOnASmallDisk, ANewUsersRowTheDiskRefusedIsMadeAgainAndItsKeyNamesNoOtherUser) {
    if (!Mounted()) GTEST_SKIP() << Why();
    const std::string bob = "DOM\\bob";
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t v1 = Published(fid, "1.0.0");
    PumpedPeer panel;
    ASSERT_TRUE(panel.Connect(m_port));
    ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ServeUntilCommand(push, "FRONTEND_FILE_ADD");
        Settle(peer, push, "template");
        step = 1;
        const std::vector<std::pair<int, std::string>> users = {{7, Alice}, {8, bob}};
        for (size_t u = 0; u < users.size(); ++u) {
            const int wait = 2 * static_cast<int>(u) + 2;
            while (!WaitFor([&] { return step == wait; }, 200ms)) Settle(peer, push, "waiting");
            ConnectProcess(peer, "HELPER", users[u].first, users[u].second);
            ServeUntilCommand(push, "FRONTEND_DEPLOY");
            Settle(peer, push, "deployed");
            step = wait + 1;
        }
        while (!WaitFor([&] { return step == 6; }, 200ms)) Settle(peer, push, "waiting");
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    Fill();
    {
        PassWrites pass;
        step = 2;
        ASSERT_TRUE(PumpUntil([&] { return step == 3; }, 30s));
    }
    // (UserID would make the row.)
    const auto idOf = [&](const std::string& user) {
        return CountOf("SELECT COALESCE(MAX(UserID), 0) FROM Users WHERE WindowsUsername = ?", {user});
    };
    EXPECT_EQ(idOf(Alice), 0) << "the disk took the row";
    Free();
    step = 4;
    ASSERT_TRUE(PumpUntil([&] { return step == 5; }, 30s));
    const auto holders = [&] {
        return Rows("SELECT u.WindowsUsername FROM DeployedFrontends d JOIN Users u ON u.UserID = d.UserID "
                    "WHERE d.FrontendVersionID = ? ORDER BY u.WindowsUsername",
                    {int64_t{v1}});
    };
    EXPECT_TRUE(PumpUntil([&] { return holders() == std::vector<std::string>{Alice, bob}; }))
        << "the users' copies are recorded as " << ::testing::PrintToString(holders());
    EXPECT_NE(idOf(Alice), 0);
    EXPECT_NE(idOf(Alice), idOf(bob));
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM DeployedFrontends WHERE UserID NOT IN (SELECT UserID FROM Users)", {}),
              std::vector<std::string>{"0"});
    // The panel's helpers, by process, as its notices leave them: the user's key each was told last.
    std::map<std::string, std::string> toldKeys;
    for (const Probe::Message& m : panel.Drain()) {
        const std::vector<std::string> fields = m.Fields();
        if (m.cmd == "HELPER_CONNECT") toldKeys[fields.at(1)] = fields.at(3);
        if (m.cmd == "HELPER_DISCONNECT") toldKeys.erase(fields.at(1));
    }
    EXPECT_EQ(toldKeys, (std::map<std::string, std::string>{{"7", std::to_string(idOf(Alice))},
                                                            {"8", std::to_string(idOf(bob))}}));
    step = 6;
    ASSERT_TRUE(ws.Served());
    ASSERT_TRUE(ws.Finish());
}

// A write of the record that the repository refuses (here a trigger of the
// test's, as any failing write) ends no work midway: the version completes
// for the helper's user too, and a heal that the repository refuses again
// keeps the workstation to heal (the refusal ended the whole pass of heals
// and dropped its workstations), so the row is written once it is taken.
TEST_F(Distribution, ARefusedRecordOfTheWorkstationsCopyStopsNeitherTheUsersCopyNorItsLaterRow) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid, "1.2.3");
    Globals::ExecuteSQL("CREATE TEMP TRIGGER RefuseTemplateRows BEFORE INSERT ON main.DeployedFrontends "
                        "WHEN NEW.UserID IS NULL BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    std::atomic<bool> served{false}, copied{false}, done{false};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {});
        ConnectProcess(peer, "HELPER", 7, Alice);
        copied = ServeUntilCommand(push, "FRONTEND_DEPLOY");
        served = true;
        while (!WaitFor([&] { return done.load(); }, 200ms)) Settle(peer, push, "waiting");
    });
    const auto templateRows = [&] {
        return CountOf("SELECT COUNT(*) FROM DeployedFrontends WHERE FrontendVersionID = ? AND UserID IS NULL",
                       {int64_t{vid}});
    };
    ASSERT_TRUE(PumpUntil([&] { return served.load(); }, 60s));
    EXPECT_TRUE(copied) << "the user got no copy";
    EXPECT_EQ(templateRows(), 0);
    Globals::ExecuteSQL("DROP TRIGGER RefuseTemplateRows");
    EXPECT_TRUE(PumpUntil([&] { return templateRows() == 1; }, 30s));
    done = true;
    ASSERT_TRUE(ws.Served());
    ASSERT_TRUE(ws.Finish());
}

// A write of the record that the repository refuses in the middle of a
// workstation's decision (here a trigger of the test's refuses the removal of
// a user's row, as any failing write) ends no other part of it: the user's
// copy no longer allowed goes, the new version of another frontend still goes
// out, and the row is taken away by the heal once the repository takes writes.
TEST_F(Distribution, ARefusedWriteOfTheRecordEndsNoOtherPartOfTheWorkstationsDecision) {
    const int32_t everyone = AddFrontend(NewFrontend().Name("ForAll"));
    GrantEveryone(everyone);
    const int32_t v1 = Published(everyone, "1.0.0");
    const int32_t personal = AddFrontend(NewFrontend().Name("Personal"));
    GrantUser(personal, Alice);
    const int32_t p1 = Published(personal, "5.0.0");
    std::atomic<int> step{0};
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        Report(peer, {{everyone, v1, "", 2, 2}, {everyone, v1, Alice, 2, 2}, {personal, p1, "", 2, 2},
                      {personal, p1, Alice, 2, 2}});
        ConnectProcess(peer, "HELPER", 7, Alice);
        Settle(peer, push, "reported");
        step = 1;
        WaitKeptAlive(peer, [&] { return step == 2; });
        push.ServeUntil([&](const Message& m) { return m.cmd == "FRONTEND_ADD"; }, 20000);
        Settle(peer, push, "decided");
        step = 3;
        while (!WaitFor([&] { return step == 4; }, 200ms)) Settle(peer, push, "waiting");
    });
    const auto personalUserRows = [&] {
        return CountOf("SELECT COUNT(*) FROM DeployedFrontends WHERE FrontendID = ? AND UserID IS NOT NULL",
                       {int64_t{personal}});
    };
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    ASSERT_TRUE(PumpUntil([&] { return personalUserRows() == 1; }));
    Globals::ExecuteSQL("CREATE TEMP TRIGGER RefuseUserRowsGoing BEFORE DELETE ON main.DeployedFrontends "
                        "WHEN OLD.UserID IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    Globals::ExecuteSQL("DELETE FROM FrontendUsers WHERE FrontendID = ?", {int64_t{personal}});
    const int32_t v2 = Published(everyone, "2.0.0");
    step = 2;
    m_form->AddPendingFrontendUpdate(0);
    EXPECT_TRUE(PumpUntil([&] { return step == 3; }, 60s));
    EXPECT_EQ(personalUserRows(), 1);
    Globals::ExecuteSQL("DROP TRIGGER RefuseUserRowsGoing");
    EXPECT_TRUE(PumpUntil([&] { return personalUserRows() == 0; }, 30s)) << "the heal left the row";
    step = 4;
    ASSERT_TRUE(ws.Served());
    const std::vector<Message> after = SentAfter(ws.messages, "reported");
    const std::vector<std::string> removed = Fields(after, "FRONTEND_REMOVE");
    ASSERT_FALSE(removed.empty());
    EXPECT_EQ(removed.front(), std::to_string(p1) + "|" + Alice) << "the copy no longer allowed goes first";
    const std::vector<std::string> added = Fields(after, "FRONTEND_ADD");
    ASSERT_EQ(added.size(), 1u) << "the decision ended at the refused write";
    EXPECT_EQ(added[0].rfind(std::to_string(everyone) + "|" + std::to_string(v2) + "|", 0), 0u) << added[0];
    ASSERT_TRUE(ws.Finish());
}
