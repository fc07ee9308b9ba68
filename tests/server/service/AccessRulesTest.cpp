// Access rules and lookups over a repository of the test's own; users and
// groups of the operating system come from the fixture files (alice and bob,
// groups tessadmins: alice, tessstaff: alice and bob).
#include <sqlite3.h>

#include <set>

#include "FrontendAccess.h"
#include "GlobalsServerRules.h"
#include "NTSecurityModule.h"
#include "RegistryKeys.h"
#include "RepositoryFixture.h"
#include "RepositoryMemo.h"
#include "SettingsModule.h"
#include "UtilIdentity.h"
#include "cRegistry.h"

namespace {
std::vector<std::string> Items(const StringVector& list) {
    std::vector<std::string> items;
    for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list[i]);
    return items;
}

bool Has(const std::vector<std::string>& items, const std::string& item) {
    return std::find(items.begin(), items.end(), item) != items.end();
}

class AccessRules : public RepositoryFixture {
protected:
    void SetUp() override {
        RepositoryFixture::SetUp();
        OpenNewRepository();
        alice = Util::FullUsernameOf("alice");
        bob = Util::FullUsernameOf("bob");
        ASSERT_FALSE(alice.empty());
        for (int id = 1; id <= 10; ++id)
            Run("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (?, ?)", {int64_t{id}, "F" + std::to_string(id)});
        Run("INSERT INTO Users (UserID, WindowsUsername) VALUES (1, ?), (2, ?), (3, ?)",
            {alice, bob, std::string("OFFICE\\carol")});
        // Own group 2 (carol), groups bound to operating-system groups 3 to 5, own group 6 (workstation 2),
        // bound group 7 (workstation 3).
        Run("INSERT INTO Groups (GroupID, GroupName, WindowsGroupName) VALUES (2, 'Staff', NULL), "
            "(3, 'All staff', 'TessStaff'), (4, 'Admins', 'tessadmins'), (5, 'Nobody''s', 'nosuchgroup'), "
            "(6, 'Desks', NULL), (7, 'Bound desks', 'tessstaff')");
        Run("INSERT INTO GroupUsers (GroupID, UserID) VALUES (2, 3), (5, 2)");
        Run("INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (6, 2), (7, 3)");
        Run("INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (1, 1)");
        Run("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (2, 2), (3, 3), (4, 4), (5, 5), (6, 1), "
            "(8, 6), (9, 7), (10, 2), (10, 3)");
        Run("INSERT INTO FrontendWorkstations (FrontendID, WorkstationID) VALUES (7, 1)");
    }
    static void Run(const std::string& sql, const Jet::Params& params = {}) { Globals::ExecuteSQL(sql, params); }
    static std::string Upper(std::string text) {
        for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    }

    std::string alice, bob;
};
}  // namespace

