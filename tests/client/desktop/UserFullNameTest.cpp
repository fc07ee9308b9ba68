// The user's full name as the desktop roles send it in their login.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "UtilUserFullName.h"

TEST(UserFullName, FirstFieldOfTheGecosEntry) {
    // The name is whatever stands before the first comma, so an empty first field gives an empty
    // name even when a room follows it.
    const std::pair<std::string, std::string> cases[] = {
        {"Alice Example,Room 4,555-1234,,", "Alice Example"},
        {"Bob", "Bob"},
        {"", ""},
        {",Room 4", ""},
        {"Zoë Ünal,", "Zoë Ünal"},
    };
    for (const auto& [gecos, expected] : cases) EXPECT_EQ(Util::FullNameFromGecos(gecos), expected) << gecos;
}

TEST(UserFullName, UnknownAccountsGiveNothing) {
    EXPECT_EQ(Util::UserFullNameOf("no-such-account-tessaly"), "");
    EXPECT_EQ(Util::UserFullNameOf(""), "");
}

TEST(UserFullName, TheCurrentUsersOwnEntry) {
    const passwd* self = getpwuid(getuid());
    ASSERT_NE(self, nullptr);
    // A null pw_gecos must not reach the std::string parameter, since building a string from a
    // null pointer is undefined; it counts as an empty entry.
    EXPECT_EQ(Util::UserFullName(), Util::FullNameFromGecos(self->pw_gecos ? self->pw_gecos : ""));
}
