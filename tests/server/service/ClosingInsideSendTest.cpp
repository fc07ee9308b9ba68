// Links that close inside the service's own send: a workstation that resets
// its link right behind a message, or whose send queue passes its bound in
// the middle of the service's answer. The service survives, a bystander is
// answered throughout, and nothing is recorded or announced for what was
// never sent; control panels hear each connection's start before its end.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <set>

#include "DeployFixture.h"
#include "ServerConnClient.h"
#include "SocketServer.h"
#include "Util.h"

namespace {
using Probe::Message;
using Probe::WorkstationInfo;

const std::string Alice = "DOM\\alice";
constexpr int HelperID = 7;
// Names longer than the send queue's bound in the overflow cases, so that
// the message carrying them is the one that passes it, while the notices to
// the panels and the bystander's answers stay below it.
constexpr size_t OverflowLimit = 200;
const std::string LongUser = "DOM\\" + std::string(300, 'a');
const std::string LongMain = "app" + std::string(150, 'x') + ".mdb";
const std::string LongProfile = "/home/" + std::string(300, 'h');

enum class Trigger { Reset, Overflow };

const char* Name(Trigger trigger) { return trigger == Trigger::Reset ? "reset" : "send queue overflow"; }

WorkstationInfo Numbered(int n) {
    char tail[13];
    std::snprintf(tail, sizeof(tail), "%012d", n);
    WorkstationInfo info = Linux(tail);
    info.computer = "WS" + std::to_string(n);
    return info;
}

// What a panel was told, checked against the lives of the connections: each
// workstation (by connection id) and helper (by connection id and ChildID)
// starts before it ends, never starts twice and never ends unstarted. The
// problems found, and the lives left open at the end.
struct LifeCheck {
    std::vector<std::string> problems;
    std::set<std::string> open;
    size_t starts = 0;

    void Hear(const Message& m) {
        const auto fields = m.Fields();
        if (fields.empty()) return;
        const std::string ws = "ws " + fields[0];
        const std::string helper = fields.size() > 1 ? "helper " + fields[0] + "/" + fields[1] : "";
        if (m.cmd == "WORKSTATION_CONNECT") Start(ws);
        else if (m.cmd == "WORKSTATION_DISCONNECT") End(ws);
        else if (m.cmd == "HELPER_CONNECT") Start(helper);
        else if (m.cmd == "HELPER_DISCONNECT") End(helper);
    }
    void Start(const std::string& key) {
        ++starts;
        if (!open.insert(key).second) problems.push_back(key + " started twice");
    }
    void End(const std::string& key) {
        if (open.erase(key) == 0) problems.push_back(key + " ended without its start");
    }
};

class ClosingInsideSend : public Deploy {
protected:
    void SetUp() override {
        Deploy::SetUp();
        if (HasFatalFailure()) return;
        // The bystander and the panels are kept alive only between the
        // tests' steps; a step of fifty logins in a sanitized build on a
        // loaded machine outlasts the scaled idle limit (3 s), and a link
        // closed for silence would read as one these tests closed.
        m_form->SetIdleLimit(std::numeric_limits<int32_t>::max());
        ASSERT_TRUE(bystander.Connect(m_port));
        WorkstationInfo other = Numbered(999999);
        other.computer = "BYSTANDER";
        ASSERT_TRUE(bystander.Login(other));
        ASSERT_TRUE(panel.Connect(m_port));
        ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
    }

    // A workstation on a link of its own, logged in; its HELLO and LOGIN_OK read.
    bool LogIn(PumpedPeer& ws, const WorkstationInfo& info) { return ws.Connect(m_port) && ws.Login(info); }

    // Until the workstation's handler is gone, and the bystander still answers.
    void ExpectGoneAndBystanderServed(const WorkstationInfo& info, const std::string& what) {
        EXPECT_TRUE(PumpUntil([&] { return Workstation(info.uuid) == nullptr; })) << what;
        ASSERT_TRUE(bystander.Send("", "PING", {what}));
        auto pong = bystander.ReceiveCommand("PONG");
        ASSERT_TRUE(pong) << what;
        EXPECT_EQ(pong->params, what);
    }

    void Restore(Trigger trigger) {
        if (trigger == Trigger::Overflow) m_form->SetSendQueueLimit(SocketServer::DefaultSendQueueLimit);
    }

    void HearPanel() {
        while (auto m = panel.Receive(std::chrono::milliseconds(200))) life.Hear(*m);
    }