TEST_F(AccessRules, UsersAreAllowedByDirectGrantOwnGroupOrTheirOperatingSystemGroups) {
    struct Case {
        int32_t frontend;
        std::string user;
        bool allowed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {1, alice, true, "direct grant"},
        {1, Upper(alice), true, "direct grant, name in other letter case"},
        {1, bob, false, "granted to another user"},
        {2, "OFFICE\\carol", true, "own group"},
        {2, "office\\CAROL", true, "own group, name in other letter case"},
        {2, alice, false, "not a member of the own group"},
        {3, alice, true, "bound to tessstaff, named TessStaff"},
        {3, bob, true, "bound to tessstaff"},
        {3, "OFFICE\\carol", false, "unknown to the system"},
        {4, alice, true, "bound to tessadmins"},
        {4, bob, false, "not in tessadmins"},
        {5, bob, false, "listed in a bound group, which does not count"},
        {6, alice, false, "granted to Everyone: not a user rule"},
        {7, alice, false, "granted to a workstation only"},
        {10, bob, true, "own group first fails, then the bound group"},
        {1, "x' OR '1'='1", false, "a name is a value, never SQL"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobalsServer::IsFrontendAllowedForUser(c.frontend, c.user), c.allowed)
            << "F" << c.frontend << " " << c.user << ": " << c.why;
}

TEST_F(AccessRules, WorkstationsAreAllowedByDirectGrantOrOwnGroupAndEveryoneCoversAll) {
    struct Case {
        int32_t frontend, workstation;
        bool allowed;
        const char* why;
    };
    const std::vector<Case> cases = {
        {7, 1, true, "direct grant"},   {7, 2, false, "granted to another workstation"},
        {8, 2, true, "own group"},      {8, 3, false, "not in the own group"},
        {9, 3, false, "a bound group grants nothing to a workstation"},
        {6, 1, false, "Everyone is not a workstation rule"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GlobalsServer::IsFrontendAllowedForWorkstation(c.frontend, c.workstation), c.allowed)
            << "F" << c.frontend << " W" << c.workstation << ": " << c.why;

    EXPECT_EQ(GlobalsServer::EveryoneGroupID(), 1);
    for (int32_t frontend = 1; frontend <= 10; ++frontend)
        EXPECT_EQ(GlobalsServer::IsFrontendForEveryone(frontend), frontend == 6) << frontend;
    EXPECT_EQ(GlobalsServer::GetFrontendIDsFromGroupID(2).ToString(","), "2,10");
    EXPECT_EQ(GlobalsServer::GetFrontendIDsFromGroupID(99).Count(), 0);

    // A deleted "Everyone" comes back as group 1.
    Run("DELETE FROM Groups WHERE GroupID = 1");
    EXPECT_EQ(GlobalsServer::EveryoneGroupID(), 1);
    EXPECT_EQ(Jet::ToText(Single("SELECT GroupName FROM Groups WHERE GroupID = 1")), "Everyone");
}

TEST_F(AccessRules, BestVersionIsTheHighestReleasedAndNotRevoked) {
    Run("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber, Released, Revoked) VALUES "
        "(10, 1, '9.0.0', 1, 0), (11, 1, '1.0.0', 1, 1), (12, 1, '1.1.0', 0, 0), (13, 2, '1.0.0', 0, 0), "
        "(14, 3, '1.0.0', 1, 1), (15, 4, '1.0.0', 1, 0), (16, 4, '0.9.0', 1, 0)");
    struct Case {
        int32_t frontend, best;
    };
    for (const Case& c : std::vector<Case>{{1, 10}, {2, 0}, {3, 0}, {4, 16}, {99, 0}})
        EXPECT_EQ(GlobalsServer::FindBestFrontendVersion(c.frontend), c.best) << c.frontend;

    EXPECT_EQ(GlobalsServer::GetFrontendIDFromVersionID(15), 4);
    EXPECT_EQ(GlobalsServer::GetFrontendIDFromVersionID(99), 0);
    EXPECT_EQ(GlobalsServer::GetFriendlyVersionNumber(11), "1.0.0");
    EXPECT_EQ(GlobalsServer::GetFriendlyVersionNumber(99), "");
    EXPECT_EQ(GlobalsServer::GetUserIDFromUsername(Upper(bob)), 2);
    EXPECT_EQ(GlobalsServer::GetUserIDFromUsername("nobody' OR UserID = 1 --"), 0);
}

TEST_F(AccessRules, DisabledMessageRefusesLockedMissingAndUnreadableFrontends) {
    Run("UPDATE Frontends SET IsAvailable = 0, UnavailableMessage = ? WHERE FrontendID = 2",
        {std::string("Closed for the audit")});
    Run("UPDATE Frontends SET IsAvailable = 0, UnavailableMessage = NULL WHERE FrontendID = 3");
    Run("UPDATE Frontends SET IsAvailable = 0, UnavailableMessage = '' WHERE FrontendID = 4");
    struct Case {
        int32_t frontend;
        std::string message;
    };
    const std::vector<Case> cases = {
        {1, ""},
        {2, "Closed for the audit"},
        {3, "Frontend is currently unavailable"},
        {4, "Frontend is currently unavailable"},
        {99, "Frontend is currently unavailable"},
    };
    for (const auto& c : cases) EXPECT_EQ(GlobalsServer::GetFrontendDisabledMessage(c.frontend), c.message) << c.frontend;

    // A failure while reading does not let the start through.
    Run("ALTER TABLE Frontends RENAME COLUMN IsAvailable TO WasAvailable");
    EXPECT_EQ(GlobalsServer::GetFrontendDisabledMessage(1), "Frontend is currently unavailable");
}

TEST_F(AccessRules, OperatingSystemGroupsAndComputers) {
    const auto aliceGroups = Items(NTSecurityModule::GetNTUserGroups(alice));
    for (const char* group : {"alice", "tessadmins", "tessstaff"}) EXPECT_TRUE(Has(aliceGroups, group)) << group;
    EXPECT_FALSE(Has(aliceGroups, "bob"));
    // The account in another letter case and without its domain is the same user.
    EXPECT_EQ(Items(NTSecurityModule::GetNTUserGroups("ALICE")), aliceGroups);
    EXPECT_TRUE(Items(NTSecurityModule::GetNTUserGroups("OFFICE\\carol")).empty());
    EXPECT_TRUE(Items(NTSecurityModule::GetNTUserGroups("tessstaff")).empty());  // a group is not a user
    EXPECT_TRUE(Items(NTSecurityModule::GetNTUserGroups(std::string())).empty());
    // Another computer's accounts cannot be listed from here.
    EXPECT_TRUE(Items(NTSecurityModule::GetNTUserGlobalGroups("\\\\ELSEWHERE", alice)).empty());
    // The admin group (gid 0 by default) is "Administrators", a local group.
    EXPECT_TRUE(Has(Items(NTSecurityModule::GetNTUserLocalGroups(std::string(), "root")), "Administrators"));

    const auto names = Items(NTSecurityModule::GetNTGroupNames());
    for (const char* group : {"tessadmins", "tessstaff", "Administrators"}) EXPECT_TRUE(Has(names, group)) << group;
    EXPECT_FALSE(Has(names, "root"));

    const auto computers = Items(NTSecurityModule::GetNTDomainComputers());
    ASSERT_FALSE(computers.empty());
    EXPECT_EQ(computers.front(), Util::ComputerName());
    EXPECT_FALSE(Has(computers, "LOCALHOST"));
    for (const auto& computer : computers) EXPECT_EQ(computer, Upper(computer));
}

TEST_F(AccessRules, ARoundSeesTheAdministratorsGroupSettingAsItIsWhenTheRoundBegins) {
    // Frontend 11 is granted to the group bound to "Administrators", the
    // machine's admin group: gid 0 unless the setting names another.
    Run("INSERT INTO Frontends (FrontendID, FrontendName) VALUES (11, 'F11')");
    Run("INSERT INTO Groups (GroupID, GroupName, WindowsGroupName) VALUES (8, 'Admins of the machine', 'Administrators')");
    Run("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (11, 8)");
    cRegistry reg = SettingsModule::GetLocalMachineReg();
    reg.ValueKey(RegistryKeys::AdministratorsGroup);
    reg.ValueType(1);
    auto allowedInARound = [&] {
        RepositoryMemo round;
        const bool allowed = RepositoryMemo::IsFrontendAllowedForUser(11, alice);
        // Asked again in the same round: the same answer.
        EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForUser(11, alice), allowed);
        return allowed;
    };
    EXPECT_FALSE(allowedInARound());
    reg.Value(std::string("tessadmins"));
    EXPECT_TRUE(allowedInARound());
    EXPECT_TRUE(GlobalsServer::IsFrontendAllowedForUser(11, alice));  // as the single rule says
    reg.Value(std::string("tessstaff"));
    EXPECT_TRUE(allowedInARound());
    reg.DeleteValue();
    EXPECT_FALSE(allowedInARound());
    EXPECT_FALSE(GlobalsServer::IsFrontendAllowedForUser(11, alice));
}

TEST_F(AccessRules, ARoundAnswersVersionQuestionsAlikeWithFewOrManyVersions) {
    // A round reads a few versions whole and asks many one at a time.
    auto frontendOf = [](int id) { return 1 + id % 10; };
    auto released = [](int id) { return id % 3 != 0; };
    auto revoked = [](int id) { return id % 5 == 0; };
    auto required = [](int id) { return id % 2 == 1; };
    for (int count : {12, 450}) {
        Run("DELETE FROM FrontendVersions");
        std::map<int, int> best;
        for (int id = 1; id <= count; ++id) {
            Run("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber, Released, Revoked, "
                "RequiredUpdate) VALUES (?, ?, '1.0', ?, ?, ?)",
                {int64_t{id}, int64_t{frontendOf(id)}, released(id), revoked(id), required(id)});
            if (released(id) && !revoked(id)) best[frontendOf(id)] = id;
        }
        RepositoryMemo round;
        for (int pass = 0; pass < 2; ++pass) {  // the second time from what the round keeps
            for (int frontend = 1; frontend <= 11; ++frontend)
                EXPECT_EQ(RepositoryMemo::FindBestFrontendVersion(frontend), best[frontend]) << count << " F" << frontend;
            for (int id = 1; id <= count + 2; ++id) {
                const RepositoryMemo::VersionRow row = RepositoryMemo::Version(id);
                ASSERT_EQ(row.exists, id <= count) << count << " V" << id;
                if (!row.exists) continue;
                EXPECT_EQ(row.frontendID, frontendOf(id)) << id;
                EXPECT_EQ(row.released, released(id)) << id;
                EXPECT_EQ(row.revoked, revoked(id)) << id;
                EXPECT_EQ(row.required, required(id)) << id;
            }
        }
    }
}

TEST_F(AccessRules, ARoundAnswersEveryRuleAsTheSingleQuestionDoes) {
    // A round keeps the grants it has read; a single question reads them for
    // itself. Every frontend, user and workstation of the fixture, and some
    // that do not exist, get the same answer both ways, before and after the
    // round has asked about so many users and workstations that it reads the
    // grants of all of them at once.
    Run("INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (9, 2), (5, 3), (11, 3)");
    Run("INSERT INTO FrontendVersions (FrontendVersionID, FrontendID, FriendlyVersionNumber) VALUES (1, 2, '1.0'), "
        "(2, 2, NULL), (3, 7, '3.1')");
    const std::vector<std::string> users = {alice, Upper(alice), bob, "OFFICE\\carol", "office\\CAROL",
                                            "OFFICE\\nobody", ""};
    for (const bool manyUsersAsked : {false, true}) {
        RepositoryMemo round;
        if (manyUsersAsked)
            for (int i = 0; i < 20; ++i) {
                RepositoryMemo::IsFrontendAllowedForUser(1, "OFFICE\\other" + std::to_string(i));
                RepositoryMemo::IsFrontendAllowedForWorkstation(1, 100 + i);
            }
        for (const auto& user : users)
            EXPECT_EQ(RepositoryMemo::GetUserIDFromUsername(user), GlobalsServer::GetUserIDFromUsername(user)) << user;
        for (int32_t version = 0; version <= 4; ++version) {
            EXPECT_EQ(RepositoryMemo::GetFriendlyVersionNumber(version), GlobalsServer::GetFriendlyVersionNumber(version))
                << "V" << version;
            EXPECT_EQ(RepositoryMemo::GetFrontendIDFromVersionID(version),
                      GlobalsServer::GetFrontendIDFromVersionID(version))
                << "V" << version;
        }
        for (int32_t frontend = 0; frontend <= 11; ++frontend) {
            const std::string where = (manyUsersAsked ? "after many users, F" : "F") + std::to_string(frontend);
            EXPECT_EQ(RepositoryMemo::IsFrontendForEveryone(frontend), GlobalsServer::IsFrontendForEveryone(frontend))
                << where;
            for (const auto& user : users)
                EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForUser(frontend, user),
                          GlobalsServer::IsFrontendAllowedForUser(frontend, user))
                    << where << " " << user;
            for (int32_t workstation = 0; workstation <= 4; ++workstation)
                EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForWorkstation(frontend, workstation),
                          GlobalsServer::IsFrontendAllowedForWorkstation(frontend, workstation))
                    << where << " W" << workstation;
        }
    }
}

