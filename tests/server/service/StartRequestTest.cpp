// Start requests: the checks in their order, with the texts and styles the
// user sees, and the deployments that some denials start.
#include <gtest/gtest.h>

#include "DeployFixture.h"
#include "ServerConnClient.h"

namespace {
using Probe::Message;

// The user whose copies, permissions and helper connection the requests below depend on.
const std::string Alice = "DOM\\alice";
// Helper is the child ID that the script connects for Alice; Asking travels as the last field of a
// request and must come back unchanged in the answer.
constexpr int Helper = 7, Asking = 3;

using StartRequest = Deploy;
}  // namespace

// The workstation reports its holdings while the repository is still in its first state. The test
// body then changes the repository, and the requests go out one at a time. This order creates the
// stale copies that codes 13, 14 and 15 are about.
TEST_F(StartRequest, ChecksRunInOrderAndTheFirstThatAppliesAnswers) {
    // Passing false leaves out the grant to everyone, so access then depends on GrantUser; Secret
    // gets neither grant.
    auto frontend = [&](const std::string& name, bool everyone = true) {
        const int32_t fid = AddFrontend(NewFrontend().Name(name));
        if (everyone) GrantEveryone(fid);
        return fid;
    };
    const int32_t closed = frontend("Closed"), secret = frontend("Secret", false), fresh = frontend("Fresh", false),
                  required = frontend("Required"), gone = frontend("Gone"), revoked = frontend("Revoked"),
                  older = frontend("Older"), partial = frontend("Partial"), installing = frontend("Installing", false),
                  ready = frontend("Ready");
    GrantUser(fresh, Alice);
    GrantUser(installing, Alice);
    // Fresh has a version and Alice may run it, but it is left out of the holdings below, so its
    // request gets as far as the missing copy (Code 12).
    AddVersion(fresh, "0.1.0", false);
    const int32_t c1 = Published(closed), d5 = Published(required, "5.0.0"), e1 = Published(gone),
                  f1 = Published(revoked), g5 = Published(older, "5.0.0"), h1 = Published(partial),
                  i1 = Published(installing), j1 = Published(ready);
    // What the workstation holds: its own copies complete, Alice's as listed.
    std::vector<std::vector<std::string>> held;
    // A row holds frontend, version, user, files expected and files present; an empty user means
    // the workstation's own copy. For example, hold(partial, h1, 1) adds a complete own row "2",
    // "2" and a row for Alice with "2", "1".
    auto hold = [&](int32_t fid, int32_t vid, int aliceFiles, bool own = true) {
        if (own) held.push_back({std::to_string(fid), std::to_string(vid), "", "2", "2"});
        held.push_back({std::to_string(fid), std::to_string(vid), Alice, "2", std::to_string(aliceFiles)});
    };
    hold(closed, c1, 2), hold(required, d5, 2), hold(gone, e1, 2), hold(revoked, f1, 2), hold(older, g5, 2);
    // Partial and Installing both give Alice one file of two. Installing has no own copy to repair
    // hers from, which separates a start from a denial.
    hold(partial, h1, 1), hold(installing, i1, 1, false), hold(ready, j1, 2);

    struct Case {
        const char* what;
        int helper;
        int32_t frontendID;
        std::string title;
        std::string answer;   // the command
        std::string message;  // and for a denial its text and style
        int style;
    };
    const std::string later = " is temporarily unavailable. Please try again in a few minutes (Code ";
    // Several rows fail more than one check to prove the order: Closed with the unknown helper 99
    // still gets the maintenance text, and Secret with 99 gets Code 11 before its missing
    // permission matters. The assertions at the end use positions in this table, so a row inserted
    // in the middle shifts them.
    const std::vector<Case> cases = {
        {"unavailable wins", 99, closed, "Closed", "DENY_FRONTEND", "Closed for maintenance", 16},
        {"no helper", 99, secret, "Secret", "DENY_FRONTEND", "Secret" + later + "11).", 16},
        {"not allowed", Helper, secret, "Secret", "DENY_FRONTEND",
         "You do not have permission to run Secret. Please contact your administrator if this is in error.", 16},
        {"no copy", Helper, fresh, "Microsoft Access", "DENY_FRONTEND", "The application" + later + "12).", 16},
        {"required newer version", Helper, required, "Required", "DENY_FRONTEND",
         "A newer version of Required is required and is being downloaded from the server now. Please try again "
         "in a few minutes (Code 15).",
         16},
        {"version gone", Helper, gone, "Gone", "DENY_FRONTEND", "Gone" + later + "13).", 16},
        {"revoked", Helper, revoked, "Revoked", "DENY_FRONTEND",
         "A different version of Revoked is required and is being downloaded from the server now. Please try "
         "again in a few minutes (Code 14).",
         16},
        {"older copy, no required update", Helper, older, "Older", "START_FRONTEND", "", 0},
        {"partial copy, complete own copy", Helper, partial, "Partial", "START_FRONTEND", "", 0},
        {"partial copy, no own copy", Helper, installing, "Installing", "DENY_FRONTEND",
         "Installing is now being installed on your workstation and will be available in a few moments.\r\n\r\n"
         "Please try again shortly.",
         64},
        {"partial copy, own copy arriving", Helper, installing, "Installing", "DENY_FRONTEND",
         "Installing has not yet finished installing on your workstation.", 64},
        {"allowed", Helper, ready, "Ready", "START_FRONTEND", "", 0},
    };

    // Handshake between the script and the test body: 1 means the report has been handled, 2 means
    // the repository has been changed.
    std::atomic<int> step{0};
    std::vector<Message> answers;
    std::vector<size_t> answerAt;
    std::vector<std::vector<Message>> between(cases.size());
    ScriptedWorkstation ws(m_port, Linux(), [&](Probe::WorkstationPeer& peer, Probe::PushWorkstation& push) {
        // The holdings go out before the helper connects, and the PONG shows that the service has
        // handled both.
        peer.SendMessage("", "CURRENT_FRONTENDS_BEGIN", {});
        for (const auto& h : held) peer.SendMessage("", "CURRENT_FRONTEND", {h[0], h[1], h[2], h[3], h[4]});
        peer.SendMessage("", "CURRENT_FRONTENDS_END", {});
        peer.SendMessage("", "CONNECT", {"HELPER", std::to_string(Helper), "1000", Alice, "Alice", "/home/alice"});
        peer.SendMessage("", "PING", {"reported"});
        ServeUntilCommand(push, "PONG");
        step = 1;
        // A request sent before step 2 could be judged against the old repository; the wait keeps
        // the connection alive meanwhile.
        WaitKeptAlive(peer, [&] { return step == 2; });
        for (size_t i = 0; i < cases.size(); ++i) {
            // Marks where this request's messages begin, so that pushes arriving ahead of its
            // answer can be told apart from the answer itself.
            const size_t from = push.messages.size();
            peer.SendMessage("", "START_FRONTEND", {std::to_string(cases[i].helper), std::to_string(cases[i].frontendID),
                                                    cases[i].title, std::to_string(Asking)});
            push.ServeUntil([](const Message& m) { return m.cmd == "START_FRONTEND" || m.cmd == "DENY_FRONTEND"; });
            answers.push_back(push.messages.back());
            answerAt.push_back(push.messages.size() - 1);
            // The last message is the answer and is left out; an empty list means that the answer
            // came first.
            between[i].assign(push.messages.begin() + static_cast<std::ptrdiff_t>(from), push.messages.end() - 1);
        }

        // Keeps the script serving pushes after the last answer until the PONG arrives.
        peer.SendMessage("", "PING", {"done"});
        ServeUntilCommand(push, "PONG");
    });
    ASSERT_TRUE(PumpUntil([&] { return step == 1; }));
    // The repository moves on after the report, unannounced.
    Globals::ExecuteSQL("UPDATE Frontends SET IsAvailable = 0, UnavailableMessage = '<p>Closed for <b>maintenance</b></p>' "
                        "WHERE FrontendID = ?",
                        {int64_t{closed}});
    // The held 5.0.0 is now behind 6.0.0 and 7.0.0, and 7.0.0 is marked as a required update.
    // Older also falls behind, but without that mark, so its 5.0.0 may still start.
    Published(required, "6.0.0");
    const int32_t d7 = Published(required, "7.0.0");
    Globals::ExecuteSQL("UPDATE FrontendVersions SET RequiredUpdate = 1 WHERE FrontendVersionID = ?", {int64_t{d7}});
    Globals::ExecuteSQL("DELETE FROM FrontendVersions WHERE FrontendVersionID = ?", {int64_t{e1}});
    Globals::ExecuteSQL("UPDATE FrontendVersions SET Revoked = 1 WHERE FrontendVersionID = ?", {int64_t{f1}});
    Published(revoked, "2.0.0");
    Published(older, "6.0.0");
    step = 2;
    ASSERT_TRUE(ws.Served());
    ASSERT_EQ(answers.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // Both kinds of answer repeat the four request fields; a denial adds its text and style.
        std::vector<std::string> expected = {std::to_string(c.helper), std::to_string(c.frontendID), c.title,
                                             std::to_string(Asking)};
        if (c.answer == "DENY_FRONTEND") {
            expected.push_back(c.message);
            expected.push_back(std::to_string(c.style));
        }
        EXPECT_EQ(answers[i].cmd, c.answer) << c.what;
        EXPECT_EQ(answers[i].Fields(), expected) << c.what;
    }
    // Where a version was announced, and what came between a request and its answer.
    auto addedAt = [&](int32_t versionID) {
        // The positions found here are compared with answerAt, so both must count the same message
        // list.
        std::vector<size_t> at;
        for (size_t k = 0; k < ws.messages.size(); ++k)
            if (ws.messages[k].cmd == "FRONTEND_ADD" && ws.messages[k].Fields().at(1) == std::to_string(versionID))
                at.push_back(k);
        return at;
    };
    auto commands = [&](size_t i) {
        std::vector<std::string> list;
        for (const auto& m : between[i]) list.push_back(m.cmd);
        return list;
    };
    // The required version goes to the workstation once the request was denied.
    ASSERT_EQ(addedAt(d7).size(), 1u);
    // Position 3 is the answer just before the request for Required, so the push cannot have been
    // set off by the earlier requests.
    EXPECT_GT(addedAt(d7)[0], answerAt[3]);
    // The user's copy is made again right before the start (pushes of other versions go on meanwhile).
    ASSERT_GE(between[8].size(), 2u);
    // The last two messages before the answer are checked, because unrelated pushes may come ahead
    // of them.
    const Message& remove = between[8][between[8].size() - 2];
    const Message& deploy = between[8].back();
    EXPECT_EQ(remove.cmd, "FRONTEND_REMOVE");
    EXPECT_EQ(remove.Fields(), (std::vector<std::string>{std::to_string(h1), Alice}));
    EXPECT_EQ(deploy.cmd, "FRONTEND_DEPLOY");
    EXPECT_EQ(deploy.Fields().size(), 3u);
    // Pushed after the first denial, when nothing was arriving, and not again.
    ASSERT_EQ(addedAt(i1).size(), 1u);
    // The two requests for Installing are identical. The first denial sets off the push, and the
    // second finds it under way, which explains the different text and the single FRONTEND_ADD.
    EXPECT_GT(addedAt(i1)[0], answerAt[9]);
    // These four requests are answered before the first push is due, so nothing may come in
    // between.
    for (const size_t quiet : {0u, 1u, 2u, 3u})
        EXPECT_EQ(commands(quiet), std::vector<std::string>{}) << cases[quiet].what;
    ASSERT_TRUE(ws.Finish());
}
