// The live state of workstations in the service's own process, against
// scripted workstations and a scripted control panel: user-side processes
// ("CONNECT", "DISCONNECT"), running frontend instances, the closing of a
// workstation on each of its close paths, the version history and the
// contexts that only passed-through requests may carry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "InProcessService.h"
#include "ServerConnClient.h"
#include "ServerConnClientChild.h"
#include "Util.h"

using Probe::Message;
using Probe::WorkstationInfo;
using namespace std::chrono_literals;

namespace {
// Seconds between a stored local date and now.
int64_t SecondsBeforeNow(const std::string& stored) {
    // Text that cannot be parsed gives -1000000, far outside the few seconds the caller tolerates,
    // so a malformed date fails the check instead of passing as recent.
    std::tm local{};
    if (!::strptime(stored.c_str(), "%Y-%m-%d %H:%M:%S", &local)) return -1000000;
    // Lets mktime work out whether daylight saving applies; a fixed 0 would put summer dates an
    // hour off.
    local.tm_isdst = -1;
    return static_cast<int64_t>(std::time(nullptr) - std::mktime(&local));
}

// Builds the CONNECT fields in the order they are sent: type, child ID, milliseconds logged on,
// user, full name, home directory. The type comes last among the parameters so that the common
// helper case can leave it out.
std::vector<std::string> Helper(const std::string& childID, const std::string& milliseconds, const std::string& user,
                                const std::string& fullName = "", const std::string& type = "HELPER") {
    return {type, childID, milliseconds, user, fullName, "/home/local"};
}

// Gives a test one logged-in workstation and one control panel. Tests act through the workstation
// and check the result in three places: the panel's notices, the database rows and the service
// log.
class LiveState : public InProcessService {
protected:
    void SetUp() override {
        InProcessService::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check the set-up would go on against a service that did not start.
        if (HasFatalFailure()) return;
        // The workstation in the lower slot: a stopping service closes the
        // slots in order, and the panel still hears the workstation's end.
        ASSERT_TRUE(ws.Connect(m_port));
        WorkstationInfo info;
        info.computer = "WS-LIVE";
        ASSERT_TRUE(ws.Login(info));
        ASSERT_TRUE(panel.Connect(m_port));
        ASSERT_TRUE(panel.PanelLogin(Util::FullUsername(), Util::Self()));
        // The workstation logged in before the panel, so this notice tells a newly arrived panel
        // about a connection that already existed. Its first two fields are the connection's
        // number and the workstation's database ID.
        auto connect = panel.ReceiveCommand("WORKSTATION_CONNECT");
        ASSERT_TRUE(connect);
        wsID = connect->Fields()[0];
        workstationID = connect->Fields()[1];
        prefix = "#" + wsID + "[127.0.0.1]: ";
    }

    // Reaches the service's own object for the workstation through its connection number, so that
    // tests can inspect state that no message shows. The cast gives null if the slot holds another
    // type.
    std::shared_ptr<ServerConnClient> Handler() {
        return std::dynamic_pointer_cast<ServerConnClient>(m_form->ClientData(static_cast<int32_t>(std::stoi(wsID))));
    }
    std::string UserID(const std::string& user) {
        // Gives an empty string when the user has no row. Callers that turn the result into a
        // number must check this first, because std::stoll throws on empty text.
        const auto rows = Rows("SELECT UserID FROM Users WHERE WindowsUsername = ?", {user});
        return rows.empty() ? "" : rows[0];
    }
    // A message the workstation sends, then a PING whose PONG shows that
    // the service has handled it.
    void Tell(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) {
        // An ASSERT in this helper leaves the helper alone, not the calling test, which then goes
        // on to its own checks.
        ASSERT_TRUE(ws.Send(context, cmd, params));
        ASSERT_TRUE(ws.Send("sync", "PING", {"x"}));
        ASSERT_TRUE(ws.ReceiveCommand("PONG"));
    }

    PumpedPeer panel, ws;
    std::string wsID, workstationID, prefix;
};
}  // namespace

