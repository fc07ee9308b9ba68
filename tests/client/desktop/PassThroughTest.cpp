// A relayed message is taken apart to its innermost command, whatever its
// depth, as one split of each level would take it.
#include <gtest/gtest.h>

#include <string>

#include "DesktopLink.h"

namespace {
using namespace std::string_literals;

struct Unwrapped {
    std::string context, cmd, data;
};

Unwrapped Unwrap(std::string cmd, std::string data) {
    Unwrapped u{"ctx", std::move(cmd), std::move(data)};
    DesktopLink::UnwrapPassThrough(u.context, u.cmd, u.data);
    return u;
}
}  // namespace

TEST(PassThrough, EachLevelGivesTheNextFieldAsItsCommand)
{
    const struct {
        const char* what;
        std::string cmd, data, wantCmd, wantData;
    } cases[] = {
        {"not relayed", "PING", "a\0b"s, "PING", "a\0b"s},
        {"one level", "PASS_THROUGH", "START_FRONTEND\0a\0b"s, "START_FRONTEND", "a\0b"s},
        {"two levels, trimmed and upper-cased", "PASS_THROUGH", " pass_through \0msgbox\0text"s, "MSGBOX", "text"},
        {"a command with no data", "PASS_THROUGH", "TERMINATE", "TERMINATE", ""},
        {"nothing inside", "PASS_THROUGH", "", "", ""},
        {"only wrappers", "PASS_THROUGH", "PASS_THROUGH\0PASS_THROUGH"s, "", ""},
    };
    for (const auto& c : cases) {
        const Unwrapped u = Unwrap(c.cmd, c.data);
        EXPECT_EQ("ctx", u.context) << c.what;
        EXPECT_EQ(c.wantCmd, u.cmd) << c.what;
        EXPECT_EQ(c.wantData, u.data) << c.what;
    }
}

TEST(PassThrough, ADeepWrappingIsTakenApartInOnePass)
{
    // 100,000 levels: copying the rest at every level would move ~65 GB.
    std::string data;
    for (int i = 0; i < 100000; ++i) data += "PASS_THROUGH\0"s;
    data += "PING\0x"s;
    const Unwrapped u = Unwrap("PASS_THROUGH", data);
    EXPECT_EQ("PING", u.cmd);
    EXPECT_EQ("x", u.data);
}
