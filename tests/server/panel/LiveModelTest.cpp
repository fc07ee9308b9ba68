// The live model of the control panel, fed by a scripted service end through
// the service link: each message at its fewest parameters and one short, the
// inconsistencies the link logs, ages, replacement and removal in the middle
// of the map, the lookups and counts, and instances whose parents are gone.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "ServiceLinkFixture.h"
#include "UtilTime.h"

namespace {
using Params = std::vector<std::string>;

// Drives the link's model with messages and checks what it then holds, logs and refreshes. Small
// builders turn numbers into the text parameters of a message, Tell delivers them, and the
// fixture's look-ups read the objects back from the link's own model. Refreshes come later than
// the messages that cause them, so a test calls SettleRefreshes before it reads m_host.order.
// Tests that need a known start call Prepare, which empties the model, builds one workstation,
// user and instance, and forgets the refreshes this caused.
Params Workstation(int clientID, int workstationID, const std::string& computer = "PC") {
    return {std::to_string(clientID), std::to_string(workstationID), "{6F9619FF-8B86-D011-B42D-00C04FC964FF}",
            computer, "DOM", "fixed:10.0.0.1"};
}
// The message carries the age before the user ID, the other way round than the arguments here. The
// full name is "Alice" whatever the username, so a case with "DOM\\bob" still expects "Alice".
Params Helper(int clientID, int childID, int userID, const std::string& age = "0",
              const std::string& username = "DOM\\alice") {
    return {std::to_string(clientID), std::to_string(childID), age, std::to_string(userID), username, "Alice"};
}
// Version 51 and Access version "11" are fixed, and the cases check for these values. The window
// handle comes fifth and the file last, so WithoutLast drops the file.
Params Start(int clientID, int childID, int frontendID, int hWnd, const std::string& age = "0",
             const std::string& file = "/f/sales.mdb") {
    return {std::to_string(clientID), std::to_string(childID), std::to_string(frontendID), "51",
            std::to_string(hWnd), age, "11", file};
}
// Frontend 5 and version 51 are fixed to match what Prepare starts; the cases vary only the
// client, the child and the window.
Params End(int clientID, int childID, int hWnd) {
    return {std::to_string(clientID), std::to_string(childID), "5", "51", std::to_string(hWnd)};
}
// Takes its own copy, so the case keeps the full list for the second send. The list must not be
// empty, as pop_back would then be undefined; the shortest one used, {"7", "2"}, becomes {"7"}.
Params WithoutLast(Params p) {
    p.pop_back();
    return p;
}

// Gives null when the entry is an object of another type. The index is a position in the list, not
// an ID or a window handle.
std::shared_ptr<ServerMain_ActiveFE> InstanceAt(const VariantVector& list, int32_t index) {
    return std::dynamic_pointer_cast<ServerMain_ActiveFE>(list.Item(index).ToObject());
}

class LiveModelTest : public ServiceLinkFixture {
protected:
    void SetUp() override {
        // The base goes first and the log-in follows, so a test body starts with a connected link
        // and an empty model.
        ServiceLinkFixture::SetUp();
        LogIn();
    }

public:
    // For the cases' own functions.
    using ServiceLinkFixture::Tell;
    // Public because the functions in the case tables get a LiveModelTest&, while TEST_F puts the
    // test body in a class derived from it. C++ does not let a derived class reach protected
    // members through a reference to its base.
    const LiveConnectionModel& Model() const { return m_link->Model(); }
    // Finds the user by child ID, which is the key within one workstation and not the user ID.
    // Null when the client or the child is unknown, so a case can use the result as a plain yes or
    // no.
    std::shared_ptr<ServerMain_ConnUser> User(int clientID, int childID) const {
        const auto workstation = Model().Workstation(clientID);
        return workstation ? std::dynamic_pointer_cast<ServerMain_ConnUser>(workstation->vecClients.Item(childID))
                           : nullptr;
    }
    // Goes through User, so an unknown client or child gives null here as well. The key within the
    // user is the window handle: Instance(7, 2, 300) is client 7, child 2, window 300.
    std::shared_ptr<ServerMain_ActiveFE> Instance(int clientID, int childID, int hWnd) const {
        const auto user = User(clientID, childID);
        return user ? std::dynamic_pointer_cast<ServerMain_ActiveFE>(user->vecActiveFrontends.Item(hWnd)) : nullptr;
    }

protected:
    // Workstation 7 with user 2 running instance 300 of frontend 5, and nothing else.
    void Prepare() {
        // Walks down from the last index, because each disconnect takes an entry out of the map
        // that the loop reads its keys from. Removing the last one leaves the lower indexes as
        // they were; walking up could skip entries or run past the end.
        for (int32_t i = Model().Workstations().Count() - 1; i >= 0; --i)
            Tell("WORKSTATION_DISCONNECT", {Model().Workstations().Keys(i), "", ""});
        // From the outside in: a helper of an unknown client and an instance of an unknown helper
        // are both refused as consistency errors.
        Tell("WORKSTATION_CONNECT", Workstation(7, 70));
        Tell("HELPER_CONNECT", Helper(7, 2, 20));
        Tell("FRONTEND_START", Start(7, 2, 5, 300));
        // Settle first, then forget. In the other order the refreshes still pending from these
        // messages would turn up later in the case's own list.
        SettleRefreshes();
        m_host.Forget();
    }
};

// Sends each command twice to the same prepared model: one parameter short, which must only leave
// a log line, and then complete, which must take effect and refresh the named lists.
TEST_F(LiveModelTest, EachCommandAtItsFewestParametersAndOneShort) {
    // The function in applied tells whether the message's effect is in the model. It must give
    // false after the short message and true after the full one, so it may not describe something
    // that Prepare already set up.
    struct Case {
        const char* command;
        Params atMinimum;
        std::function<bool(LiveModelTest&)> applied;
        std::vector<std::string> refreshed;
    };
    // Commands that remove or change use what Prepare made (client 7, child 2, window 300); those
    // that add use free IDs (client 8, child 3, window 301). With a taken ID the full message
    // would be refused as a duplicate or count as a replacement.
    const std::vector<Case> cases = {
        {"WORKSTATION_CONNECT", Workstation(8, 80, "PC8"),
         [](LiveModelTest& t) {
             // The size of 38 is the 32 hex digits, 4 dashes and 2 braces of the ID that the
             // builder sends.
             const auto ws = t.Model().Workstation(8);
             return ws && ws->WorkstationID == 80 && ws->ComputerName == "PC8" && ws->DomainName == "DOM" &&
                    ws->DiscoverMethod == "fixed:10.0.0.1" && ws->UUID.size() == 38 && ws->vecClients.Count() == 0;
         },
         {"workstations"}},
        {"WORKSTATION_DISCONNECT", {"7", "", ""}, [](LiveModelTest& t) { return !t.Model().Workstation(7); },
         {"workstations"}},
        {"WORKSTATION_TRANSFER", {"7", "70", "Version 2.0.0: sending app.mdb as a patch from version 1.0.0 (9 bytes for 80)"},
         [](LiveModelTest& t) {
             const auto ws = t.Model().Workstation(7);
             return ws && ws->Transfer == "Version 2.0.0: sending app.mdb as a patch from version 1.0.0 (9 bytes for 80)";
         },
         {"workstations"}},
        {"HELPER_CONNECT", Helper(7, 3, 33, "0", "DOM\\bob"),
         [](LiveModelTest& t) {
             const auto user = t.User(7, 3);
             return user && user->UserID == 33 && user->Username == "DOM\\bob" && user->FullName == "Alice" &&
                    user->Parent() == t.Model().Workstation(7);
         },
         {"users"}},
        {"HELPER_DISCONNECT", {"7", "2"}, [](LiveModelTest& t) { return !t.User(7, 2); }, {"users"}},
        {"FRONTEND_START", Start(7, 2, 6, 301, "0", "/f/b.mdb"),
         [](LiveModelTest& t) {
             const auto fe = t.Instance(7, 2, 301);
             return fe && fe->FrontendID == 6 && fe->FrontendVersionID == 51 && fe->AccessVersion == "11" &&
                    fe->FrontendFilename == "/f/b.mdb" && fe->Parent() == t.User(7, 2);
         },
         {"frontends", "users"}},
        {"FRONTEND_END", End(7, 2, 300), [](LiveModelTest& t) { return !t.Instance(7, 2, 300); },
         {"frontends", "users"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Prepared anew for each case, since the case before may have removed what this one needs:
        // after the disconnect of client 7 the transfer case would find no workstation.
        Prepare();
        Tell(c.command, WithoutLast(c.atMinimum));
        // The bracket before and the carriage return after pin the text on both sides, so a longer
        // message does not match. A count of exactly one works over the whole log because each
        // command stands once in the table.
        EXPECT_EQ(LoggedCount(std::string("] Invalid ") + c.command + "\r"), 1u) << LogText();
        EXPECT_FALSE(c.applied(*this));
        // Settled before the check, as a refresh still waiting would otherwise go unseen here and
        // be counted for the full message below.
        SettleRefreshes();
        EXPECT_TRUE(m_host.order.empty());

        Tell(c.command, c.atMinimum);
        EXPECT_TRUE(c.applied(*this));
        SettleRefreshes();
        // Compares the whole list, so an extra, a repeated or a reordered refresh fails too: a
        // started frontend refreshes "frontends" and then "users", once each.
        EXPECT_EQ(m_host.order, c.refreshed);
    }
    // Stands apart from the table because its log text is worded differently and it changes no
    // workstation, user or instance. The refused message must also leave the link connected.
    Tell("LOGIN_OK", {});
    EXPECT_TRUE(Logged("Invalid parameters for LOGIN_OK"));
    EXPECT_TRUE(m_link->ServerConnected());
}

// These messages have enough parameters but do not fit the model: client 99, helper 9 and window
// 999 do not exist, helper 2 and window 300 are taken, and one transfer text is over the 4096 byte
// limit.
TEST_F(LiveModelTest, InconsistentMessagesAreLoggedAndChangeNothing) {
    const struct {
        const char* command;
        Params params;
        const char* logged;
    } cases[] = {
        {"WORKSTATION_DISCONNECT", {"99", "", ""}, "Consistency Error: Client ID 99 not connected"},
        {"WORKSTATION_TRANSFER", {"99", "", "Version 1.0.0 sent: whole"}, "Consistency Error: Client ID 99 not connected"},
        {"WORKSTATION_TRANSFER", {"7", "70", std::string(5000, 'x')},
         "Consistency Error: Transfer of client ID 7 refused: a text of 5000 bytes where at most 4096 are expected"},
        {"HELPER_CONNECT", Helper(99, 2, 20), "Consistency Error: Client ID 99 not connected"},
        {"HELPER_CONNECT", Helper(7, 2, 21, "0", "DOM\\other"), "Consistency Error: Helper ID 2 already connected"},
        {"HELPER_DISCONNECT", {"99", "2"}, "Consistency Error: Client ID 99 not connected"},
        {"HELPER_DISCONNECT", {"7", "9"}, "Consistency Error: Helper ID 9 not connected"},
        {"FRONTEND_START", Start(99, 2, 5, 301), "Consistency Error: Client ID 99 not connected"},
        {"FRONTEND_START", Start(7, 9, 5, 301), "Consistency Error: Helper ID 9 not connected"},
        {"FRONTEND_START", Start(7, 2, 6, 300, "0", "/f/other.mdb"),
         "Consistency Error: Frontend hWnd 300 already connected"},
        {"FRONTEND_END", End(99, 2, 300), "Consistency Error: Client ID 99 not connected"},
        {"FRONTEND_END", End(7, 9, 300), "Consistency Error: Helper ID 9 not connected"},
        {"FRONTEND_END", End(7, 2, 999), "Consistency Error: Frontend hWnd 999 not connected"},
    };
    // Prepared once for all cases, as none may change the model; a change made by one would also
    // show in the checks of the next.
    Prepare();
    // Held to compare by identity later. An object rebuilt with equal contents would pass a check
    // of its fields but not this one.
    const auto user = User(7, 2);
    const auto instance = Instance(7, 2, 300);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logged);
        // Several cases expect the same text, such as client 99 not connected, so the test looks
        // for one more line than before and not for a fixed number.
        const size_t before = LoggedCount(c.logged);
        Tell(c.command, c.params);
        EXPECT_EQ(LoggedCount(c.logged), before + 1) << LogText();
        EXPECT_EQ(Model().Count().Workstations, 1);
        EXPECT_EQ(User(7, 2), user);
        // The repeated helper comes as "DOM\\other" with user ID 21; the old name shows that the
        // record was not overwritten in place. The file name below does the same for the repeated
        // window 300.
        EXPECT_EQ(user->Username, "DOM\\alice");
        EXPECT_EQ(user->vecActiveFrontends.Count(), 1);
        EXPECT_EQ(Instance(7, 2, 300), instance);
        EXPECT_EQ(instance->FrontendFilename, "/f/sales.mdb");
        // The text that is too long must not be kept in part either: the field stays empty and is
        // not cut to 4096 bytes.
        EXPECT_EQ(Model().Workstation(7)->Transfer, "");
    }
    SettleRefreshes();
    EXPECT_TRUE(m_host.order.empty());
}

TEST_F(LiveModelTest, ASecondConnectOfAClientReplacesItWithItsUsersAndInstances) {
    Prepare();
    // Weak, so that the test does not itself keep the replaced workstation alive; with a shared
    // pointer the check for expiry below could not succeed.
    const std::weak_ptr<ServerMain_ConnWorkstation> first = Model().Workstation(7);
    const auto instance = Instance(7, 2, 300);
    Tell("WORKSTATION_CONNECT", Workstation(7, 71, "PC-NEW"));
    EXPECT_TRUE(Logged("Consistency Error: Client ID 7 already connected, overwriting record"));
    const auto second = Model().Workstation(7);
    ASSERT_TRUE(second);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(second->WorkstationID, 71);
    EXPECT_EQ(second->vecClients.Count(), 0);
    EXPECT_EQ(Model().Workstations().Count(), 1);
    // The test still holds the old instance, but the model finds instances through its
    // workstations, and the new one has no users yet.
    EXPECT_EQ(Model().GetOpenFrontendInstances(5).Count(), 0);
    // The old user went with its workstation, though its instance is still held here.
    EXPECT_FALSE(instance->Parent());
    SettleRefreshes();
    // One refresh of the workstations is expected, although users and instances went as well.
    EXPECT_EQ(m_host.order, std::vector<std::string>{"workstations"});
}

// The start tick is the tick at arrival minus the age, and 0 stands for unknown. The largest age,
// 3000000000, does not fit a signed 32-bit number (at most 2147483647), so it fails if the age is
// narrowed on the way.
TEST_F(LiveModelTest, AnAgeThatIsNoPositiveNumberLeavesTheStartTickUnknown) {
    Tell("WORKSTATION_CONNECT", Workstation(7, 70));
    const struct {
        const char* age;
        int64_t milliseconds;  // 0: unknown
    } cases[] = {{"0", 0}, {"-5", 0}, {"x", 0}, {"", 0}, {"5000", 5000}, {"3000000000", 3000000000LL}};
    int child = 0, hWnd = 100;
    // Child 1 is the fixed owner of the instances started below; the loop's own helpers begin at
    // child 2.
    Tell("HELPER_CONNECT", Helper(7, ++child, 20));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        // The ticks before and after bracket the unknown moment of handling. With 100000 before,
        // 100010 after and an age of 5000, the start tick must lie from 95000 to 95010.
        const int64_t before = Util::GetTickCountEx();
        Tell("HELPER_CONNECT", Helper(7, ++child, 20, c.age));
        Tell("FRONTEND_START", Start(7, 1, 5, ++hWnd, c.age));
        const int64_t after = Util::GetTickCountEx();
        const int64_t userTick = User(7, child)->StartTick;
        const int64_t instanceTick = Instance(7, 1, hWnd)->StartTick;
        for (const int64_t tick : {userTick, instanceTick}) {
            if (c.milliseconds == 0) {
                EXPECT_EQ(tick, 0);
            } else {
                EXPECT_GE(tick, before - c.milliseconds);
                EXPECT_LE(tick, after - c.milliseconds);
            }
        }
    }
}