TEST_F(LiveState, ConnectKeepsTheUsersRowsAndAnnouncesOnlyHelpers) {
    // The row exists beforehand with a full name, so the CONNECT below, which sends an empty one,
    // has something it could wrongly overwrite.
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName) VALUES (?, ?)",
                        {std::string("WG\\alice"), std::string("Stored Name")});
    Tell("", "CONNECT", Helper("3", "5000", "WG\\alice"));
    auto hello = panel.ReceiveCommand("HELPER_CONNECT");
    ASSERT_TRUE(hello);
    const auto fields = hello->Fields();
    ASSERT_EQ(fields.size(), 6u);
    const std::string alice = UserID("WG\\alice");
    EXPECT_EQ(fields[0], wsID);
    EXPECT_EQ(fields[1], "3");
    // The service may add the time that has passed since the CONNECT, so the value is checked as a
    // range: at least the 5000 that were sent, with ten seconds of room for a slow run.
    EXPECT_GE(std::stoll(fields[2]), 5000);
    EXPECT_LT(std::stoll(fields[2]), 15000);
    EXPECT_EQ(fields[3], alice);
    EXPECT_EQ(fields[4], "WG\\alice");
    // The notice carries the full name as the workstation sent it, which is empty here, and not
    // the stored one.
    EXPECT_EQ(fields[5], "");

    // The empty full name kept the stored one; the row names the workstation
    // and was seen just now.
    auto row = Rows("SELECT FullName, LastWorkstationID, LastTimeSeen FROM Users WHERE UserID = ?", {std::stoll(alice)});
    ASSERT_EQ(row.size(), 1u);
    // Rows joins the columns with "|", and the time stamp comes last. Cutting at the last "|" lets
    // the fixed columns be compared exactly and the time with a tolerance.
    EXPECT_EQ(row[0].substr(0, row[0].rfind('|')), "Stored Name|" + workstationID);
    EXPECT_LE(std::abs(SecondsBeforeNow(row[0].substr(row[0].rfind('|') + 1))), 3);
    EXPECT_EQ(Rows("SELECT LastUserID FROM Workstations"), std::vector<std::string>{alice});
    EXPECT_EQ(Rows("SELECT LogText, WorkstationID, UserID FROM ActivityLog WHERE LogEntryTypeID = 3"),
              std::vector<std::string>{"User connected|" + workstationID + "|" + alice});
    EXPECT_TRUE(LogHas(prefix + "Helper connected for user WG\\alice"));

    // A second process of the same user edits the same row.
    Tell("", "CONNECT", Helper("4", "0", "WG\\alice", "Alice Liddell"));
    // One row with the old ID shows that the user was updated and not inserted again; this time
    // the full name is not empty and replaces the stored one.
    EXPECT_EQ(Rows("SELECT UserID, FullName FROM Users WHERE WindowsUsername = 'WG\\alice'"),
              std::vector<std::string>{alice + "|Alice Liddell"});

    // A client window: rows updated, no notice, no entry.
    Tell("", "CONNECT", Helper("5", "0", "WG\\bob", "Bob", "ui"));
    const std::string bob = UserID("WG\\bob");
    ASSERT_FALSE(bob.empty());
    EXPECT_EQ(Rows("SELECT LastUserID FROM Workstations"), std::vector<std::string>{bob});
    EXPECT_EQ(CountOf("SELECT COUNT(*) FROM ActivityLog WHERE UserID = ?", {std::stoll(bob)}), 0);
    EXPECT_TRUE(LogHas(prefix + "UI connected for user WG\\bob"));
    const auto heard = panel.Drain(1);
    // The client window connected after the second helper, so a notice for it would show up here
    // as a second entry.
    ASSERT_EQ(Commands(heard), std::vector<std::string>{"HELPER_CONNECT"});  // the second helper only
    EXPECT_EQ(heard[0].Fields()[1], "4");
    // Children 3, 4 and 5 are all kept: a client window counts as a child although the panel is
    // not told of it.
    EXPECT_EQ(Handler()->ChildrenCount(), 3);
    ASSERT_TRUE(Handler()->ChildByID(5));
    EXPECT_EQ(Handler()->ChildByID(5)->ChildType, ServerConnClientChild::TypeUI);
    EXPECT_FALSE(Handler()->ChildByID(6));
}