TEST_F(AccessRules, ARoundFindsUsersByNameAsTheDatabaseComparesNames) {
    // A round that asks about many users reads every name in the database's
    // order and searches it by the names' collation: names that differ only
    // in case (accented letters too), several rows of one name, rows not in
    // name order and a row without a name all give the answers of the single
    // question. Every row of a name grants; its first row is the user's key.
    Run("INSERT INTO Users (UserID, WindowsUsername) VALUES (10, 'OFFICE\\Zo\u00eb'), (11, 'office\\ZO\u00cb'), "
        "(12, 'OFFICE\\\u00e9mile'), (13, 'OFFICE\\Adam'), (14, 'office\\\u00c9MILE'), (15, NULL)");
    Run("INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (7, 11), (8, 12), (9, 14), (5, 13)");
    struct Case {
        std::string name;
        int32_t userID;
        std::set<int32_t> frontends;
    };
    const std::vector<Case> cases = {{"office\\zo\u00eb", 10, {7}},        {"OFFICE\\ZO\u00cb", 10, {7}},
                                     {"office\\\u00c9mile", 12, {8, 9}}, {"OFFICE\\\u00e9MILE", 12, {8, 9}},
                                     {"office\\adam", 13, {5}},           {"OFFICE\\Zoe", 0, {}}};
    for (const bool manyUsersAsked : {false, true}) {
        RepositoryMemo round;
        if (manyUsersAsked)
            for (int i = 0; i < 20; ++i) RepositoryMemo::IsFrontendAllowedForUser(1, "OFFICE\\other" + std::to_string(i));
        for (const Case& c : cases) {
            const std::string where = (manyUsersAsked ? "after many users, " : "") + c.name;
            EXPECT_EQ(RepositoryMemo::GetUserIDFromUsername(c.name), c.userID) << where;
            EXPECT_EQ(GlobalsServer::GetUserIDFromUsername(c.name), c.userID) << where;
            for (int32_t frontend = 1; frontend <= 10; ++frontend) {
                EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForUser(frontend, c.name), c.frontends.count(frontend) > 0)
                    << where << " F" << frontend;
                EXPECT_EQ(GlobalsServer::IsFrontendAllowedForUser(frontend, c.name), c.frontends.count(frontend) > 0)
                    << where << " F" << frontend;
            }
        }
    }
}

