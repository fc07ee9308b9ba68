// Answers nobody reads: a link whose answers pile up past its mark, or links
// whose answers together pass the service's limit, are not read until their
// answers have gone; then what they asked is answered, nothing lost.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Frame.h"
#include "NetTestSupport.h"
#include "SocketServer.h"

namespace {
constexpr size_t kAnswerBytes = 65536;
constexpr int kRequests = 400;  // 25 MiB of answers a link: more than the system's buffers hold

std::string Framed(const std::string& message) {
    char head[4];
    Frame::WriteLength(static_cast<int32_t>(message.size()), head);
    return std::string(head, sizeof head) + message;
}

// Reads what waits on the link; true once it has all the answers.
bool ReadAnswers(int fd, size_t& got) {
    char bytes[65536];
    ssize_t n;
    while ((n = ::recv(fd, bytes, sizeof bytes, MSG_DONTWAIT)) > 0) got += static_cast<size_t>(n);
    return got == kRequests * (kAnswerBytes + 4);
}
}  // namespace

// Links that do not read, each past its mark: within the service's limit
// they are only no longer read; past it, the ones that hold the most are
// closed until the rest is within it. Those left get every answer once they
// read.
TEST(SocketServerAnswers, APeerThatDoesNotReadItsAnswersIsNotReadUntilItDoes) {
    struct Case {
        const char* name;
        int links;
        size_t limit;  // of all links' answers
        bool someClosed;
    } cases[] = {
        {"one link past its mark", 1, size_t{64} << 20, false},
        {"links past the service's limit", 4, size_t{1} << 20, true},
    };
    constexpr size_t kMark = size_t{256} << 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketServer server;
        int handed = 0;
        std::vector<int16_t> connected, disconnected;
        const std::string answer(kAnswerBytes, 'a');
        server.MessageReceived = [&](int16_t id, std::string_view) {
            ++handed;
            server.SendData(answer, id);
        };
        server.ClientConnected = [&](int16_t id) { connected.push_back(id); };
        server.ClientDisconnected = [&](int16_t id) { disconnected.push_back(id); };
        server.SetUnreadAnswersMark(kMark);
        server.SetAnswersLimit(c.limit);
        server.Init(0, "127.0.0.1");
        std::vector<int> links;
        std::string requests;
        for (int i = 0; i < kRequests; ++i) requests += Framed("ask " + std::to_string(i));
        for (int i = 0; i < c.links; ++i) {
            links.push_back(RawConnect(server.ListeningPort()));
            ASSERT_GE(links.back(), 0);
            ASSERT_TRUE(WaitUntil([&] { return connected.size() == links.size(); }));
        }
        for (int fd : links) WriteAll(fd, requests);
        ASSERT_TRUE(WaitUntil([&] { return server.AnswerBytes() > 0; }, 10000));
        RunFor(1000);  // the loop goes on; nobody reads

        EXPECT_LT(handed, c.links * kRequests) << "every request was answered into the queue";
        EXPECT_LE(server.AnswerBytes(), c.limit);
        EXPECT_EQ(!disconnected.empty(), c.someClosed) << disconnected.size() << " closed";
        EXPECT_LT(disconnected.size(), links.size()) << "every link was closed";

        // The links left read all their answers: nothing they asked was lost.
        std::vector<size_t> got(links.size(), 0);
        EXPECT_TRUE(WaitUntil([&] {
            bool all = true;
            for (size_t i = 0; i < links.size(); ++i) {
                const bool closed = std::find(disconnected.begin(), disconnected.end(), connected[i]) != disconnected.end();
                all = (closed || ReadAnswers(links[i], got[i])) && all;
            }
            return all;
        }, 60000)) << handed;
        EXPECT_TRUE(WaitUntil([&] { return server.AnswerBytes() == 0; }));
        for (int fd : links) ::close(fd);
    }
}