TEST_F(LiveState, RefusesInvalidConnectsAndTakesMillisecondsBeyond32Bits) {
    // One fault in each entry: negative, non-numeric and empty milliseconds, an unknown type, a
    // negative and a non-numeric child ID, and an empty user.
    const std::vector<std::vector<std::string>> invalid = {
        Helper("6", "-1", "WG\\carol"),   Helper("6", "abc", "WG\\carol"), Helper("6", "", "WG\\carol"),
        Helper("6", "10", "WG\\carol", "", "ROBOT"), Helper("-2", "10", "WG\\carol"),
        Helper("x", "10", "WG\\carol"),   Helper("6", "10", ""),
    };
    for (const auto& fields : invalid) Tell("", "CONNECT", fields);
    // One log line for each refused CONNECT. No child and no user row may remain, so the check
    // must come before anything is written.
    EXPECT_EQ(LogCount(prefix + "Invalid parameters for CONNECT"), invalid.size());
    EXPECT_EQ(Handler()->ChildrenCount(), 0);
    EXPECT_TRUE(Rows("SELECT UserID FROM Users").empty());
    // Too few fields is a different refusal with its own text, so it does not add to the count
    // above.
    Tell("", "CONNECT", {"HELPER", "6", "10"});
    EXPECT_TRUE(LogHas(prefix + "Invalid CONNECT"));

    // Logged on for about 34.7 days: more than 2^31 ms.
    Tell("", "CONNECT", Helper("7", "3000000000", "WG\\carol"));
    auto hello = panel.ReceiveCommand("HELPER_CONNECT");
    ASSERT_TRUE(hello);
    EXPECT_GE(std::stoll(hello->Fields()[2]), 3000000000LL);
    EXPECT_EQ(panel.Drain().size(), 0u);
}

TEST_F(LiveState, AHelperWhoseRowCannotBeWrittenIsStillAnnouncedAndItsEndToo) {
    // Without the table the user's row can be neither found nor made, so the helper has no user ID
    // to go by.
    Globals::ExecuteSQL("DROP TABLE Users");
    Tell("", "CONNECT", Helper("3", "0", "WG\\alice"));
    auto hello = panel.ReceiveCommand("HELPER_CONNECT");
    ASSERT_TRUE(hello);
    // An unknown user is announced as 0, while the activity log below stores NULL.
    EXPECT_EQ(hello->Fields()[3], "0");
    EXPECT_TRUE(LogHas("ServerConnClientChild.UpdateUserRecord"));
    // The helper was kept as a child in spite of the failed write; otherwise this DISCONNECT would
    // find nothing to end.
    Tell("", "DISCONNECT", {"HELPER", "3"});
    auto bye = panel.ReceiveCommand("HELPER_DISCONNECT");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Fields(), (std::vector<std::string>{wsID, "3"}));
    EXPECT_EQ(Rows("SELECT LogText, UserID FROM ActivityLog WHERE LogEntryTypeID = 3 ORDER BY LogEntryID"),
              (std::vector<std::string>{"User connected|NULL", "User disconnected|NULL"}));
}

// A CONNECT's writes stand or fall together: when its frontend list cannot
// be read (the table is gone), the user's row and time stamps and the
// workstation's last user are as they were before it; the failure is
// reported, and the helper is still announced.
TEST_F(LiveState, AConnectThatFailsMidwayLeavesNoneOfItsWrites) {
    Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername, FullName, LastTimeSeen) VALUES (?, ?, ?)",
                        {std::string("WG\\known"), std::string("Stored Name"), std::string("2001-02-03 04:05:06")});
    const std::string known = UserID("WG\\known");
    // The snapshot is taken before the table is dropped and covers the whole Users table, so a
    // leftover row for the newcomer would show as a difference too.
    const auto before = Rows("SELECT UserID, FullName, LastWorkstationID, LastTimeSeen FROM Users ORDER BY UserID");
    Globals::ExecuteSQL("DROP TABLE Frontends");
    struct Case {
        const char* childID;
        const char* user;
        std::string announcedUserID;  // a row the CONNECT would have made is not there
    };
    // The two cases undo different writes: an update of an existing row, whose ID stays valid and
    // is announced, and an insert, whose ID vanishes with the row and is therefore announced as 0.
    for (const Case& c : {Case{"3", "WG\\known", known}, Case{"4", "WG\\newcomer", "0"}}) {
        Tell("", "CONNECT", Helper(c.childID, "0", c.user, "New Name"));
        auto hello = panel.ReceiveCommand("HELPER_CONNECT");
        ASSERT_TRUE(hello) << c.user;
        EXPECT_EQ(hello->Fields()[3], c.announcedUserID) << c.user;
        EXPECT_EQ(Rows("SELECT UserID, FullName, LastWorkstationID, LastTimeSeen FROM Users ORDER BY UserID"), before)
            << c.user;
        // No CONNECT has succeeded in this test, so the workstation's last user must still be NULL
        // after either case.
        EXPECT_EQ(Rows("SELECT LastUserID FROM Workstations"), std::vector<std::string>{"NULL"}) << c.user;
    }
    EXPECT_TRUE(LogHas("ServerConnClientChild.OnConnect"));
    // The database writes are undone, but the children in memory stay.
    EXPECT_EQ(Handler()->ChildrenCount(), 2);
}

