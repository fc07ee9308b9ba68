// Answers nobody reads: a link whose answers pile up past its mark, or links
// whose answers together pass the service's limit, are not read until their
// answers have gone; then what they asked is answered, nothing lost. Messages
// nobody finishes are held to a limit of their own, and links waiting for
// their turns hold little of what they sent.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Frame.h"
#include "NetTestSupport.h"
#include "ScriptedSecureClient.h"
#include "SendBuffer.h"
#include "SiteLinkKey.h"
#include "SocketServer.h"

namespace {
constexpr size_t kAnswerBytes = 65536;
constexpr int kRequests = 400;  // 25 MiB of answers a link: more than the system's buffers hold

// Keeps the thread busy, as a costly message does.
void BusyFor(std::chrono::microseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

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
        std::vector<int32_t> connected, disconnected;
        const std::string answer(kAnswerBytes, 'a');
        server.MessageReceived = [&](int32_t id, std::string_view) {
            ++handed;
            server.SendData(answer, id);
        };
        server.ClientConnected = [&](int32_t id) { connected.push_back(id); };
        server.ClientDisconnected = [&](int32_t id) { disconnected.push_back(id); };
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

// Links that each send most of a long message and hold back its end: past
// the service's limit on unfinished messages the ones that hold the most are
// closed until the rest is within it; those left, once they finish, have
// their messages handed over whole.
TEST(SocketServerAnswers, LinksThatLeaveTheirMessagesUnfinishedHoldNoMoreThanTheLimit) {
    struct Case {
        const char* name;
        std::vector<size_t> sent;  // of each link's 400,000-byte message, before it stalls
        size_t limit;
        size_t closed;
    } cases[] = {
        {"within the limit", {300000, 300000}, size_t{1} << 20, 0},
        {"past it: the one holding the most goes first", {200000, 390000, 200000, 200000, 200000}, size_t{1} << 20, 1},
        {"far past it", std::vector<size_t>(8, 300000), size_t{1} << 20, 5},
    };
    constexpr int32_t kLength = 400000;
    const std::string message(kLength, 'm');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SocketServer server;
        // The links by the order they came, and which of them the service closed
        // (a slot it closed may take a later link).
        std::vector<int32_t> slotOf;
        std::vector<bool> closed;
        size_t handed = 0;
        server.MessageReceived = [&](int32_t, std::string_view got) { handed += got == message; };
        server.ClientConnected = [&](int32_t id) {
            slotOf.push_back(id);
            closed.push_back(false);
        };
        server.ClientDisconnected = [&](int32_t id) {
            for (size_t i = 0; i < slotOf.size(); ++i) closed[i] = closed[i] || slotOf[i] == id;
        };
        server.SetUnfinishedLimit(c.limit);
        server.Init(0, "127.0.0.1");
        std::vector<int> links;
        const std::string framed = Framed(message);
        // What the links left open hold once the service has read all they sent.
        const auto held = [&] {
            size_t bytes = 0;
            for (size_t i = 0; i < links.size(); ++i)
                if (!closed[i]) bytes += 4 + c.sent[i];
            return bytes;
        };
        for (const size_t sent : c.sent) {
            links.push_back(RawConnect(server.ListeningPort()));
            ASSERT_GE(links.back(), 0);
            // The service reads on this thread: a send it cannot take at once waits with the loop running.
            ::fcntl(links.back(), F_SETFL, O_NONBLOCK);
            ASSERT_TRUE(WaitUntil([&] { return slotOf.size() == links.size(); }));
            WriteAll(links.back(), framed.substr(0, 4 + sent));
            ASSERT_TRUE(WaitUntil([&] { return server.UnfinishedBytes() == held(); }))
                << server.UnfinishedBytes() << " held, " << held() << " sent";
        }
        RunFor(200);
        EXPECT_EQ(static_cast<size_t>(std::count(closed.begin(), closed.end(), true)), c.closed);
        EXPECT_LE(server.UnfinishedBytes(), c.limit);
        if (c.closed == 1) {
            EXPECT_TRUE(closed[1]) << "not the link that held the most";
        }

        // The links left finish their messages, which are handed over whole:
        // one after another, since rests that arrive in pieces side by side
        // may hold more than the limit together.
        size_t finished = 0;
        for (size_t i = 0; i < links.size(); ++i) {
            if (closed[i]) continue;
            WriteAll(links[i], framed.substr(4 + c.sent[i]));
            ++finished;
            EXPECT_TRUE(WaitUntil([&] { return handed == finished; })) << handed;
        }
        EXPECT_EQ(finished, links.size() - c.closed);
        EXPECT_TRUE(WaitUntil([&] { return server.UnfinishedBytes() == 0; }));
        for (int fd : links) ::close(fd);
    }
}

namespace {
// The bytes this process has taken from the heap and not given back.
size_t HeapInUse() {
    const struct mallinfo2 heap = ::mallinfo2();
    return heap.uordblks + heap.hblkhd;
}
}  // namespace

// Secure links that do not read: what waits for them, protected or not, and
// the rooms that keep it, count in what their answers hold, so that a crowd
// of such links holds the service's memory to the limit (and little more)
// however the secure link keeps it. Those left get every answer once they read.
TEST(SocketServerAnswers, SecureLinksThatDoNotReadHoldTheServiceToTheLimit) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's heap is not the process's own";
#endif
    constexpr int kLinks = 16;
    constexpr int kSecureRequests = 160;  // 10 MiB of answers a link: more than the system's buffers hold
    constexpr size_t kLimit = size_t{2} << 20;
    const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    SocketServer server;
    server.LinkKey = [&] { return key; };
    std::vector<int32_t> connected, disconnected;
    const std::string answer(kAnswerBytes, 'a');
    server.MessageReceived = [&](int32_t id, std::string_view) { server.SendData(answer, id); };
    server.ClientConnected = [&](int32_t id) { connected.push_back(id); };
    server.ClientDisconnected = [&](int32_t id) { disconnected.push_back(id); };
    server.SetAnswersLimit(kLimit);
    server.Init(0, "127.0.0.1");
    std::vector<std::unique_ptr<ScriptedSecureClient>> links;
    for (int i = 0; i < kLinks; ++i) {
        // The system holds little of the answers.
        links.push_back(std::make_unique<ScriptedSecureClient>(key, server.ListeningPort(), 16384));
        ASSERT_TRUE(links.back()->Handshake());
    }
    ASSERT_TRUE(WaitUntil([&] { return connected.size() == links.size(); }));
    RunFor(200);  // each handshake's end is taken
    std::string requests;
    for (int i = 0; i < kSecureRequests; ++i) requests += Framed("ask " + std::to_string(i));
    {
        // The thread's spare send blocks (a fixed reserve, not the links')
        // are at their most before the links' answers are measured.
        SendBuffer spares;
        const std::string bulk(size_t{32} << 20, 's');
        spares.Append({}, bulk);
    }
    const size_t before = HeapInUse();
    size_t peak = before;
    for (const auto& link : links) link->SendBytes(requests);
    // The system's buffers take their share of the answers first (slowly
    // on a loaded machine); the loop goes on while nobody reads.
    const auto measure = [&] {
        peak = std::max(peak, HeapInUse());
        return !disconnected.empty();
    };
    EXPECT_TRUE(WaitUntil(measure, 60000)) << "the links' answers stayed within the limit";
    WaitUntil([&] { return measure() && false; }, 1500);

