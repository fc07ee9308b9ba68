/*
 * Checks a growable list of 32-bit integers: its storage steps, its two ways of treating
 * duplicates, conversion to and from text, set operations, sorting and searching. Make builds a
 * list through Add, and Values reads it back through Count and Item, so most expectations compare
 * plain vectors. Where an error matters, the tests check the raised number, and some also count
 * the reports caught by ReportCapture.
 */
#include <gtest/gtest.h>

#include <random>

#include "ErrorRecord.h"
#include "LongVector.h"
#include "ReportCapture.h"
#include "support/RaisedError.h"

namespace {
LongVector Make(std::initializer_list<int32_t> values) {
    LongVector lv;
    for (const int32_t v : values) lv.Add(v);
    return lv;
}

std::vector<int32_t> Values(const LongVector& lv) {
    std::vector<int32_t> values;
    for (int32_t i = 0; i < lv.Count(); ++i) values.push_back(lv.Item(i));
    return values;
}

using Ints = std::vector<int32_t>;
}  // namespace

TEST(LongVector, StorageGrowsBy100ThenDoublesAndShrinksOnRemove) {
    LongVector lv;
    EXPECT_EQ(lv.HighestReserved(), -1);
    for (int32_t i = 0; i < 201; ++i) {
        lv.Add(i);
        // The 101st value takes the highest index from 99 to 199. The 201st doubles that index,
        // not the number of places: 2 * 199 = 398.
        const int32_t expected = i < 100 ? 99 : (i < 200 ? 199 : 398);
        ASSERT_EQ(lv.HighestReserved(), expected) << i + 1 << " values";
    }
    // Removal trims the storage to the 200 values left, so the highest index drops from 398 to
    // 199.
    lv.Remove(200);
    EXPECT_EQ(lv.HighestReserved(), 199);
    EXPECT_EQ(lv.Item(199), 199);
    lv.Clear();
    EXPECT_EQ(lv.Count(), 0);
    EXPECT_EQ(lv.HighestReserved(), -1);
}

