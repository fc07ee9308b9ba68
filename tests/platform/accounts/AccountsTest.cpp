/*
 * Checks how account names, numeric ids and display names map onto each other under a fixed naming
 * of computer, domain and administrators group. Lookups turn a name into a principal and a status
 * code, the full-name functions go the other way, and one test chains the two to show they agree.
 * The tests share only the constant naming, so they can run in any order. Expected ids and names
 * must match the fixture accounts.
 */
#include "Accounts.h"

#include <gtest/gtest.h>

using namespace Accounts;

namespace {
// Group 5100 takes the administrators role here, so it is reported as BUILTIN\Administrators and
// not under its own name tessadmins.
const Naming kNaming{"TESTPC", "TESTDOM", 5100};

struct NameCase {
    const char* Name;
    int32_t Code;
    Principal Expected;
};
}  // namespace

TEST(Accounts, LookupAccountNameTable) {
    // Status 0 means found, 1332 that the name does not resolve, and 87 answers the empty string.
    // The prefix must fit the account: root is local, so TESTPC\root resolves and TESTDOM\root
    // does not, while alice is the reverse. Letter case is ignored.
    const NameCase cases[] = {
        {"SYSTEM", 0, {PrincipalKind::User, 0}},
        {"nt authority\\system", 0, {PrincipalKind::User, 0}},
        {"Administrators", 0, {PrincipalKind::Group, 5100}},
        {"BUILTIN\\Administrators", 0, {PrincipalKind::Group, 5100}},
        {"Everyone", 0, {PrincipalKind::Everyone, 0}},
        {"everyone", 0, {PrincipalKind::Everyone, 0}},
        // Fixture accounts come from NSS but not from the local files: the domain qualifies them.
        {"TESTDOM\\alice", 0, {PrincipalKind::User, 5001}},
        {"testdom\\ALICE", 0, {PrincipalKind::User, 5001}},
        {"TESTPC\\alice", 1332, {}},
        {"alice", 0, {PrincipalKind::User, 5001}},
        {"TESTPC\\root", 0, {PrincipalKind::User, 0}},
        {"TESTDOM\\root", 1332, {}},
        {"tessstaff", 0, {PrincipalKind::Group, 5101}},
        {"TESTDOM\\tessstaff", 0, {PrincipalKind::Group, 5101}},
        {"tessadmins", 0, {PrincipalKind::Group, 5100}},
        {"OTHERDOM\\alice", 1332, {}},
        {"BUILTIN\\alice", 1332, {}},
        {"nosuchaccount", 1332, {}},
        {"TESTDOM\\", 1332, {}},
        {"", 87, {}},
    };
    for (const NameCase& c : cases) {
        // Starts from an id none of the cases expects, so a lookup that reports success without
        // writing its result fails the comparison.
        Principal found{PrincipalKind::User, 4242};
        EXPECT_EQ(LookupAccountName(kNaming, c.Name, found), c.Code) << c.Name;
        if (c.Code == 0) {
            EXPECT_EQ(found, c.Expected) << c.Name;
        }
    }
}

TEST(Accounts, FullNamesRoundTrip) {
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::User, 5001}), "TESTDOM\\alice");
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::User, 0}), "NT AUTHORITY\\SYSTEM");
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::Group, 5101}), "TESTDOM\\tessstaff");
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::Group, 5100}), "BUILTIN\\Administrators");
    // Id 0 is treated by kind: user 0 is the system account, while group 0 stays an ordinary local
    // group.
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::Group, 0}), "TESTPC\\root");
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::Everyone, 0}), "Everyone");
    EXPECT_EQ(FullName(kNaming, {PrincipalKind::User, 4242}), "");
    EXPECT_EQ(FullUserName(kNaming, "root"), "TESTPC\\root");
    EXPECT_EQ(FullUserName(kNaming, "bob"), "TESTDOM\\bob");
    // Every full name this layer gives is looked up again to the same account.
    for (const Principal p : {Principal{PrincipalKind::User, 5002}, Principal{PrincipalKind::Group, 5101},
                              Principal{PrincipalKind::Group, 5100}, Principal{PrincipalKind::User, 0}}) {
        // User 0 travels as NT AUTHORITY\SYSTEM and group 5100 as BUILTIN\Administrators, so the
        // special names are proved reversible too.
        Principal again;
        ASSERT_EQ(LookupAccountName(kNaming, FullName(kNaming, p), again), 0);
        EXPECT_EQ(again, p);
    }
}

TEST(Accounts, GroupsOfAUser) {
    std::vector<uint32_t> gids;
    ASSERT_EQ(UserGroupIds("alice", gids), 0);
    EXPECT_EQ(gids, (std::vector<uint32_t>{5001, 5100, 5101}));
    EXPECT_EQ(UserGroupNames(kNaming, "bob"), (std::vector<std::string>{"TESTDOM\\bob", "TESTDOM\\tessstaff"}));
    // The vector still holds alice's three ids here; a failed call must empty it so that no caller
    // goes on with another user's groups.
    EXPECT_EQ(UserGroupIds("nosuchaccount", gids), 1332);
    EXPECT_TRUE(gids.empty());
}

TEST(Accounts, NamingFromSettings) {
    // The administrators setting may be a group name or a number; an empty or unknown one gives 0.
    EXPECT_EQ(MakeNaming("", "tessadmins").AdminGid, 5100u);
    EXPECT_EQ(MakeNaming("", "5101").AdminGid, 5101u);
    EXPECT_EQ(MakeNaming("", "").AdminGid, 0u);
    EXPECT_EQ(MakeNaming("", "nosuchgroup").AdminGid, 0u);
    EXPECT_EQ(MakeNaming("CORP", "").DomainName, "CORP");
    EXPECT_FALSE(MakeNaming("", "").DomainName.empty());
    const std::string computer = HostComputerName();
    EXPECT_FALSE(computer.empty());
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer.find('.'), std::string::npos);
    for (char c : computer) EXPECT_FALSE(c >= 'a' && c <= 'z') << computer;
}

TEST(Accounts, WellKnownIdentifiers) {
    std::string domain, name;
    // The numbers are the authority, the sub-authority count and two sub-authorities, with 0 in an
    // unused second place: 5, 2, 32, 544 is S-1-5-32-544.
    ASSERT_TRUE(LookupWellKnownSid(5, 1, 18, 0, kNaming, domain, name));
    EXPECT_EQ(domain + "\\" + name, "NT AUTHORITY\\SYSTEM");
    ASSERT_TRUE(LookupWellKnownSid(5, 2, 32, 544, kNaming, domain, name));
    EXPECT_EQ(domain + "\\" + name, "BUILTIN\\Administrators");
    ASSERT_TRUE(LookupWellKnownSid(1, 1, 0, 0, kNaming, domain, name));
    EXPECT_EQ(domain, "");
    EXPECT_EQ(name, "Everyone");
    EXPECT_FALSE(LookupWellKnownSid(5, 2, 32, 545, kNaming, domain, name));
}