TEST_F(LiveModelTest, AWorkstationDroppedFromTheMiddleLeavesEveryOtherOneFound) {
    // Three workstations of two users each; each user runs frontend 5 once, the
    // first user of each also frontend 6.
    for (int ws = 1; ws <= 3; ++ws) {
        // All IDs follow from the numbers of the loops. Workstation 2 gets ID 20, users 21 and 22,
        // windows 201 and 202 for frontend 5 and window 250 for frontend 6, so a wrong match shows
        // at once which one was found.
        Tell("WORKSTATION_CONNECT", Workstation(ws, ws * 10));
        for (int child = 1; child <= 2; ++child) {
            Tell("HELPER_CONNECT", Helper(ws, child, ws * 10 + child));
            Tell("FRONTEND_START", Start(ws, child, 5, ws * 100 + child));
            if (child == 1) Tell("FRONTEND_START", Start(ws, child, 6, ws * 100 + 50));
        }
    }
    Tell("WORKSTATION_DISCONNECT", {"2", "", ""});
    EXPECT_FALSE(Model().GetWorkstationByWorkstationID(20));
    for (int ws : {1, 3}) {
        // Looked up by workstation ID but checked by client ID, two different numbers: 30 must
        // lead to client 3.
        const auto found = Model().GetWorkstationByWorkstationID(ws * 10);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->ClientID, ws);
        for (int child = 1; child <= 2; ++child) {
            const auto user = Model().GetUserByUserID(ws * 10 + child);
            ASSERT_TRUE(user);
            EXPECT_EQ(user->Parent(), found);
        }
    }
    EXPECT_FALSE(Model().GetUserByUserID(21));
    EXPECT_FALSE(Model().GetUserByUserID(22));

    const VariantVector five = Model().GetOpenFrontendInstances(5);
    std::vector<std::string> ids;
    for (int32_t i = 0; i < five.Count(); ++i) ids.push_back(InstanceAt(five, i)->UniqueID());
    // Client, child and window joined by underscores, in the order of the workstations and then of
    // their users. The gap left by client 2 must neither end the walk early nor change this order.
    EXPECT_EQ(ids, (std::vector<std::string>{"1_1_101", "1_2_102", "3_1_301", "3_2_302"}));
    EXPECT_EQ(Model().GetOpenFrontendInstances(6).Count(), 2);
    // Two workstations with two users each make 4 users. Four instances of frontend 5 and two of
    // frontend 6 make 6, so a user running both counts twice.
    EXPECT_EQ(m_link->StatusMessage(), "2 workstations, 4 users, 6 open frontends");

    // A newcomer takes the freed place; the walk still finds everyone.
    Tell("WORKSTATION_CONNECT", Workstation(4, 40));
    Tell("HELPER_CONNECT", Helper(4, 1, 41));
    EXPECT_EQ(Model().GetUserByUserID(41)->Parent()->ClientID, 4);
    EXPECT_EQ(Model().GetUserByUserID(31)->Parent()->ClientID, 3);
    EXPECT_EQ(m_link->StatusMessage(), "3 workstations, 5 users, 6 open frontends");
}