TEST_F(AccessRules, TheDirectGrantsOfAllUsersAreReadOnceWhileTheRepositoryIsUnchanged) {
    // A round that asks about many users reads the grants of all users at
    // once; the rounds after it read them again only when they may have
    // changed, and then see the change.
    const std::string carol = "OFFICE\\carol";
    auto roundAskingManyUsers = [&] {
        RepositoryMemo round;
        for (int i = 0; i < 20; ++i) RepositoryMemo::IsFrontendAllowedForUser(1, "OFFICE\\other" + std::to_string(i));
        EXPECT_TRUE(RepositoryMemo::IsFrontendAllowedForUser(1, alice));
        return RepositoryMemo::IsFrontendAllowedForUser(7, carol);
    };
    const uint64_t before = FrontendAccess::AllDirectGrantsReads();
    EXPECT_FALSE(roundAskingManyUsers());
    EXPECT_EQ(FrontendAccess::AllDirectGrantsReads(), before + 1);
    EXPECT_FALSE(roundAskingManyUsers());
    EXPECT_EQ(FrontendAccess::AllDirectGrantsReads(), before + 1) << "the grants read by the round before serve this one";
    Run("INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (7, 3)");
    EXPECT_TRUE(roundAskingManyUsers()) << "a grant changed: read again";
    EXPECT_EQ(FrontendAccess::AllDirectGrantsReads(), before + 2);
}