TEST(LongVector, DuplicateModesAndRemove) {
    LongVector lv = Make({5, 5, 3});
    EXPECT_EQ(Values(lv), (Ints{5, 5, 3}));
    // With false, a value already in the list is skipped; the two 5s added earlier stay.
    lv.Add(5, false);
    lv.Add(3, false);
    EXPECT_EQ(Values(lv), (Ints{5, 5, 3}));
    lv.Add(4, false);
    EXPECT_EQ(Values(lv), (Ints{5, 5, 3, 4}));

    ReportCapture reports;
    // Count() is one past the last index. Remove ignores positions outside the list, without an
    // error or a report, unlike Item and SetItem.
    lv.Remove(lv.Count());
    lv.Remove(-1);
    EXPECT_EQ(Values(lv), (Ints{5, 5, 3, 4}));
    lv.Remove(1);
    EXPECT_EQ(Values(lv), (Ints{5, 3, 4}));
    // Only one 5 is left at this point, so this does not show what RemoveLong does with repeated
    // values.
    lv.RemoveLong(5);
    lv.RemoveLong(9);
    EXPECT_EQ(Values(lv), (Ints{3, 4}));
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(LongVector, ItemOutsideTheListRaisesError9) {
    LongVector lv = Make({1, 2});
    // Two values added one by one reserve indexes 0 to 99, so 2 and 50 lie within the storage: the
    // check has to go by Count.
    for (const int32_t index : {-1, 2, 50}) {
        EXPECT_EQ(ErrorNumberOf([&] { (void)lv.Item(index); }), 9) << index;
        EXPECT_THROW(lv.SetItem(index, 0), QAVError);
    }
    lv[0] = 10;
    lv.SetItem(1, 20);
    EXPECT_EQ(Values(lv), (Ints{10, 20}));
}

TEST(LongVector, TextForms) {
    struct Case {
        std::string text, delimiter;
        Ints values;
    };
    // Blanks around a piece and a leading plus are accepted, as are both ends of the 32-bit range.
    const Case cases[] = {
        {"", ",", {}},
        {"7", ",", {7}},
        {"-1,0,2147483647", ",", {-1, 0, 2147483647}},
        {"-2147483648", ",", {-2147483648}},
        {" 2 , +7,8 ", ",", {2, 7, 8}},
        {"2;7", ";", {2, 7}},
    };
    for (const Case& c : cases) {
        // The 99 must be gone afterwards: FromString replaces the contents instead of adding to
        // them.
        LongVector lv = Make({99});
        lv.FromString(c.text, c.delimiter);
        EXPECT_EQ(Values(lv), c.values) << c.text;
        // Parsing reserves exactly as many places as there are values, without the spare 100 of
        // Add; for empty text that gives -1.
        EXPECT_EQ(lv.HighestReserved(), lv.Count() - 1) << c.text;
    }
    EXPECT_EQ(LongVector().ToString(","), "");
    EXPECT_EQ(Make({7}).ToString(","), "7");
    EXPECT_EQ(Make({-1, 0, 2147483647}).ToString(","), "-1,0,2147483647");
    EXPECT_EQ(Make({2, 7, 8}).ToString(", "), "2, 7, 8");
}

TEST(LongVector, FromStringWithABadPieceReportsAndRaises) {
    struct Case {
        std::string text;
        int32_t number;
        Ints values;  // what the list holds afterwards
    };
    // A failure leaves the list at its full length, one place per piece, with zeros from the bad
    // piece on: "1,x,2" gives 1, 0, 0. A trailing delimiter counts as an empty last piece. Text
    // that is no whole number raises 13, a number beyond 32 bits raises 6.
    const Case cases[] = {
        {"1,,2", 13, {1, 0, 0}},
        {"1,x,2", 13, {1, 0, 0}},
        {"1.5", 13, {0}},
        {"3,2147483648", 6, {3, 0}},
        {"1,2,", 13, {1, 2, 0}},
    };
    for (const Case& c : cases) {
        // A fresh capture for each text, so that the count of one report applies to that text
        // alone.
        ReportCapture reports;
        LongVector lv;
        EXPECT_EQ(ErrorNumberOf([&] { lv.FromString(c.text, ","); }), c.number) << c.text;
        EXPECT_EQ(Values(lv), c.values) << c.text;
        ASSERT_EQ(reports.Count(), 1u) << c.text;
        EXPECT_NE(reports.Heading().find("from LongVector.FromString"), std::string::npos) << reports.Heading();
    }
}

TEST(LongVector, SetOperations) {
    struct Case {
        Ints self, other;
        Ints unionOf, intersection, difference;
        bool equal;
    };
    // Union takes the other list whole, repeats included, then adds its own values not yet
    // present: {3, 4, 4} gains 1 and a single 2. Intersection keeps the receiver's order and drops
    // repeats, while Subtract keeps them. Equality depends on order, so {1, 2} and {2, 1} differ.
    const Case cases[] = {
        {{1, 2, 2, 3}, {3, 4, 4}, {3, 4, 4, 1, 2}, {3}, {1, 2, 2}, false},
        {{1, 2}, {2, 1}, {2, 1}, {1, 2}, {}, false},
        {{}, {}, {}, {}, {}, true},
        {{4, 4, 1}, {}, {4, 1}, {}, {4, 4, 1}, false},
        {{}, {5, 5}, {5, 5}, {}, {}, false},
        {{1, 1, 2}, {1, 1, 2}, {1, 1, 2}, {1, 2}, {}, true},
    };
    for (const Case& c : cases) {
        LongVector self;
        for (const int32_t v : c.self) self.Add(v);
        LongVector other;
        for (const int32_t v : c.other) other.Add(v);
        EXPECT_EQ(Values(self.Union(other)), c.unionOf);
        EXPECT_EQ(Values(self.Intersection(other)), c.intersection);
        EXPECT_EQ(Values(self.Subtract(other)), c.difference);
        EXPECT_EQ(self.Equals(other), c.equal);
        EXPECT_EQ(Values(self), c.self) << "the receiving list is never changed";
    }
}

TEST(LongVector, SortReverseFindAndCopies) {
    LongVector lv = Make({3, -1, 2});
    lv.Sort();
    EXPECT_EQ(Values(lv), (Ints{-1, 2, 3}));
    lv.Reverse();
    EXPECT_EQ(Values(lv), (Ints{3, 2, -1}));
    LongVector empty;
    empty.Reverse();
    empty.Sort();
    EXPECT_EQ(empty.Count(), 0);

    // The fixed seed gives the same values at every run. They range from -100 to 99, so 50000 of
    // them make long runs of equal values for the sort.
    std::mt19937 rng(11);
    LongVector big;
    std::vector<int32_t> expected;
    for (int i = 0; i < 50000; ++i) {
        const int32_t v = static_cast<int32_t>(rng() % 200) - 100;
        big.Add(v);
        expected.push_back(v);
    }
    big.Sort();
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Values(big), expected);

    const LongVector ids = Make({4, 8, 4});
    // The first argument is the start position, the second the value: from 1 on, the next 4 is at
    // index 2. A start at or past the end finds nothing and gives -1 instead of an error.
    EXPECT_EQ(ids.Find(0, 4), 0);
    EXPECT_EQ(ids.Find(1, 4), 2);
    EXPECT_EQ(ids.Find(3, 4), -1);
    EXPECT_EQ(ids.Find(7, 4), -1);
    EXPECT_TRUE(ids.Contains(8));
    EXPECT_FALSE(ids.Contains(5));

    LongVector clone = ids.Clone();
    LongVector copy = ids.Copy();
    // Changing one value in the clone and adding one to the copy must both leave ids alone:
    // neither shares its storage.
    clone[0] = 0;
    copy.Add(1);
    EXPECT_EQ(Values(ids), (Ints{4, 8, 4}));

    LongVector self = Make({1, 2});
    // The list is source and target at once, so the number of values to take has to be settled
    // before it grows.
    self.Append(self);
    EXPECT_EQ(Values(self), (Ints{1, 2, 1, 2}));
    // Values added during the call count as present too: 2 is skipped, the first 3 goes in, the
    // second does not.
    self.AddAll(Make({2, 3, 3}), false);
    EXPECT_EQ(Values(self), (Ints{1, 2, 1, 2, 3}));
}

TEST(LongVector, FindFromANegativePositionReportsAndRaises) {
    ReportCapture reports;
    const LongVector lv = Make({1});
    EXPECT_THROW((void)lv.Find(-1, 1), QAVError);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.Heading(), "Error 0x00000009 from LongVector.Find");
}