TEST_F(LiveModelTest, AUserAtTwoWorkstationsIsFoundAtTheFirst) {
    // Client 3 is told before client 1, so the first means the one that came first; a search in
    // the order of client IDs would find client 1 and fail.
    Tell("WORKSTATION_CONNECT", Workstation(3, 30));
    Tell("WORKSTATION_CONNECT", Workstation(1, 10));
    Tell("HELPER_CONNECT", Helper(3, 1, 77));
    Tell("HELPER_CONNECT", Helper(1, 1, 77));
    EXPECT_EQ(Model().GetUserByUserID(77)->Parent()->ClientID, 3);
}

TEST_F(LiveModelTest, UnexpectedCommandsAreLoggedAndIgnored) {
    Prepare();
    Tell("ERROR", {"Something failed"});
    // Has the same parameters as a disconnect of client 7, so the user still counted below shows
    // that the command's name decides, not the shape of its parameters.
    Tell("BOGUS", {"7", "", ""});
    EXPECT_TRUE(Logged("Unexpected command from server: ERROR"));
    EXPECT_TRUE(Logged("Unexpected command from server: BOGUS"));
    EXPECT_EQ(Model().Count().Users, 1);
    SettleRefreshes();
    EXPECT_TRUE(m_host.order.empty());
}