    EXPECT_LE(server.AnswerBytes(), kLimit);
    EXPECT_LT(disconnected.size(), links.size()) << "every link was closed";
    EXPECT_LE(peak - before, kLimit + kLimit / 2) << "the service grew by " << (peak - before) / 1024 << " KiB";

    // The links left read all their answers: nothing they asked was lost.
    std::vector<size_t> got(links.size(), 0);
    EXPECT_TRUE(WaitUntil([&] {
        bool all = true;
        for (size_t i = 0; i < links.size(); ++i) {
            if (std::find(disconnected.begin(), disconnected.end(), connected[i]) != disconnected.end()) continue;
            links[i]->ReadPlaintext(got[i]);
            all = all && got[i] == kSecureRequests * (kAnswerBytes + 4);
        }
        return all;
    }, 60000));
    EXPECT_TRUE(WaitUntil([&] { return server.AnswerBytes() == 0; }));
}

// Links that send far more than a turn's worth at once, each waiting for its
// turns meanwhile: what the service holds of what a waiting link sent is one
// small receive's worth (the rest waits in the system's buffers), and a
// secure link keeps no room of its session's for it; every message is
// handed over, no link closed.
TEST(SocketServerAnswers, LinksWaitingForTheirTurnHoldLittleOfWhatTheySent) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizer's heap is not the process's own";
#endif
    constexpr int kLinks = 16;
    constexpr int kMessages = 2048;  // of 1 KiB: 2 MiB a link
    // A receive's worth, the session's room for what comes, a frame's room.
    constexpr size_t kHeldPerLink = 160 << 10;
    const auto key = std::make_shared<const SiteLinkKey>("SiteKeyA", "SiteKeyB");
    std::string burst;
    for (int i = 0; i < kMessages; ++i) burst += Framed(std::string(1024, static_cast<char>('a' + i % 26)));
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure links" : "plain links");
        SocketServer server;
        if (secure) server.LinkKey = [&] { return key; };
        size_t handed = 0, peak = 0;
        std::vector<int32_t> connected, disconnected;
        server.MessageReceived = [&](int32_t, std::string_view message) {
            if (message.size() != 1024) return;
            // Measured while the other links wait for their turns.
            if (++handed % 16 == 0) peak = std::max(peak, HeapInUse());
        };
        server.ClientConnected = [&](int32_t id) { connected.push_back(id); };
        server.ClientDisconnected = [&](int32_t id) { disconnected.push_back(id); };
        server.Init(0, "127.0.0.1");
        std::vector<std::unique_ptr<ScriptedSecureClient>> secureLinks;
        std::vector<int> links;
        std::vector<std::string> bytes;  // what each link sends, as it goes on the wire
        for (int i = 0; i < kLinks; ++i) {
            if (secure) {
                secureLinks.push_back(std::make_unique<ScriptedSecureClient>(key, server.ListeningPort()));
                ASSERT_TRUE(secureLinks.back()->Handshake());
                links.push_back(secureLinks.back()->fd);
                bytes.push_back(secureLinks.back()->Protect(burst));
            } else {
                links.push_back(RawConnect(server.ListeningPort()));
                bytes.push_back(burst);
            }
            ASSERT_GE(links.back(), 0);
            // The service reads on this thread: a send it cannot take at once waits with the loop running.
            ::fcntl(links.back(), F_SETFL, O_NONBLOCK);
        }
        ASSERT_TRUE(WaitUntil([&] { return connected.size() == links.size(); }));
        RunFor(200);  // each handshake's end is taken
        peak = HeapInUse();
        const size_t before = peak;
        // What the system takes of each link's bytes is there before the
        // service reads any of them; the rest follows as it reads.
        std::vector<size_t> taken(links.size(), 0);
        for (size_t i = 0; i < links.size(); ++i) {
            const ssize_t n = ::send(links[i], bytes[i].data(), bytes[i].size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            taken[i] = n > 0 ? static_cast<size_t>(n) : 0;
        }
        for (size_t i = 0; i < links.size(); ++i) {
            while (taken[i] < bytes[i].size()) {
                const ssize_t n = ::send(links[i], bytes[i].data() + taken[i], bytes[i].size() - taken[i], MSG_NOSIGNAL);
                if (n > 0) taken[i] += static_cast<size_t>(n);
                else if (n < 0 && errno == EAGAIN) QCoreApplication::processEvents();
                else break;
            }
        }
        EXPECT_TRUE(WaitUntil([&] {
            peak = std::max(peak, HeapInUse());
            return handed == static_cast<size_t>(kLinks) * kMessages;
        }, 60000)) << handed;

        EXPECT_TRUE(disconnected.empty()) << disconnected.size() << " closed";
        EXPECT_LE(peak - before, kLinks * kHeldPerLink) << "the service grew by " << (peak - before) / 1024 << " KiB";
    }
}

