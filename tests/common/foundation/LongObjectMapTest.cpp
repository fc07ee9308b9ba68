/*
 * Checks a map from integer keys to shared objects: how its slots grow and are reused, when it
 * lets go of an object, and how entries are reached by key or by position. Conn is the usual
 * stored object; its id tells which instance came back, and its optional counter makes destruction
 * visible. Positions follow slot order rather than insertion order, so tests compare whole key
 * lists.
 */
#include <gtest/gtest.h>

#include "ErrorRecord.h"
#include "LongObjectMap.h"
#include "ReportCapture.h"
#include "support/RaisedError.h"

namespace {
struct Conn : QAVObject {
    // The counter stays the test's own: declare it before the map, so that it outlives the objects
    // that still point to it.
    explicit Conn(int i, int* ended = nullptr) : id(i), endCounter(ended) {}
    ~Conn() override {
        if (endCounter) ++*endCounter;
    }
    int id;
    int* endCounter;
};

// 0 stands for "no object", so test ids start at 1. The cast is not checked: pass only objects
// that are Conn.
int IdOf(const ObjectRef& object) { return object ? std::dynamic_pointer_cast<Conn>(object)->id : 0; }

// The keys of the entries, enumerated as the services do.
std::vector<int> EnumeratedKeys(const LongObjectMap& map) {
    std::vector<int> keys;
    for (int32_t i = 0; i < map.Count(); ++i) keys.push_back(std::stoi(map.Keys(i)));
    return keys;
}
}  // namespace

TEST(LongObjectMap, GrowsOneSlotAtATimeBeyondEleven) {
    LongObjectMap map;
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.SlotCount(), 11);
    // Eleven entries fit the initial slots; the twelfth makes 12, not a doubled 22.
    for (int key = 1; key <= 12; ++key) {
        map.Update(key * 10, std::make_shared<Conn>(key));
        EXPECT_EQ(map.SlotCount(), key <= 11 ? 11 : key);
    }
    EXPECT_EQ(map.Count(), 12);
    EXPECT_EQ(map.Size(), 12);
    EXPECT_EQ(IdOf(map.Item(120)), 12);
    map.Clear();
    EXPECT_EQ(map.Count(), 0);
    EXPECT_EQ(map.SlotCount(), 11);
}

TEST(LongObjectMap, FreedSlotsAreReusedLowestFirst) {
    struct Step {
        char action;  // 'u' update, 'r' remove
        int key;
        std::vector<int> keysAfter;
    };
    // Removing 1 frees the first slot, so 4 lands there and is listed before 2. Once 2 and 4 are
    // gone, 5 takes the first slot and 6 the second. Updating 3 leaves it in its place.
    const std::vector<Step> steps = {
        {'u', 1, {1}},         {'u', 2, {1, 2}},       {'u', 3, {1, 2, 3}}, {'r', 1, {2, 3}},
        {'u', 4, {4, 2, 3}},   {'r', 2, {4, 3}},       {'r', 4, {3}},       {'u', 5, {5, 3}},
        {'u', 6, {5, 6, 3}},   {'u', 3, {5, 6, 3}},    {'r', 9, {5, 6, 3}},
    };
    LongObjectMap map;
    for (const Step& step : steps) {
        if (step.action == 'u') {
            map.Update(step.key, std::make_shared<Conn>(step.key));
        } else {
            EXPECT_EQ(map.Remove(step.key), step.key != 9) << step.key;
        }
        EXPECT_EQ(EnumeratedKeys(map), step.keysAfter) << step.action << step.key;
    }
    EXPECT_EQ(map.SlotCount(), 11);
}

TEST(LongObjectMap, UpdateReplacesAndReleasesThePreviousObject) {
    int ended = 0;
    LongObjectMap map;
    map.Update(7, std::make_shared<Conn>(1, &ended));
    map.Update(7, std::make_shared<Conn>(2, &ended));
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(IdOf(map.Item(7)), 2);
    map.SetItem(7, nullptr);  // an entry without an object still counts
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(map.Count(), 1);
    EXPECT_EQ(map.Item(7), nullptr);
    map.Update(8, std::make_shared<Conn>(3, &ended));
    EXPECT_TRUE(map.Remove(8));
    EXPECT_EQ(ended, 3);
    map.Update(9, std::make_shared<Conn>(4, &ended));
    map.Clear();
    EXPECT_EQ(ended, 4);
}

TEST(LongObjectMap, AnObjectEndingMayUseTheMap) {
    LongObjectMap map;
    struct Reentrant : QAVObject {
        LongObjectMap* map = nullptr;
        // Runs while Remove lets go of the object, so the map must already be consistent by then;
        // otherwise the entry added here could be lost or key 1 could remain.
        ~Reentrant() override { map->Update(99, nullptr); }
    };
    auto object = std::make_shared<Reentrant>();
    object->map = &map;
    map.Update(1, std::move(object));
    EXPECT_TRUE(map.Remove(1));
    EXPECT_EQ(EnumeratedKeys(map), (std::vector<int>{99}));
}

TEST(LongObjectMap, AbsentKeysAndPositionalAccess) {
    ReportCapture reports;
    LongObjectMap map;
    EXPECT_FALSE(map.Remove(3));
    EXPECT_EQ(map.Item(3), nullptr);
    map.Update(-7, std::make_shared<Conn>(1));
    map.Update(0, std::make_shared<Conn>(2));
    EXPECT_EQ(map.Keys(0), "-7");
    EXPECT_EQ(map.Keys(1), "0");
    EXPECT_EQ(IdOf(map.Items(1)), 2);
    EXPECT_EQ(reports.Count(), 0u);

    // With two entries, 2 is still inside the eleven slots and 11 is just beyond them: the limit
    // is the entry count, not the slot count.
    for (const int32_t index : {-1, 2, 11}) {
        EXPECT_EQ(ErrorNumberOf([&] { (void)map.Keys(index); }), 9) << index;
        EXPECT_THROW((void)map.Items(index), QAVError);
        EXPECT_THROW(map.SetItems(index, nullptr), QAVError);
    }
    EXPECT_EQ(ErrorNumberOf([&] { map.SetKeys(0, "seven"); }), 13);
    // The entry changes its key in place and keeps its object: Conn 1, stored under -7, is then
    // found under 12 only.
    map.SetKeys(0, "12");
    map.SetItems(1, std::make_shared<Conn>(5));
    EXPECT_EQ(IdOf(map.Item(12)), 1);
    EXPECT_EQ(IdOf(map.Item(0)), 5);
    EXPECT_EQ(map.Item(-7), nullptr);
    EXPECT_EQ(reports.Count(), 0u);
}