TEST_F(LiveModelTest, ALoginNamingAnotherDatabaseIsWarnedAbout) {
    Tell("LOGIN_OK", {"/elsewhere/Frontends.mdb"});
    EXPECT_TRUE(Logged("Warning: Reported database path is \"/elsewhere/Frontends.mdb\" yet we are using \"" +
                       GlobalsServer::DatabasePath() + "\""))
        << LogText();
    EXPECT_TRUE(m_link->ServerConnected());
    // Exactly one: the log-in during set-up gave no such warning, and this message gave it once.
    EXPECT_EQ(LoggedCount("Warning: Reported database path"), 1u);
}

// The service's text is shown as its hex dump when it holds characters that
// are not printable, as every other text of a peer is, and never starts a
// line of its own.
TEST_F(LiveModelTest, TheReportedDatabasePathIsLoggedAsAPeersText) {
    // The dump writes two bytes for each byte received, the low one first, so "/" becomes 2F 00.
    // The two bytes of the character beyond ASCII are widened one by one, to C3 00 and A9 00. One
    // unprintable byte turns the whole text into a dump, the printable part included.
    const struct {
        const char* what;
        std::string reported;
        std::string shown;
    } cases[] = {
        {"a terminal's escape", "/a\x1b[2J", "2F 00 61 00 1B 00 5B 00 32 00 4A 00"},
        {"a character beyond ASCII", "/\xc3\xa9", "2F 00 C3 00 A9 00"},
        {"a deleting control", "/b\x7f", "2F 00 62 00 7F 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tell("LOGIN_OK", {c.reported});
        EXPECT_TRUE(Logged("Warning: Reported database path is \"" + c.shown + "\" yet we are using \"" +
                           GlobalsServer::DatabasePath() + "\""))
            << LogText();
    }
    Tell("LOGIN_OK", {"/c\r\n2026-12-14 10:00:00 [Forged QAVServer 1] Frontend deleted"});
    std::istringstream log(LogText());
    // With position 0, rfind can match only at the start of the line, so 0 means that the line
    // begins with the peer's text. The same text further along a line is allowed.
    for (std::string line; std::getline(log, line);) EXPECT_NE(line.rfind("2026-12-14 10:00:00 [Forged", 0), 0u) << line;
}

TEST_F(LiveModelTest, UniqueIdNamesTheInstanceUntilItsParentsAreGone) {
    Tell("WORKSTATION_CONNECT", Workstation(12, 120));
    Tell("HELPER_CONNECT", Helper(12, 3, 30));
    Tell("FRONTEND_START", Start(12, 3, 5, 466));
    const VariantVector instances = Model().GetOpenFrontendInstances(5);
    ASSERT_EQ(instances.Count(), 1);
    // Keeps the instance alive after the model has dropped it; without this there would be nothing
    // left to ask for its ID.
    const auto instance = InstanceAt(instances, 0);
    EXPECT_EQ(instance->UniqueID(), "12_3_466");
    EXPECT_EQ(Model().GetOpenFrontendInstances(6).Count(), 0);

    // The user gone, then the workstation: the held instance names nothing,
    // quietly (no assertion, no error).
    Tell("HELPER_DISCONNECT", {"12", "3"});
    EXPECT_FALSE(instance->Parent());
    EXPECT_EQ(instance->UniqueID(), "");
    Tell("HELPER_CONNECT", Helper(12, 4, 30));
    Tell("FRONTEND_START", Start(12, 4, 5, 467));
    // Index 0 is the new window 467, as the first instance left the model together with its user.
    const auto second = InstanceAt(Model().GetOpenFrontendInstances(5), 0);
    // Holding the user keeps the lower link whole, so only the link from user to workstation
    // breaks. The ID needs both and must be empty here too.
    const auto user = second->Parent();
    Tell("WORKSTATION_DISCONNECT", {"12", "", ""});
    EXPECT_EQ(second->UniqueID(), "");
    EXPECT_EQ(second->Parent(), user);  // still held here
    EXPECT_FALSE(user->Parent());
    EXPECT_FALSE(Logged("Assert failed")) << LogText();
    EXPECT_FALSE(Logged("Error 0x")) << LogText();
}

TEST_F(LiveModelTest, TheStatusMessageCountsInSingularAndPlural) {
    // The steps add up: none resets the model, so each expected text counts all that was told
    // before it, and a step cannot be moved on its own.
    const struct {
        std::function<void(LiveModelTest&)> step;
        const char* expected;
    } steps[] = {
        {[](LiveModelTest&) {}, "0 workstations, 0 users, 0 open frontends"},
        {[](LiveModelTest& t) { t.Tell("WORKSTATION_CONNECT", Workstation(1, 10)); },
         "1 workstation, 0 users, 0 open frontends"},
        {[](LiveModelTest& t) { t.Tell("HELPER_CONNECT", Helper(1, 1, 11)); }, "1 workstation, 1 user, 0 open frontends"},
        {[](LiveModelTest& t) { t.Tell("HELPER_CONNECT", Helper(1, 2, 12)); },
         "1 workstation, 2 users, 0 open frontends"},
        // An instance of a frontend the workstation did not know is no open frontend.
        {[](LiveModelTest& t) { t.Tell("FRONTEND_START", Start(1, 1, 0, 100)); },
         "1 workstation, 2 users, 0 open frontends"},
        {[](LiveModelTest& t) { t.Tell("FRONTEND_START", Start(1, 1, 5, 101)); },
         "1 workstation, 2 users, 1 open frontend"},
        {[](LiveModelTest& t) { t.Tell("FRONTEND_START", Start(1, 2, 5, 102)); },
         "1 workstation, 2 users, 2 open frontends"},
        {[](LiveModelTest& t) { t.Tell("WORKSTATION_CONNECT", Workstation(2, 20)); },
         "2 workstations, 2 users, 2 open frontends"},
    };
    for (const auto& s : steps) {
        s.step(*this);
        EXPECT_EQ(m_link->StatusMessage(), s.expected);
    }
}
}  // namespace