    PumpedPeer bystander, panel;
    KeptAlive alive{{&bystander, &panel}};
    LifeCheck life;
};

class EveryTrigger : public ClosingInsideSend, public ::testing::WithParamInterface<Trigger> {};

}  // namespace

// A report of one user copy of a frontend the repository does not know: the
// decision's first pass removes it, and its FRONTEND_REMOVE is the send that
// fails.
TEST_P(EveryTrigger, AReportWhoseRemovalCannotBeSent) {
    const Trigger trigger = GetParam();
    const int rounds = trigger == Trigger::Reset ? 100 : 10;
    for (int round = 0; round < rounds; ++round) {
        const WorkstationInfo info = Numbered(round);
        PumpedPeer ws;
        ASSERT_TRUE(LogIn(ws, info)) << round;
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_BEGIN", {}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTEND", {"4242", "4343", LongUser, "1", "1"}));
        if (trigger == Trigger::Overflow) m_form->SetSendQueueLimit(OverflowLimit);
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_END", {}));
        if (trigger == Trigger::Reset) ws.peer.ResetLink();
        ExpectGoneAndBystanderServed(info, std::string(Name(trigger)) + " " + std::to_string(round));
        Restore(trigger);
        if (HasFatalFailure()) return;
    }
    HearPanel();
    EXPECT_EQ(life.problems, std::vector<std::string>{});
    // The bystander alone is still open.
    EXPECT_EQ(life.open.size(), 1u);
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM DeployedFrontends"), 0);
}

// The last file of a version completes; the permissions that follow it are
// the sends that fail. The copy was never made usable: no row records it.
TEST_P(EveryTrigger, AnUploadCompletionWhoseAnswerCannotBeSent) {
    const Trigger trigger = GetParam();
    const int rounds = trigger == Trigger::Reset ? 100 : 10;
    const int32_t fid = AddFrontend(NewFrontend().Main(LongMain));
    GrantEveryone(fid);
    const int32_t vid = AddVersion(fid);
    AddFile(fid, vid, LongMain, "the main file", false);
    for (int round = 0; round < rounds; ++round) {
        const WorkstationInfo info = Numbered(round);
        PumpedPeer ws;
        ASSERT_TRUE(LogIn(ws, info)) << round;
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_BEGIN", {}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_END", {}));
        ASSERT_TRUE(ws.ReceiveCommand("FILE_BEGIN")) << round;
        ASSERT_TRUE(ws.Send(ServerConnClient::FileUploadContext, "FILE_BEGIN_OK", {"0"}));
        ASSERT_TRUE(ws.ReceiveCommand("FILE_DATA")) << round;
        if (trigger == Trigger::Overflow) m_form->SetSendQueueLimit(OverflowLimit);
        ASSERT_TRUE(ws.Send(ServerConnClient::FileUploadContext, "FILE_COMPLETE", {}));
        if (trigger == Trigger::Reset) ws.peer.ResetLink();
        ExpectGoneAndBystanderServed(info, std::string(Name(trigger)) + " " + std::to_string(round));
        Restore(trigger);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(DeployedRows(vid), std::vector<std::string>{});
    HearPanel();
    EXPECT_EQ(life.problems, std::vector<std::string>{});
}

// A helper's CONNECT whose user copy is the send that fails: the CONNECT
// stops, its rows are rolled back, and no panel hears of the helper.
TEST_P(EveryTrigger, AConnectWhoseCopyCannotBeSent) {
    const Trigger trigger = GetParam();
    const int rounds = trigger == Trigger::Reset ? 100 : 10;
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = Published(fid);
    for (int round = 0; round < rounds; ++round) {
        const WorkstationInfo info = Numbered(round);
        PumpedPeer ws;
        ASSERT_TRUE(LogIn(ws, info)) << round;
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_BEGIN", {}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTEND", {std::to_string(fid), std::to_string(vid), "", "2", "2"}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_END", {}));
        ASSERT_TRUE(ws.Send("sync", "PING", {"reported"}));
        ASSERT_TRUE(ws.ReceiveCommand("PONG")) << round;
        if (trigger == Trigger::Overflow) m_form->SetSendQueueLimit(OverflowLimit);
        ASSERT_TRUE(ws.Send("", "CONNECT", {"HELPER", std::to_string(HelperID), "1000", Alice, "Alice", LongProfile}));
        if (trigger == Trigger::Reset) ws.peer.ResetLink();
        ExpectGoneAndBystanderServed(info, std::string(Name(trigger)) + " " + std::to_string(round));
        Restore(trigger);
        if (HasFatalFailure()) return;
    }
    // The workstations' own copies they reported are recorded; no copy of the user's.
    EXPECT_EQ(Rows("SELECT WorkstationID FROM DeployedFrontends WHERE FrontendVersionID = ? AND UserID Is Not Null",
                   {int64_t{vid}}),
              std::vector<std::string>{});
    EXPECT_EQ(Rows("SELECT UserID FROM Users WHERE WindowsUsername = ?", {Alice}), std::vector<std::string>{});
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText = 'User connected'"), 0);
    HearPanel();
    EXPECT_EQ(life.problems, std::vector<std::string>{});
    EXPECT_EQ(life.open.size(), 1u);  // the bystander
}

