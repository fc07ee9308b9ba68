#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>

#include "support/XvfbServer.h"

namespace {
using Clock = std::chrono::steady_clock;

// A display whose server no longer answers (stopped, as a debugger or a
// frozen machine leaves it) does not keep its test from ending: the server
// is killed when it does not end on the polite signal.
TEST(XvfbServerTest, AServerThatNoLongerAnswersIsEndedWhenItsTestEnds) {
    auto server = std::make_unique<XvfbServer>();
    ASSERT_TRUE(server->Ok()) << server->Error();
    const pid_t pid = server->Pid();
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    const auto started = Clock::now();
    server.reset();
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(30));
    // Reaped: no such child any more.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
}
}  // namespace