TEST_F(LiveState, AReusedChildIdEndsTheEarlierChildFirst) {
    Tell("", "CONNECT", Helper("3", "0", "WG\\alice"));
    Tell("", "CONNECT", Helper("3", "0", "WG\\bob"));
    const auto heard = panel.Drain(3);
    // The panel has to hear the end of Alice's helper before Bob's start. In the other order the
    // disconnect, which names just the workstation and child ID 3, would look like the end of
    // Bob's.
    ASSERT_EQ(Commands(heard), (std::vector<std::string>{"HELPER_CONNECT", "HELPER_DISCONNECT", "HELPER_CONNECT"}));
    EXPECT_EQ(heard[1].Fields(), (std::vector<std::string>{wsID, "3"}));
    EXPECT_EQ(heard[2].Fields()[4], "WG\\bob");
    // The log entry for the end belongs to Alice, so the earlier child must still know its own
    // user when it is replaced.
    EXPECT_EQ(Rows("SELECT LogText, UserID FROM ActivityLog WHERE LogEntryTypeID = 3 ORDER BY LogEntryID"),
              (std::vector<std::string>{"User connected|" + UserID("WG\\alice"),
                                        "User disconnected|" + UserID("WG\\alice"),
                                        "User connected|" + UserID("WG\\bob")}));
    const std::string log = Log();
    EXPECT_LT(log.find(prefix + "Helper disconnected for user WG\\alice"),
              log.find(prefix + "Helper connected for user WG\\bob"));
    EXPECT_EQ(Handler()->ChildrenCount(), 1);

    // An unknown child ID is logged, and neither the panel nor the existing child 3 is affected.
    Tell("", "DISCONNECT", {"HELPER", "99"});
    EXPECT_TRUE(LogHas(prefix + "Child ID not found in DISCONNECT"));
    EXPECT_EQ(panel.Drain().size(), 0u);
    Tell("", "DISCONNECT", {"UI", "3"});  // the type is not read
    auto bye = panel.ReceiveCommand("HELPER_DISCONNECT");
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Fields(), (std::vector<std::string>{wsID, "3"}));
    EXPECT_EQ(Handler()->ChildrenCount(), 0);
}