INSTANTIATE_TEST_SUITE_P(, EveryTrigger, ::testing::Values(Trigger::Reset, Trigger::Overflow),
                         [](const auto& info) { return info.param == Trigger::Reset ? "Reset" : "Overflow"; });

// Many logins, a quarter of them reset right behind their LOGIN: both panels
// hear every workstation's start before its end, and none is left open.
TEST_F(ClosingInsideSend, PanelsHearEachLoginsStartBeforeItsEnd) {
    PumpedPeer second;
    ASSERT_TRUE(second.Connect(m_port));
    ASSERT_TRUE(second.PanelLogin(Util::FullUsername(), Util::Self()));
    KeptAlive secondAlive({&second});
    LifeCheck secondLife;
    constexpr int Logins = 1000, Batch = 50;
    int resets = 0;
    for (int first = 0; first < Logins; first += Batch) {
        std::vector<std::unique_ptr<PumpedPeer>> batch;
        for (int n = first; n < first + Batch; ++n) {
            auto ws = std::make_unique<PumpedPeer>();
            ASSERT_TRUE(ws->Connect(m_port));
            ASSERT_TRUE(ws->Send("", "HELLO", {"QAV", "CLIENT", "1.0.0"}));
            batch.push_back(std::move(ws));
        }
        for (int n = first; n < first + Batch; ++n) {
            PumpedPeer& ws = *batch[static_cast<size_t>(n - first)];
            auto hello = ws.ReceiveCommand("HELLO");
            ASSERT_TRUE(hello) << n;
            ASSERT_TRUE(ws.Send("", "LOGIN", Probe::LoginFields(Numbered(n), hello->params)));
            if (n % 4 == 3) {
                ws.peer.ResetLink();
                ++resets;
            }
        }
        for (int n = first; n < first + Batch; ++n) {
            if (n % 4 == 3) continue;
            ASSERT_TRUE(batch[static_cast<size_t>(n - first)]->ReceiveCommand("LOGIN_OK")) << n;
        }
        batch.clear();  // the others leave in order
        ASSERT_TRUE(PumpUntil([&] {
            for (int n = first; n < first + Batch; ++n)
                if (Workstation(Numbered(n).uuid)) return false;
            return true;
        }));
        while (auto m = panel.Receive(std::chrono::milliseconds(0))) life.Hear(*m);
        while (auto m = second.Receive(std::chrono::milliseconds(0))) secondLife.Hear(*m);
    }
    EXPECT_EQ(resets, Logins / 4);
    HearPanel();
    while (auto m = second.Receive(std::chrono::milliseconds(200))) secondLife.Hear(*m);
    for (LifeCheck* check : {&life, &secondLife}) {
        EXPECT_EQ(check->problems, std::vector<std::string>{});
        // The bystander only (the first panel heard of it in its snapshot, the second too).
        EXPECT_EQ(check->open.size(), 1u) << LogCount("Idle timeout for connection") << " closed for silence";
        EXPECT_GE(check->starts, static_cast<size_t>(Logins - resets));
    }
}

// ---------------------------------------------------------------- the file push's end

