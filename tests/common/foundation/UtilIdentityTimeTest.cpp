/*
 * Checks the identity helpers, the widened tick counter and the time scale of Util. Account names
 * are compared with text built from what the running system reports. The tick tests steer the
 * counter through process-wide hooks, a replaceable source and an added offset, and reset it
 * before the first reading because it carries state from call to call. The time scale is read from
 * an environment variable that is set for one case at a time.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cctype>

#include "LogFixture.h"
#include "Util.h"
#include "support/ScopedEnvironment.h"

namespace {
class UtilIdentity : public LogFixture {};

TEST_F(UtilIdentity, NamesFollowTheirForms) {
    const std::string computer = Util::ComputerName();
    ASSERT_FALSE(computer.empty());
    EXPECT_LE(computer.size(), 15u);
    EXPECT_EQ(computer.find('.'), std::string::npos);
    for (char c : computer) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << computer;

    const std::string domain = Util::DomainName();
    ASSERT_FALSE(domain.empty());
    EXPECT_EQ(domain.find('.'), std::string::npos);
    for (char c : domain) EXPECT_FALSE(std::islower(static_cast<unsigned char>(c))) << domain;

    // The current account (root in CI) is listed in /etc/passwd: COMPUTER\login.
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    // The prefix depends on where the account is known: a local one gets the computer name, any
    // other the domain name, as the made-up account below shows.
    const std::string expected = (Util::IsLocalAccount(me->pw_name) ? computer : domain) + "\\" + me->pw_name;
    EXPECT_EQ(Util::FullUsername(), expected);
    EXPECT_TRUE(Util::IsLocalAccount("root"));
    EXPECT_FALSE(Util::IsLocalAccount("no-such-account-tessaly"));
    EXPECT_EQ(Util::FullUsernameOf("no-such-account-tessaly"), domain + "\\no-such-account-tessaly");
}

TEST_F(UtilIdentity, AppVersionIsTheProjectVersion) {
    const std::string version = Util::AppVersion();
    EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    EXPECT_EQ(version, "1.0.0");
}

class TickCount : public LogFixture {
protected:
    // Source, offset and counter state outlive a test, so all three are put back. Clearing the
    // source also drops the lambda that refers to a local variable of the finished test.
    void TearDown() override {
        Util::SetTickSource({});
        Util::SetTickTestOffset(0);
        Util::ResetTickCountEx();
        LogFixture::TearDown();
    }
};

TEST_F(TickCount, SurvivesTheWrapOfTheSystemTick) {
    uint32_t tick = 4294967295u - 1000u;
    Util::ResetTickCountEx();
    Util::SetTickSource([&tick] { return tick; });
    EXPECT_EQ(Util::GetTickCountEx(), 4294966295LL);
    tick += 1000;
    EXPECT_EQ(Util::GetTickCountEx(), 4294967295LL);
    tick += 6;  // wraps to 5
    // The 32-bit tick goes from 4294967295 to 5, lower than the reading before it, and the counter
    // adds one full turn of 4294967296 instead of falling back.
    EXPECT_EQ(Util::GetTickCountEx(), 4294967296LL + 5);
    tick += 100;
    EXPECT_EQ(Util::GetTickCountEx(), 4294967296LL + 105);
    const int64_t start = Util::GetTickCountEx();
    EXPECT_FALSE(Util::CheckTickCountEx(start, 1000));
    tick += 1000;
    EXPECT_FALSE(Util::CheckTickCountEx(start, 1000));  // strictly greater
    tick += 1;
    EXPECT_TRUE(Util::CheckTickCountEx(start, 1000));
    EXPECT_TRUE(Util::CheckTickCountEx(0, 1000));
    EXPECT_TRUE(Util::CheckTickCountEx(start, 0));
    EXPECT_TRUE(Util::CheckTickCountEx(start, -5));
}

TEST_F(TickCount, MonotonicClockWithATestOffsetWraps) {
    // Put the real clock's 32-bit tick just before the wrap and poll across it.
    Util::ResetTickCountEx();
    const uint32_t now = Util::SystemTick32();
    // The clock's tick plus this offset comes to 4294967275, which leaves 21 ticks before the
    // 32-bit value wraps to 0.
    Util::SetTickTestOffset(static_cast<uint32_t>(4294967295u - now - 20u));
    const int64_t first = Util::GetTickCountEx();
    EXPECT_LT(first, 4294967296LL);
    int64_t last = first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The deadline turns a counter that never passes the wrap into a failed check below instead of
    // an endless loop.
    while (last < 4294967296LL && std::chrono::steady_clock::now() < deadline) {
        const int64_t value = Util::GetTickCountEx();
        ASSERT_GE(value, last);
        last = value;
    }
    EXPECT_GE(last, 4294967296LL);
}
// TESSALY_TIME_SCALE is a positive decimal factor; anything else, trailing
// characters included, is refused and the documented intervals stand.
TEST(TimeScale, APositiveDecimalScalesAndAnythingElseLeavesTheIntervalsAsDocumented) {
    const struct {
        std::optional<std::string> text;
        double factor;
        int64_t scaledMinute;
    } cases[] = {
        {std::nullopt, 1.0, 60000}, {"", 1.0, 60000},        {"0.05", 0.05, 3000},  {"2", 2.0, 120000},
        {"1e-6", 1e-6, 1},          {"0.05x", 1.0, 60000},   {"0.05 ", 1.0, 60000}, {"x0.05", 1.0, 60000},
        {"0", 1.0, 60000},          {"-0.5", 1.0, 60000},    {"inf", 1.0, 60000},   {"nan", 1.0, 60000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? "\"" + *c.text + "\"" : std::string("unset"));
        const ScopedEnvironment scale("TESSALY_TIME_SCALE", c.text);
        EXPECT_DOUBLE_EQ(Util::TimeScale(), c.factor);
        // The factor 1e-6 would make 0.06 of a minute's 60000, yet 1 is expected: a short interval
        // must not shrink to none.
        EXPECT_EQ(Util::ScaledInterval(60000), c.scaledMinute);
        EXPECT_EQ(Util::ScaledInterval(0), 0) << "no interval stays none";
    }
}
}  // namespace
