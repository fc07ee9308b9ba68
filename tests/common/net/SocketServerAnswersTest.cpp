// Answers nobody reads: a link whose answers pile up past its mark, or links
// whose answers together pass the service's limit, are not read until their
// answers have gone; then what they asked is answered, nothing lost.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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

TEST(SocketServerAnswers, APeerThatDoesNotReadItsAnswersIsNotReadUntilItDoes) {
    struct Case {
        const char* name;
        int links;
        size_t mark;   // of a link
        size_t limit;  // of all links
    } cases[] = {
        {"one link past its mark", 1, size_t{256} << 10, size_t{64} << 20},
        {"links past the service's limit", 4, size_t{16} << 20, size_t{512} << 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketServer server;
        int handed = 0;
        std::vector<int16_t> disconnected;
        const std::string answer(kAnswerBytes, 'a');
        server.MessageReceived = [&](int16_t id, std::string_view) {
            ++handed;
            server.SendData(answer, id);
        };
        server.ClientDisconnected = [&](int16_t id) { disconnected.push_back(id); };
        server.SetUnreadAnswersMark(c.mark);
        server.SetQueuedAnswersLimit(c.limit);
        server.Init(0, "127.0.0.1");
        std::vector<int> links;
        std::string requests;
        for (int i = 0; i < kRequests; ++i) requests += Framed("ask " + std::to_string(i));
        for (int i = 0; i < c.links; ++i) {
            links.push_back(RawConnect(server.ListeningPort()));
            ASSERT_GE(links.back(), 0);
            WriteAll(links.back(), requests);
        }
        ASSERT_TRUE(WaitUntil([&] { return server.QueuedAnswers() > 0; }, 10000));
        RunFor(1000);  // the loop goes on; nobody reads

        EXPECT_LT(handed, c.links * kRequests) << "every request was answered into the queue";
        const size_t bound = std::min(c.links * c.mark, c.limit) + static_cast<size_t>(c.links) * (kAnswerBytes + 4);
        EXPECT_LE(server.QueuedAnswers(), bound);
        EXPECT_TRUE(disconnected.empty()) << "a link was closed";

        std::vector<size_t> got(links.size(), 0);
        EXPECT_TRUE(WaitUntil([&] {
            bool all = true;
            for (size_t i = 0; i < links.size(); ++i) all = ReadAnswers(links[i], got[i]) && all;
            return all;
        }, 60000)) << handed;
        EXPECT_EQ(handed, c.links * kRequests);
        EXPECT_TRUE(WaitUntil([&] { return server.QueuedAnswers() == 0; }));
        for (int fd : links) ::close(fd);
    }
}