TEST_F(AccessRules, ARoundSeesAGrantAnotherProcessCommittedJustBeforeIt) {
    // The control panel commits a grant on its own connection and tells the
    // service at once; the round that follows reads afresh, however soon
    // after the last look at the file it begins (the tables of all grants
    // kept between rounds included).
    const std::string carol = "OFFICE\\carol";
    auto roundAskingManyUsers = [&] {
        RepositoryMemo round;
        for (int i = 0; i < 20; ++i) RepositoryMemo::IsFrontendAllowedForUser(1, "OFFICE\\other" + std::to_string(i));
        return RepositoryMemo::IsFrontendAllowedForUser(7, carol);
    };
    EXPECT_FALSE(roundAskingManyUsers());
    sqlite3* panel = nullptr;
    ASSERT_EQ(sqlite3_open_v2(DatabaseFile().c_str(), &panel, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_busy_timeout(panel, 5000);
    const int inserted = sqlite3_exec(panel, "INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (7, 3)", nullptr,
                                      nullptr, nullptr);
    sqlite3_close(panel);
    ASSERT_EQ(inserted, SQLITE_OK);
    EXPECT_TRUE(roundAskingManyUsers()) << "the grant the other connection committed";
}

TEST_F(AccessRules, GrantsSharedBetweenRoundsFollowEveryChangeBetweenThem) {
    // Rounds that ask about many users and workstations answer from tables
    // of all grants kept between them; each change between two rounds must
    // show in the next. carol belongs to two own groups that both grant F10;
    // workstation 2 gets F8 through its own group.
    Run("INSERT INTO Groups (GroupID, GroupName, WindowsGroupName) VALUES (8, 'Night shift', NULL)");
    Run("INSERT INTO GroupUsers (GroupID, UserID) VALUES (8, 3)");
    Run("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (10, 8), (4, 8)");
    const std::string carol = "office\\CAROL";
    struct Change {
        const char* what;
        const char* sql;
        std::set<int32_t> carolsFrontends, workstation2Frontends, workstation4Frontends;
    };
    const std::vector<Change> changes = {
        {"as set up", "", {2, 4, 10}, {8}, {}},
        {"carol leaves one of her groups", "DELETE FROM GroupUsers WHERE GroupID = 2 AND UserID = 3", {4, 10}, {8}, {}},
        {"the other group no longer grants F10", "DELETE FROM FrontendGroups WHERE GroupID = 8 AND FrontendID = 10",
         {4},
         {8},
         {}},
        {"a direct grant", "INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (10, 3)", {4, 10}, {8}, {}},
        {"carol's row is removed", "DELETE FROM Users WHERE UserID = 3", {}, {8}, {}},
        {"workstation 4 joins the desks", "INSERT INTO GroupWorkstations (GroupID, WorkstationID) VALUES (6, 4)", {}, {8}, {8}},
        {"the desks lose F8, workstation 2 gets F7 directly",
         "DELETE FROM FrontendGroups WHERE GroupID = 6; INSERT INTO FrontendWorkstations (FrontendID, WorkstationID) "
         "VALUES (7, 2)",
         {},
         {7},
         {}},
    };
    for (const auto& change : changes) {
        if (*change.sql) Globals::Database()->ExecuteScript(change.sql);
        RepositoryMemo round;
        for (int i = 0; i < 20; ++i) {
            RepositoryMemo::IsFrontendAllowedForUser(1, "OFFICE\\other" + std::to_string(i));
            RepositoryMemo::IsFrontendAllowedForWorkstation(1, 100 + i);
        }
        for (int32_t frontend = 2; frontend <= 10; ++frontend) {
            if (frontend == 6) continue;  // for everyone
            EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForUser(frontend, carol), change.carolsFrontends.count(frontend) > 0)
                << change.what << ": F" << frontend;
            EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForWorkstation(frontend, 2),
                      change.workstation2Frontends.count(frontend) > 0)
                << change.what << ": W2 F" << frontend;
            EXPECT_EQ(RepositoryMemo::IsFrontendAllowedForWorkstation(frontend, 4),
                      change.workstation4Frontends.count(frontend) > 0)
                << change.what << ": W4 F" << frontend;
        }
    }
}

