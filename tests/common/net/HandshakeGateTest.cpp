// The gate of the secure link's handshakes: a full gate makes the next link
// wait, a place given back wakes one waiting link, and handshakes that stall
// give their places up on their own.
#include <gtest/gtest.h>

#include <vector>

#include "HandshakeGate.h"
#include "NetTestSupport.h"

namespace {
std::vector<uint64_t> FillGate(HandshakeGate& gate) {
    std::vector<uint64_t> tickets;
    while (gate.UnderWay() < HandshakeGate::kAtOnce) {
        const uint64_t ticket = gate.Enter([] {});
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
    int firstWoken = 0, secondWoken = 0;
    EXPECT_EQ(gate.Enter([&] { ++firstWoken; }), 0u);
    EXPECT_EQ(gate.Enter([&] { ++secondWoken; }), 0u);

    gate.Leave(tickets.back());
    tickets.pop_back();
    EXPECT_EQ(firstWoken, 1);
    EXPECT_EQ(secondWoken, 0);
    // The woken link asks again and gets the place; a ticket given back twice counts once.
    const uint64_t again = gate.Enter([] {});
    EXPECT_NE(again, 0u);
    gate.Leave(again);
    gate.Leave(again);
    EXPECT_EQ(secondWoken, 1);
    for (uint64_t ticket : tickets) gate.Leave(ticket);
    EXPECT_EQ(gate.UnderWay(), 0u);
}

TEST(HandshakeGate, StalledHandshakesGiveTheirPlacesUp) {
    HandshakeGate& gate = HandshakeGate::ForThisThread();
    const std::vector<uint64_t> stalled = FillGate(gate);
    ASSERT_EQ(gate.UnderWay(), HandshakeGate::kAtOnce);
    bool woken = false;
    ASSERT_EQ(gate.Enter([&] { woken = true; }), 0u);
    // No one gives a place back: the gate's own timer wakes the waiting link.
    EXPECT_TRUE(WaitUntil([&] { return woken; }, 10000));
    EXPECT_EQ(gate.UnderWay(), 0u);
    for (uint64_t ticket : stalled) gate.Leave(ticket);
}