TEST_F(LiveState, RunningInstancesAreAnnouncedAndLoggedAsTheHelperReportsThem) {
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
    const std::string F = Rows("SELECT FrontendID FROM Frontends")[0];
    Globals::ExecuteSQL("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber) VALUES (?, '1.2')",
                        {std::stoll(F)});
    const std::string V = Rows("SELECT FrontendVersionID FROM FrontendVersions")[0];
    Tell("", "CONNECT", Helper("3", "0", "WG\\alice"));
    const std::string alice = UserID("WG\\alice");
    panel.Drain();
    // Reads the entries afresh on each call, in the order they were written, so that later steps
    // can compare counts and look at the newest ones.
    auto entries = [] {
        return Rows("SELECT LogText, FrontendID, WorkstationID, UserID FROM ActivityLog WHERE LogEntryTypeID = 4 "
                    "ORDER BY LogEntryID");
    };

    // Sent in the order helper, frontend, handle, running time, Access version, path, version ID.
    // The panel gets a different order: the workstation comes first, and the version ID moves up
    // next to the frontend.
    Tell("", "FRONTEND_START", {"3", F, "101", "2500", "11", "/x/sales.mdb", V});
    auto start = panel.ReceiveCommand("FRONTEND_START");
    ASSERT_TRUE(start);
    auto fields = start->Fields();
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(fields.begin(), fields.begin() + 5),
              (std::vector<std::string>{wsID, "3", F, V, "101"}));
    // Only a lower limit, since the service may add the time that has passed since the report.
    EXPECT_GE(std::stoll(fields[5]), 2500);
    EXPECT_EQ(fields[6], "11");
    EXPECT_EQ(fields[7], "/x/sales.mdb");
    EXPECT_EQ(entries(), std::vector<std::string>{"Frontend started: Sales 1.2|" + F + "|" + workstationID + "|" + alice});

    // A running time that is no number is sent as 0.
    Tell("", "FRONTEND_START", {"3", F, "102", "soon", "11", "b.mdb", V});
    start = panel.ReceiveCommand("FRONTEND_START");
    ASSERT_TRUE(start);
    EXPECT_EQ(start->Fields()[5], "0");

    // A reused handle: the earlier instance ends first.
    Tell("", "FRONTEND_START", {"3", F, "101", "0", "11", "again.mdb", V});
    auto heard = panel.Drain(2);
    // Handle 101 is still in use from the first start. The end carries the IDs of the earlier
    // instance, so the panel can drop that one before it adds the new one under the same handle.
    ASSERT_EQ(Commands(heard), (std::vector<std::string>{"FRONTEND_END", "FRONTEND_START"}));
    EXPECT_EQ(heard[0].Fields(), (std::vector<std::string>{wsID, "3", F, V, "101"}));
    EXPECT_EQ(heard[1].Fields()[7], "again.mdb");

    // Neither frontend nor version known: announced, not logged.
    const size_t logged = entries().size();
    // With both IDs 0 there is no name to write into an entry, but the panel still has to show the
    // instance; its end follows the same rule.
    Tell("", "FRONTEND_START", {"3", "0", "103", "0", "11", "c.mdb", "0"});
    EXPECT_EQ(Commands(panel.Drain(1)), std::vector<std::string>{"FRONTEND_START"});
    EXPECT_EQ(entries().size(), logged);
    Tell("", "FRONTEND_END", {"3", "0", "103"});
    EXPECT_EQ(Commands(panel.Drain(1)), std::vector<std::string>{"FRONTEND_END"});
    EXPECT_EQ(entries().size(), logged);

    // Only the version known: the frontend comes from it, with both entries.
    Tell("", "FRONTEND_START", {"3", "0", "104", "0", "11", "d.mdb", V});
    EXPECT_TRUE(LogHas("Warning: Frontend Version ID without Frontend ID, working around"));
    start = panel.ReceiveCommand("FRONTEND_START");
    ASSERT_TRUE(start);
    // The message said frontend 0; the panel gets the frontend that the version belongs to.
    EXPECT_EQ(start->Fields()[2], F);
    Tell("", "FRONTEND_END", {"3", "0", "104"});
    auto end = panel.ReceiveCommand("FRONTEND_END");
    ASSERT_TRUE(end);
    // The end was reported with frontend 0 as well, yet the notice carries F and V: the instance
    // is found by its handle, and the IDs come from what was kept at its start.
    EXPECT_EQ(end->Fields(), (std::vector<std::string>{wsID, "3", F, V, "104"}));
    const auto all = entries();
    ASSERT_EQ(all.size(), logged + 2);
    EXPECT_EQ(all[logged], "Frontend started: Sales 1.2|" + F + "|" + workstationID + "|" + alice);
    EXPECT_EQ(all[logged + 1], "Frontend stopped: Sales 1.2|" + F + "|" + workstationID + "|" + alice);

    // Unknown helper or handle: logged, nothing announced, nothing kept.
    auto helper = Handler()->ChildByID(3);
    ASSERT_TRUE(helper);
    // Two instances are left: 102 and the second 101. Handles 103 and 104 have ended, and the
    // first 101 was replaced.
    const int32_t running = helper->vecOpenFrontends.Count();
    EXPECT_EQ(running, 2);
    // Three mismatches: a start and an end for helper 9, which is not connected, and an end for
    // handle 999, which helper 3 does not have.
    Tell("", "FRONTEND_START", {"9", F, "105", "0", "11", "e.mdb", V});
    Tell("", "FRONTEND_END", {"9", F, "101"});
    Tell("", "FRONTEND_END", {"3", F, "999"});
    EXPECT_TRUE(LogHas(prefix + "Consistency Error: Child not found for FRONTEND_START"));
    EXPECT_TRUE(LogHas(prefix + "Consistency Error: Child not found for FRONTEND_END"));
    EXPECT_TRUE(LogHas(prefix + "Consistency Error: Open frontend not found for FRONTEND_END"));
    EXPECT_EQ(panel.Drain().size(), 0u);
    EXPECT_EQ(helper->vecOpenFrontends.Count(), running);
    EXPECT_EQ(entries().size(), logged + 2);
}

