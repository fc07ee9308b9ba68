// The gate of the secure link's handshakes: a full gate makes the next link
// wait, a place given back goes to one waiting link (never to a newcomer),
// and handshakes that stall give their places up on their own.
#include <gtest/gtest.h>

#include <vector>

#include "HandshakeGate.h"
#include "NetTestSupport.h"

namespace {
std::vector<uint64_t> FillGate(HandshakeGate& gate) {
    std::vector<uint64_t> tickets;
    while (gate.UnderWay() < HandshakeGate::kAtOnce) {
        const uint64_t ticket = gate.Enter([](uint64_t) { return true; });
        if (ticket == 0) break;
        tickets.push_back(ticket);
    }
    return tickets;
}

// A waiting link that notes the place it is handed.
HandshakeGate::Wake NotedIn(uint64_t& ticket) {
    return [&ticket](uint64_t handed) { return (ticket = handed) != 0; };
}

void GiveOneBack(HandshakeGate& gate, std::vector<uint64_t>& tickets) {
    gate.Leave(tickets.back());
    tickets.pop_back();
}

// The waiting link was handed a place, which the gate counts as held (the
// gate stays full); it is given back with the others.
void ExpectHandedAPlace(HandshakeGate& gate, std::vector<uint64_t>& tickets, uint64_t handed) {
    EXPECT_NE(handed, 0u);
    EXPECT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    tickets.push_back(handed);
}

// Gives every place back: none is held after.
void GiveAllBack(HandshakeGate& gate, const std::vector<uint64_t>& tickets) {
    for (uint64_t ticket : tickets) gate.Leave(ticket);
    EXPECT_EQ(gate.UnderWay(), 0u);
}
}  // namespace

TEST(HandshakeGate, AFullGateWakesOneWaiterForEachPlaceGivenBack) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    ASSERT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    uint64_t firstWoken = 0, secondWoken = 0;
    EXPECT_EQ(gate.Enter(NotedIn(firstWoken)), 0u);
    EXPECT_EQ(gate.Enter(NotedIn(secondWoken)), 0u);

    GiveOneBack(gate, tickets);
    EXPECT_EQ(secondWoken, 0u);
    ExpectHandedAPlace(gate, tickets, firstWoken);
    tickets.pop_back();
    // The woken link holds the place it was handed; a ticket given back twice counts once.
    gate.Leave(firstWoken);
    gate.Leave(firstWoken);
    ExpectHandedAPlace(gate, tickets, secondWoken);
    GiveAllBack(gate, tickets);
}

TEST(HandshakeGate, APlaceGivenBackIsTheWokenLinksNotANewcomers) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    uint64_t woken = 0, newcomer = 0;
    ASSERT_EQ(gate.Enter(NotedIn(woken)), 0u);
    GiveOneBack(gate, tickets);
    ASSERT_NE(woken, 0u);
    // A link whose first bytes are read before the woken one's waits.
    EXPECT_EQ(gate.Enter(NotedIn(newcomer)), 0u);
    gate.Leave(woken);
    EXPECT_NE(newcomer, 0u);
    tickets.push_back(newcomer);
    GiveAllBack(gate, tickets);
}

TEST(HandshakeGate, AWaitingLinkThatWentPassesItsPlaceOn) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    ASSERT_EQ(gate.Enter([](uint64_t) { return false; }), 0u);
    uint64_t next = 0;
    ASSERT_EQ(gate.Enter(NotedIn(next)), 0u);
    GiveOneBack(gate, tickets);
    ExpectHandedAPlace(gate, tickets, next);
    GiveAllBack(gate, tickets);
}

TEST(HandshakeGate, StalledHandshakesGiveTheirPlacesUp) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    const std::vector<uint64_t> stalled = FillGate(gate);
    ASSERT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    uint64_t woken = 0;
    ASSERT_EQ(gate.Enter(NotedIn(woken)), 0u);
    // No one gives a place back: the gate's own timer wakes the waiting link
    // with the place of a stalled one.
    EXPECT_TRUE(WaitUntil([&] { return woken != 0; }, 10000));
    EXPECT_EQ(gate.UnderWay(), 1u);
    gate.Leave(woken);
    for (uint64_t ticket : stalled) gate.Leave(ticket);
}

TEST(HandshakeGate, APlaceIsTakenBackOnlyWhileLinksWaitAndItsHolderIsTold) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> told;
    const auto tell = [&told](uint64_t ticket) { told.push_back(ticket); };
    std::vector<uint64_t> held;
    while (held.size() < HandshakeGate::kAtOnce) held.push_back(gate.Enter([](uint64_t) { return true; }, tell));
    // Older than a fresh handshake, with nobody waiting: they keep their places.
    RunFor(static_cast<int>(HandshakeGate::kFreshMs) + 100);
    EXPECT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    EXPECT_TRUE(told.empty());
    uint64_t woken = 0;
    ASSERT_EQ(gate.Enter(NotedIn(woken)), 0u);
    EXPECT_TRUE(WaitUntil([&] { return woken != 0 && told.size() == HandshakeGate::kAtOnce; }, 10000));
    EXPECT_EQ(std::vector<uint64_t>(told.begin(), told.end()), held) << "each holder is told of its own place";
    gate.Leave(woken);
    for (uint64_t ticket : held) gate.Leave(ticket);
    EXPECT_EQ(gate.UnderWay(), 0u);
}
