// The keys a bound grid keeps: finding the items of a value as Variant::Equals
// compares (whole-number keys in rising or falling order by halving, others
// by a scan, texts among them), and newer keys put in front.
#include <gtest/gtest.h>

#include "BoundGridKeys.h"
#include "BoundGridValues.h"

namespace {
BoundGridKeys KeysOf(const std::vector<Jet::Value>& values) {
    BoundGridKeys keys;
    for (const Jet::Value& value : values) keys.Add(value);
    return keys;
}

// What a scan with Variant::Equals finds: the answer every lookup must give.
std::vector<int32_t> Scanned(const BoundGridKeys& keys, const Variant& value) {
    std::vector<int32_t> items;
    for (int32_t item = 1; item <= keys.Count(); ++item)
        if (keys.At(item).Equals(value)) items.push_back(item);
    return items;
}

TEST(BoundGridKeys, ItemsWithAValueAreWhatAScanFinds) {
    const std::vector<std::vector<Jet::Value>> orders = {
        {int64_t{1}, int64_t{2}, int64_t{5}, int64_t{9}},                // rising
        {int64_t{9}, int64_t{5}, int64_t{2}, int64_t{0}, int64_t{-1}},   // falling, with 0 and -1
        {int64_t{5}, int64_t{2}, int64_t{9}, int64_t{2}},                // neither, 2 twice
        {int64_t{3}, std::string("2"), std::string("b"), int64_t{2}},    // texts among numbers
        {},
    };
    const std::vector<Variant> values = {Variant(2),   Variant(2.0),  Variant(2.5),        Variant(9),
                                         Variant(0),   Variant(),     Variant::Null(),     Variant(true),
                                         Variant(-1),  Variant("2"),  Variant("b"),        Variant(int64_t{1} << 40)};
    for (size_t o = 0; o < orders.size(); ++o) {
        const BoundGridKeys keys = KeysOf(orders[o]);
        for (const Variant& value : values)
            EXPECT_EQ(keys.ItemsWithValue(value), Scanned(keys, value)) << "order " << o << ", value " << value.ToString();
    }
}

// Newer keys go in front; the order they make decides how later lookups
// search, and every lookup still finds what a scan finds.
TEST(BoundGridKeys, NewerKeysGoInFront) {
    struct Case {
        std::vector<Jet::Value> listed, newer, together;
    } cases[] = {
        {{int64_t{5}, int64_t{4}}, {int64_t{7}, int64_t{6}}, {int64_t{7}, int64_t{6}, int64_t{5}, int64_t{4}}},
        {{int64_t{5}, int64_t{4}}, {int64_t{3}}, {int64_t{3}, int64_t{5}, int64_t{4}}},  // the order breaks
        {{}, {int64_t{2}, int64_t{1}}, {int64_t{2}, int64_t{1}}},
        {{int64_t{2}}, {}, {int64_t{2}}},
        {{int64_t{2}}, {std::string("x")}, {std::string("x"), int64_t{2}}},
        {{std::string("y")}, {int64_t{4}}, {int64_t{4}, std::string("y")}},
    };
    for (const Case& c : cases) {
        BoundGridKeys keys = KeysOf(c.listed);
        keys.InsertFront(KeysOf(c.newer));
        ASSERT_EQ(keys.Count(), static_cast<int32_t>(c.together.size()));
        for (int32_t item = 1; item <= keys.Count(); ++item) {
            EXPECT_EQ(keys.ValueAt(item), c.together[item - 1]) << item;
            const Variant key = keys.At(item);
            EXPECT_EQ(keys.ItemsWithValue(key), Scanned(keys, key)) << key.ToString();
        }
        for (int64_t absent : {int64_t{1}, int64_t{8}})
            EXPECT_EQ(keys.ItemsWithValue(Variant(absent)), Scanned(keys, Variant(absent)));
    }
}
}  // namespace
