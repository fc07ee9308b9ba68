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
}  // namespace

TEST(HandshakeGate, AFullGateWakesOneWaiterForEachPlaceGivenBack) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    ASSERT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    uint64_t firstWoken = 0, secondWoken = 0;
    EXPECT_EQ(gate.Enter([&](uint64_t ticket) { return (firstWoken = ticket) != 0; }), 0u);
    EXPECT_EQ(gate.Enter([&](uint64_t ticket) { return (secondWoken = ticket) != 0; }), 0u);

    gate.Leave(tickets.back());
    tickets.pop_back();
    EXPECT_NE(firstWoken, 0u);
    EXPECT_EQ(secondWoken, 0u);
    EXPECT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    // The woken link holds the place it was handed; a ticket given back twice counts once.
    gate.Leave(firstWoken);
    gate.Leave(firstWoken);
    EXPECT_NE(secondWoken, 0u);
    EXPECT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    gate.Leave(secondWoken);
    for (uint64_t ticket : tickets) gate.Leave(ticket);
    EXPECT_EQ(gate.UnderWay(), 0u);
}

TEST(HandshakeGate, APlaceGivenBackIsTheWokenLinksNotANewcomers) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    uint64_t woken = 0;
    ASSERT_EQ(gate.Enter([&](uint64_t ticket) { return (woken = ticket) != 0; }), 0u);
    gate.Leave(tickets.back());
    tickets.pop_back();
    ASSERT_NE(woken, 0u);
    // A link whose first bytes come before the woken one's are read waits.
    bool newcomerWoken = false;
    EXPECT_EQ(gate.Enter([&](uint64_t) { return newcomerWoken = true; }), 0u);
    gate.Leave(woken);
    EXPECT_TRUE(newcomerWoken);
    for (uint64_t ticket : tickets) gate.Leave(ticket);
}

TEST(HandshakeGate, AWaitingLinkThatWentPassesItsPlaceOn) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    std::vector<uint64_t> tickets = FillGate(gate);
    uint64_t next = 0;
    ASSERT_EQ(gate.Enter([](uint64_t) { return false; }), 0u);
    ASSERT_EQ(gate.Enter([&](uint64_t ticket) { return (next = ticket) != 0; }), 0u);
    gate.Leave(tickets.back());
    tickets.pop_back();
    EXPECT_NE(next, 0u);
    EXPECT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    gate.Leave(next);
    for (uint64_t ticket : tickets) gate.Leave(ticket);
    EXPECT_EQ(gate.UnderWay(), 0u);
}

TEST(HandshakeGate, StalledHandshakesGiveTheirPlacesUp) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    const std::vector<uint64_t> stalled = FillGate(gate);
    ASSERT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    uint64_t woken = 0;
    ASSERT_EQ(gate.Enter([&](uint64_t ticket) { return (woken = ticket) != 0; }), 0u);
    // No one gives a place back: the gate's own timer wakes the waiting link
    // with the place of a stalled one.
    EXPECT_TRUE(WaitUntil([&] { return woken != 0; }, 10000));
    EXPECT_EQ(gate.UnderWay(), 1u);
    gate.Leave(woken);
    for (uint64_t ticket : stalled) gate.Leave(ticket);
}
