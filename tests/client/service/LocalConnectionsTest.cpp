// The table of the local peers: a generation names one connection only, a
// released slot takes its object with it, and a walk over the table skips a
// connection that ended during an earlier visit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClientConn.h"
#include "LocalConnections.h"

namespace {
// A connection that claims a user without a login and tells when it ends.
class FakeConn : public ClientConn {
public:
    // The remote type goes into the base's identity, where a test picks "UI" or "HELPER". Without
    // onEnd the member stays an empty function.
    FakeConn(const char* remoteType, const std::string& user, std::function<void()> onEnd = {})
        : ClientConn({remoteType, "FakeConn", "Fake", 4}), m_onEnd(std::move(onEnd)) {
        // Set directly, since no login message arrives here. Lookups by user name therefore work
        // as soon as the object is attached.
        m_username = user;
    }
    ~FakeConn() override {
        // Calling an empty std::function throws, and a throw that leaves a destructor ends the
        // process, so connections made without a callback need this test.
        if (m_onEnd) m_onEnd();
    }
    void OnServerConnect() override {}

private:
    void OnLogin(const std::vector<std::string>&) override {}
    bool HandleMessage(const std::string&, const std::string&, const std::string&) override { return false; }

    std::function<void()> m_onEnd;
};

std::shared_ptr<ClientConn> Helper(const std::string& user) { return std::make_shared<FakeConn>("HELPER", user); }
std::shared_ptr<ClientConn> UI(const std::string& user) { return std::make_shared<FakeConn>("UI", user); }
}  // namespace

TEST(LocalConnections, AGenerationReachesOnlyTheConnectionItWasGivenTo) {
    LocalConnections table;
    table.Accept(3);
    const std::string first = table.GenerationText(3);
    EXPECT_EQ(table.FindOfGeneration(3, first), nullptr) << "no object before HELLO";
    const auto earlier = UI("PC\\alice");
    table.Attach(3, earlier);
    EXPECT_EQ(table.FindOfGeneration(3, first), earlier);
    // The empty text must not match an occupied slot, because GenerationText also answers "" for a
    // slot that was released.
    EXPECT_EQ(table.FindOfGeneration(3, ""), nullptr);

    table.Release(3);
    EXPECT_EQ(table.GenerationText(3), "");
    table.Accept(3);
    const auto later = UI("PC\\bob");
    table.Attach(3, later);
    const std::string second = table.GenerationText(3);
    // The slot number is 3 both times, so the generation text is the one thing that tells a late
    // reply for alice's process from one for bob's.
    EXPECT_NE(second, first);
    EXPECT_EQ(table.FindOfGeneration(3, first), nullptr) << "a reply for the earlier process in the slot";
    EXPECT_EQ(table.FindOfGeneration(3, second), later);
    // A valid generation under another slot finds nothing: the pair has to match, not the text
    // alone.
    EXPECT_EQ(table.FindOfGeneration(4, second), nullptr);
}

TEST(LocalConnections, AReleasedSlotTakesItsObjectAndIsGoneBeforeTheObjectEnds) {
    LocalConnections table;
    bool sawItself = true;
    bool ended = false;
    table.Accept(0);
    // The table receives the only reference, so the object ends inside Release and the callback
    // looks into the table while that call is still running. sawItself starts as true, so it turns
    // false only if the callback ran and found slot 0 already empty.
    table.Attach(0, std::make_shared<FakeConn>("UI", "PC\\alice", [&] {
                     sawItself = table.Find(0) != nullptr;
                     ended = true;
                 }));
    table.Release(0);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sawItself);

    // A caller that still holds the object keeps it past the release.
    table.Accept(1);
    auto held = UI("PC\\bob");
    std::weak_ptr<ClientConn> watch = held;
    // After the move the table is the sole owner, as the weak pointer does not count. Find then
    // adds a second owner, which carries the object past Release until the inner block ends.
    table.Attach(1, std::move(held));
    {
        const auto handling = table.Find(1);
        table.Release(1);
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

TEST(LocalConnections, AWalkSkipsAConnectionThatEndedDuringAnEarlierVisit) {
    LocalConnections table;
    // The slots are filled as 4, 0, 2 while the visits are expected in ascending order, so the
    // order of arrival must not show.
    for (int32_t slot : {4, 0, 2}) {
        table.Accept(slot);
        table.Attach(slot, UI("user" + std::to_string(slot)));
    }
    table.Accept(1);  // no object yet: not visited
    std::vector<std::string> visited;
    table.ForEach([&](const std::shared_ptr<ClientConn>& conn) {
        visited.push_back(conn->Username());
        // Slot 2 goes while slot 0 is being visited, so the walk has to bear a removal made by its
        // own visitor. Of slots 0, 1, 2 and 4, only 0 and 4 remain to be reported.
        if (conn->Username() == "user0") table.Release(2);
    });
    EXPECT_EQ(visited, (std::vector<std::string>{"user0", "user4"}));
}

TEST(LocalConnections, TheHelperOfAUserIsTheLowestSlotWithExactlyThatName) {
    LocalConnections table;
    const auto ui = UI("PC\\alice");
    const auto upper = Helper("PC\\ALICE");
    const auto second = Helper("PC\\alice");
    const auto first = Helper("PC\\alice");
    // Slot 5 is attached before slot 2, so the first helper to arrive is not the one expected.
    // Slot 0 is lower still and has the same user, but it is a UI.
    const std::pair<int32_t, std::shared_ptr<ClientConn>> slots[] = {{0, ui}, {1, upper}, {5, second}, {2, first}};
    for (const auto& [slot, conn] : slots) {
        table.Accept(slot);
        table.Attach(slot, conn);
    }
    EXPECT_EQ(table.FindHelperOf("PC\\alice"), first);
    EXPECT_EQ(table.FindHelperOf("PC\\ALICE"), upper);
    EXPECT_EQ(table.FindHelperOf("PC\\carol"), nullptr);
}

TEST(LocalConnections, ASlotPastSixteenBitsIsNotTakenForAnother) {
    LocalConnections table;
    // near is 70000 - 65536 = 4464. Both numbers share their low 16 bits, so a key cut to 16 bits
    // would make them one slot.
    const int32_t far = 70000, near = far - 65536;
    const auto farConn = UI("PC\\alice"), nearConn = UI("PC\\bob");
    table.Accept(far);
    table.Attach(far, farConn);
    table.Accept(near);
    table.Attach(near, nearConn);
    EXPECT_EQ(table.Find(far), farConn);
    EXPECT_EQ(table.Find(near), nearConn);
    EXPECT_EQ(table.FindOfGeneration(far, table.GenerationText(far)), farConn);
    table.Release(near);
    EXPECT_EQ(table.Find(far), farConn);
}