TEST_F(LiveState, HistoryListsEveryVersionInTheRequestsContextAndAlwaysEnds) {
    // The service runs in this process and shares its time zone, so setting TZ here changes how
    // the service converts dates. The old value is copied into a string because the pointer from
    // getenv may not survive the setenv below.
    const char* savedZone = std::getenv("TZ");
    const std::string zone = savedZone ? savedZone : "";
    ::setenv("TZ", "CET-1", 1);  // one hour east of UTC, no daylight saving
    ::tzset();
    Globals::ExecuteSQL("INSERT INTO Frontends (FrontendName) VALUES ('Sales')");
    const std::string F = Rows("SELECT FrontendID FROM Frontends")[0];
    const std::string insert =
        "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionDescription, VersionNotes, "
        "CommitDate, Released, RequiredUpdate, Revoked) VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
    const Jet::Value null = Jet::Null{};
    // Stored as local time: 14:30 in a zone one hour east of UTC has to go out as 13:30.
    Globals::ExecuteSQL(insert, {std::stoll(F), std::string("1.0"), null, null, Jet::Date{"2024-03-10 14:30:00"},
                                 true, false, false});
    // The second version has no commit date and has all three flags set, the first has no
    // description or notes, so between them the rows cover empty and filled fields.
    Globals::ExecuteSQL(insert, {std::stoll(F), std::string("1.1"), std::string("Fixes"), std::string("Notes"), null,
                                 true, true, true});
    const auto versions = Rows("SELECT FrontendVersionID FROM FrontendVersions ORDER BY FrontendVersionID");

    ASSERT_TRUE(ws.Send("3#x", "FRONTEND_VERSION_HISTORY", {F}));
    std::vector<Message> answer;
    // Collects everything up to the end marker; if the marker does not come, the loop stops once
    // Receive gives nothing.
    while (auto m = ws.Receive()) {
        answer.push_back(*m);
        if (m->cmd == "FRONTEND_VERSION_HISTORY_END") break;
    }
    ::setenv("TZ", zone.c_str(), 1);
    // An unset TZ is not the same as an empty one, so it is removed again if it was not there
    // before. This happens ahead of the checks on the answer, because a failing ASSERT would leave
    // the test with the changed zone.
    if (!savedZone) ::unsetenv("TZ");
    ::tzset();
    ASSERT_EQ(Commands(answer), (std::vector<std::string>{"FRONTEND_VERSION_HISTORY_BEGIN",
                                                          "FRONTEND_VERSION_HISTORY_ENTRY",
                                                          "FRONTEND_VERSION_HISTORY_ENTRY",
                                                          "FRONTEND_VERSION_HISTORY_END"}));
    // The requester's context has to be on the begin and end markers too, or the answer could not
    // be passed on as a whole.
    for (const auto& m : answer) EXPECT_EQ(m.context, "3#x");
    EXPECT_EQ(answer[0].Fields(), std::vector<std::string>{F});
    // After the two IDs come version number, description, notes, commit date in UTC, and then the
    // flags released, required and revoked. Missing texts are sent as empty fields, so the
    // positions stay fixed.
    EXPECT_EQ(answer[1].Fields(), (std::vector<std::string>{F, versions[0], "1.0", "", "", "#2024-03-10 13:30:00#",
                                                            "1", "0", "0"}));
    // Nineteen characters of date and time plus the two "#" signs.
    EXPECT_EQ(answer[1].Fields()[5].size(), 21u);
    // No commit date: an empty field, and the answer goes on to its end.
    EXPECT_EQ(answer[2].Fields(), (std::vector<std::string>{F, versions[1], "1.1", "Fixes", "Notes", "", "1", "1", "1"}));
    EXPECT_EQ(answer[3].Fields(), std::vector<std::string>{F});

    // A date that cannot be read ends the entries, is reported, and the end still comes.
    Globals::ExecuteSQL("UPDATE FrontendVersions SET CommitDate = 'garbage' WHERE FrontendVersionID = " + versions[0]);
    ASSERT_TRUE(ws.Send("", "FRONTEND_VERSION_HISTORY", {F}));
    std::vector<Message> broken;
    while (auto m = ws.Receive()) {
        broken.push_back(*m);
        if (m->cmd == "FRONTEND_VERSION_HISTORY_END") break;
    }
    // The unreadable date is in the first version, and the second one is not sent either: reading
    // stops at the failure instead of skipping the row.
    EXPECT_EQ(Commands(broken),
              (std::vector<std::string>{"FRONTEND_VERSION_HISTORY_BEGIN", "FRONTEND_VERSION_HISTORY_END"}));
    EXPECT_TRUE(LogHas("ServerConnClient.SendFrontendVersionHistory"));

    // An ID without versions gives an empty list, not an error. The end marker names the ID as the
    // service read it, so "abc" comes back as 0.
    for (const std::string& id : {std::string("999"), std::string("abc")}) {
        ASSERT_TRUE(ws.Send("", "FRONTEND_VERSION_HISTORY", {id}));
        auto begin = ws.Receive();
        auto end = ws.Receive();
        ASSERT_TRUE(begin && end) << id;
        EXPECT_EQ(begin->cmd, "FRONTEND_VERSION_HISTORY_BEGIN");
        EXPECT_EQ(end->cmd, "FRONTEND_VERSION_HISTORY_END");
        EXPECT_EQ(end->params, id == "abc" ? "0" : id);
    }
}