// Looked up between the messages, as the lists do while a snapshot arrives:
// every look-up sees the model as the last message left it.
TEST_F(LiveModelTest, LookUpsFollowEachMessage) {
    // Lists IDs that must be found and IDs that must not, after the same message. A look-up that
    // kept an earlier answer would fail, since user 11 comes, goes, comes back and goes again.
    struct Step {
        const char* command;
        std::vector<std::string> params;
        std::vector<int> workstationsFound, workstationsGone, usersFound, usersGone;
    };
    // In the fifth step client 1 connects again as workstation 20, which takes away workstation 10
    // and the users under it without any message for them.
    const Step steps[] = {
        {"WORKSTATION_CONNECT", Workstation(1, 10), {10}, {20}, {}, {11}},
        {"HELPER_CONNECT", Helper(1, 1, 11), {10}, {}, {11}, {12}},
        {"HELPER_CONNECT", Helper(1, 2, 12), {10}, {}, {11, 12}, {}},
        {"HELPER_DISCONNECT", {"1", "1"}, {10}, {}, {12}, {11}},
        {"WORKSTATION_CONNECT", Workstation(1, 20), {20}, {10}, {}, {11, 12}},
        {"HELPER_CONNECT", Helper(1, 1, 11), {20}, {10}, {11}, {12}},
        {"WORKSTATION_DISCONNECT", {"1", "", ""}, {}, {10, 20}, {}, {11, 12}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.command);
        Tell(step.command, step.params);
        // Prints the ID on failure, because the trace names only the command and some commands
        // occur in several steps.
        for (int id : step.workstationsFound) EXPECT_TRUE(Model().GetWorkstationByWorkstationID(id)) << id;
        for (int id : step.workstationsGone) EXPECT_FALSE(Model().GetWorkstationByWorkstationID(id)) << id;
        for (int id : step.usersFound) EXPECT_TRUE(Model().GetUserByUserID(id)) << id;
        for (int id : step.usersGone) EXPECT_FALSE(Model().GetUserByUserID(id)) << id;
    }
}