// A crowd of new links that each sent a login's worth (two messages) and wait
// for their turns together, past the service's mark for what waiting links
// hold, beside one link that sends far more than a turn's worth: no link is
// closed, every message is handed over, and what the one holds while it waits
// is one small receive's worth (the rest waits in the system's buffers).
TEST(SocketServerAnswers, AWaitingCrowdOfLoginsIsLeftAloneBesideALinkThatSendsMuch) {
    constexpr int kCrowd = 64;
    constexpr size_t kMark = size_t{64} << 10;  // a third of what the crowd holds
    const std::string login = Framed(std::string(1000, 'l')) + Framed(std::string(2000, 'r'));
    constexpr int kMessages = 2048;  // of 1 KiB: 2 MiB
    std::string burst;
    for (int i = 0; i < kMessages; ++i) burst += Framed(std::string(1024, 'b'));

    SocketServer server;
    server.SetWaitingMark(kMark);
    size_t handed = 0, peak = 0;
    std::vector<int32_t> connected, disconnected;
    server.MessageReceived = [&](int32_t, std::string_view message) {
        ++handed;
        peak = std::max(peak, server.WaitingBytes());
        // A login costs the service thread a while: the crowd's links wait together.
        if (message.size() == 1000) BusyFor(std::chrono::microseconds(500));
    };
    server.ClientConnected = [&](int32_t id) { connected.push_back(id); };
    server.ClientDisconnected = [&](int32_t id) { disconnected.push_back(id); };
    server.Init(0, "127.0.0.1");
    std::vector<int> crowd;
    for (int i = 0; i < kCrowd; ++i) {
        crowd.push_back(RawConnect(server.ListeningPort()));
        ASSERT_GE(crowd.back(), 0);
    }
    const int sender = RawConnect(server.ListeningPort());
    ASSERT_GE(sender, 0);
    ::fcntl(sender, F_SETFL, O_NONBLOCK);
    ASSERT_TRUE(WaitUntil([&] { return connected.size() == kCrowd + 1; }));

    // All of it is in the system's buffers before the service reads any.
    for (int fd : crowd) WriteAll(fd, login);
    size_t taken = 0;
    for (;;) {
        const ssize_t n = ::send(sender, burst.data() + taken, burst.size() - taken, MSG_NOSIGNAL);
        if (n > 0) taken += static_cast<size_t>(n);
        if (taken == burst.size()) break;
        if (n < 0 && errno != EAGAIN) break;
        QCoreApplication::processEvents();
        peak = std::max(peak, server.WaitingBytes());
    }
    EXPECT_TRUE(WaitUntil([&] {
        peak = std::max(peak, server.WaitingBytes());
        return handed == kCrowd * 2 + kMessages;
    }, 60000)) << handed;

    EXPECT_TRUE(disconnected.empty()) << disconnected.size() << " closed";
    EXPECT_LE(peak, kCrowd * login.size() + SocketServer::TurnReadBytes + 4096) << "waiting links held " << peak;
    for (int fd : crowd) ::close(fd);
    ::close(sender);
}