// A "FILE_MORE" that reports the end of the file is answered with an empty
// block, which the workstation answers with its completion.
TEST_F(ClosingInsideSend, AFileMoreAtTheEndIsAnsweredWithAnEmptyBlock) {
    const int32_t fid = AddFrontend(NewFrontend());
    GrantEveryone(fid);
    const int32_t vid = AddVersion(fid);
    AddFile(fid, vid, "app.mdb", "ten bytes!", false);
    PumpedPeer ws;
    const WorkstationInfo info = Numbered(1);
    ASSERT_TRUE(LogIn(ws, info));
    ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_BEGIN", {}));
    ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_END", {}));
    ASSERT_TRUE(ws.ReceiveCommand("FILE_BEGIN"));
    ASSERT_TRUE(ws.Send(ServerConnClient::FileUploadContext, "FILE_BEGIN_OK", {"0"}));
    auto block = ws.ReceiveCommand("FILE_DATA");
    ASSERT_TRUE(block);
    EXPECT_EQ(block->params, "ten bytes!");
    ASSERT_TRUE(ws.Send(ServerConnClient::FileUploadContext, "FILE_MORE", {"10"}));
    auto empty = ws.ReceiveCommand("FILE_DATA");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->context, ServerConnClient::FileUploadContext);
    EXPECT_EQ(empty->params, "");
    ASSERT_TRUE(ws.Send(ServerConnClient::FileUploadContext, "FILE_COMPLETE", {}));
    auto added = ws.ReceiveCommand("FRONTEND_FILE_ADD");
    ASSERT_TRUE(added);
    EXPECT_EQ(added->Fields(), (std::vector<std::string>{std::to_string(fid), std::to_string(vid), "app.mdb"}));
    EXPECT_TRUE(LogHas("File transfer completed for "));
    EXPECT_EQ(DeployedRows(vid).size(), 1u);
}

// ---------------------------------------------------------------- a version that cannot be sent

// A start request for a version with a file missing in the repository is
// denied as unavailable, not promised; the refusal is written once however
// often it is met, and again once the version's files change.
TEST_F(ClosingInsideSend, AVersionThatCannotBeSentIsDeniedAndItsRefusalToldOnce) {
    const int32_t fid = AddFrontend(NewFrontend().Name("Ledger"));
    GrantEveryone(fid);  // every report's decision tries to send it too
    const int32_t vid = AddVersion(fid);
    AddFile(fid, vid, "app.mdb", "main");
    ListFile(vid, "missing.bin");  // listed, not in the repository
    PumpedPeer ws;
    const WorkstationInfo info = Numbered(1);
    ASSERT_TRUE(LogIn(ws, info));
    auto report = [&] {
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_BEGIN", {}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTEND", {std::to_string(fid), std::to_string(vid), Alice, "2", "1"}));
        ASSERT_TRUE(ws.Send("", "CURRENT_FRONTENDS_END", {}));
        ASSERT_TRUE(ws.Send("", "CONNECT", {"HELPER", std::to_string(HelperID), "1000", Alice, "Alice", "/home/alice"}));
    };
    auto ask = [&] {
        EXPECT_TRUE(ws.Send("", "START_FRONTEND", {std::to_string(HelperID), std::to_string(fid), "Ledger", "3"}));
        return ws.ReceiveCommand("DENY_FRONTEND");
    };
    auto refusals = [&] {
        return CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogEntryTypeID = 1 AND LogText LIKE 'Cannot deploy "
                       "frontend version%'");
    };
    const std::string refusalLine = "Cannot deploy frontend version 1.0.0 to workstation: ";
    report();
    ASSERT_TRUE(ws.Send("sync", "PING", {"x"}));
    ASSERT_TRUE(ws.ReceiveCommand("PONG"));
    const size_t linesAtFirst = LogCount(refusalLine);
    EXPECT_GE(linesAtFirst, 1u);
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto denial = ask();
        ASSERT_TRUE(denial) << attempt;
        EXPECT_EQ(denial->Fields(),
                  (std::vector<std::string>{std::to_string(HelperID), std::to_string(fid), "Ledger", "3",
                                            "Ledger is temporarily unavailable. Please try again in a few minutes "
                                            "(Code 16).",
                                            "16"}))
            << attempt;
    }
    report();  // a report and a CONNECT again
    ASSERT_TRUE(ws.Send("sync", "PING", {"x"}));
    ASSERT_TRUE(ws.ReceiveCommand("PONG"));
    EXPECT_EQ(refusals(), 1);
    EXPECT_EQ(LogCount(refusalLine), linesAtFirst);

    // The missing file arrives: the version is sent.
    AddFile(fid, vid, "missing.bin", "here now", false);
    auto promise = ask();
    ASSERT_TRUE(promise);
    EXPECT_EQ(promise->Fields().at(4),
              "Ledger is now being installed on your workstation and will be available in a few moments.\r\n\r\n"
              "Please try again shortly.");
    EXPECT_TRUE(ws.ReceiveCommand("FRONTEND_ADD"));
    EXPECT_EQ(refusals(), 1);
}