TEST_F(LiveState, APassedThroughContextCarriesNothingButTheHistoryRequest) {
    // Messages that would be valid without the context: on their own they would add a child, start
    // an instance, begin a report, request a start or get a PONG.
    const std::vector<std::pair<std::string, std::vector<std::string>>> forged = {
        {"CONNECT", Helper("3", "0", "WG\\mallory")},
        {"FRONTEND_START", {"3", "0", "101", "0", "11", "x.mdb", "0"}},
        {"CURRENT_FRONTENDS_BEGIN", {}},
        {"START_FRONTEND", {"3", "1", "Title", "4"}},
        {"PING", {"1"}},
    };
    for (const auto& [cmd, params] : forged) {
        // Tell's own PING carries the context "sync" and is answered, while the forged ones with
        // "3#ctx" are refused as unknown. The refusal therefore depends on the form of the context
        // and not on its mere presence.
        Tell("3#ctx", cmd, params);
        EXPECT_TRUE(LogHas(prefix + "Unknown workstation message: " + cmd)) << cmd;
    }
    // The refusal must come before the command takes effect, so no child, user row or notice may
    // exist.
    EXPECT_EQ(Handler()->ChildrenCount(), 0);
    EXPECT_TRUE(Rows("SELECT UserID FROM Users").empty());
    EXPECT_EQ(panel.Drain().size(), 0u);
    // Only the PONGs of the synchronising PINGs came back.
    EXPECT_EQ(ws.Drain().size(), 0u);
}

// ---------------------------------------------------------------- closing a workstation

enum class ClosePath { PeerCloses, KillConnection, IdlePoll, ServiceStops };

// Runs the same expectations once for each way a workstation can end, on top of the LiveState
// connections.
class WorkstationClosing : public LiveState, public ::testing::WithParamInterface<ClosePath> {};

// The order goes from the inside out: a panel that heard of the workstation's end first would
// still hold a helper and instances that belong to nothing.
TEST_P(WorkstationClosing, EndsInstancesThenHelperThenWorkstation) {
    // A second workstation that must outlive the first on the paths where the service goes on. It
    // needs its own uuid so that it counts as a different machine.
    PumpedPeer bystander;
    ASSERT_TRUE(bystander.Connect(m_port));
    WorkstationInfo other;
    other.uuid = "{11111111-2222-3333-4444-555555555555}";
    other.computer = "BYSTANDER";
    ASSERT_TRUE(bystander.Login(other));
    Tell("", "CONNECT", Helper("3", "0", "WG\\alice"));
    // Two instances under one helper, so that their order at the end can be checked as well; with
    // both IDs 0 they need no frontend in the repository.
    Tell("", "FRONTEND_START", {"3", "0", "101", "0", "11", "a.mdb", "0"});
    Tell("", "FRONTEND_START", {"3", "0", "102", "0", "11", "b.mdb", "0"});
    // Clears the notices of the set-up, so that what is heard later comes from the closing.
    panel.Drain();

    switch (GetParam()) {
        case ClosePath::PeerCloses:
            ws.peer.Close();
            break;
        case ClosePath::KillConnection:
            m_form->KillConnection(static_cast<int32_t>(std::stoi(wsID)), "", "Because", false);
            break;
        case ClosePath::IdlePoll:
            // Past the idle limit for everyone; the bystander speaks again.
            Util::SetTickTestOffset(static_cast<uint32_t>(Util::ScaledInterval(frmServerService::IdleLimit) + 5000));
            // The clock has jumped for both workstations. This PING gives the bystander a fresh
            // sign of life, and its PONG must arrive before the poll runs, or the bystander would
            // be closed for idleness too.
            ASSERT_TRUE(bystander.Send("", "PING", {"1"}));
            ASSERT_TRUE(bystander.ReceiveCommand("PONG"));
            // The poll is called directly, so the test need not wait for the timer.
            m_form->tmrPoll_Timer();
            break;
        case ClosePath::ServiceStops:
            m_form->Unload();
            break;
    }
    std::vector<Message> heard;
    // Reads up to the workstation's own end, the last notice expected; if it is missing, the loop
    // stops after five seconds without a message and the comparison below fails.
    while (auto m = panel.Receive(5s)) {
        heard.push_back(*m);
        if (m->cmd == "WORKSTATION_DISCONNECT") break;
    }
    // The clock offset belongs to the whole process, so it is taken back before the assertions,
    // which could leave the test early and pass the shifted time on to later tests.
    Util::SetTickTestOffset(0);
    Util::ResetTickCountEx();
    ASSERT_EQ(Commands(heard), (std::vector<std::string>{"FRONTEND_END", "FRONTEND_END", "HELPER_DISCONNECT",
                                                         "WORKSTATION_DISCONNECT"}));
    // The instances end in the order they were started, 101 before 102.
    EXPECT_EQ(heard[0].Fields(), (std::vector<std::string>{wsID, "3", "0", "0", "101"}));
    EXPECT_EQ(heard[1].Fields(), (std::vector<std::string>{wsID, "3", "0", "0", "102"}));
    EXPECT_EQ(heard[2].Fields(), (std::vector<std::string>{wsID, "3"}));
    EXPECT_EQ(heard[3].Fields()[0], wsID);
    EXPECT_EQ(heard[3].Fields()[1], workstationID);
    const std::string log = Log();
    const size_t helperGone = log.find(prefix + "Helper disconnected for user WG\\alice");
    ASSERT_NE(helperGone, std::string::npos);
    // The search begins at the helper's line, so it succeeds only if the workstation's line comes
    // after it.
    EXPECT_NE(log.find(prefix + "Workstation disconnected: WS-LIVE", helperGone), std::string::npos);
    if (GetParam() == ClosePath::ServiceStops) {
        // The service is gone on this path, so nothing could answer a PING; the test waits for the
        // instance to disappear instead.
        EXPECT_TRUE(PumpUntil([] { return frmServerService::Instance() == nullptr; }));
    } else {
        // On the other paths a PONG with the same text shows that closing one workstation left the
        // service and its other connection working.
        ASSERT_TRUE(bystander.Send("", "PING", {"still"}));
        auto pong = bystander.ReceiveCommand("PONG");
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->params, "still");
    }
}

// Gives each run a readable name in place of a number. The names are looked up by enum value, so
// the array must keep the order of ClosePath and grow along with it.
std::string ClosePathName(const ::testing::TestParamInfo<ClosePath>& info) {
    static const char* const names[] = {"PeerCloses", "KillConnection", "IdlePoll", "ServiceStops"};
    return names[static_cast<int>(info.param)];
}

// A new ClosePath value is not tested until it is listed here; it also needs a case in the switch
// and a name in the array above.
INSTANTIATE_TEST_SUITE_P(EveryPath, WorkstationClosing,
                         ::testing::Values(ClosePath::PeerCloses, ClosePath::KillConnection, ClosePath::IdlePoll,
                                           ClosePath::ServiceStops),
                         ClosePathName);
