/*
 * Checks how a Variant compares, converts and reports its kind. Tables pair inputs with expected
 * results, and one loop runs the rows, with each row's text naming the one that failed. Equality
 * is by numeric value for numbers, by exact text for texts and by identity for objects, while Null
 * equals nothing. Conversions that cannot succeed raise an error, whose number is compared through
 * ErrorNumberOf. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "ErrorRecord.h"
#include "Variant.h"
#include "support/RaisedError.h"

namespace {
// Nothing sets value, so two instances have equal content and only their identity can tell them
// apart.
struct Thing : QAVObject {
    int value = 0;
};
}  // namespace

TEST(Variant, EqualityRulesOfSearches) {
    const auto a = std::make_shared<Thing>();
    const auto b = std::make_shared<Thing>();
    struct Case {
        Variant left, right;
        bool equal;
        const char* what;
    };
    // Equals is called on the left operand only, so a rule that has to hold both ways needs a
    // second row with the operands swapped, as with {"1", 1} and {1, "1"}.
    const Case cases[] = {
        {1, int64_t{1}, true, "integers of any width"},
        {1, 1.0, true, "integer and double"},
        {2, 2.5, false, "by numeric value"},
        {true, -1, true, "True counts as -1"},
        {false, 0, true, "False counts as 0"},
        {true, 1, false, "True is not 1"},
        {Variant::FromDate(45000.5), 45000.5, true, "a date as its day number"},
        {Variant::FromDate(45000), 45000, true, "a whole date"},
        {"abc", "abc", true, "texts exactly"},
        {"abc", "ABC", false, "letter case counts"},
        {"1", 1, false, "a number never equals a text"},
        {1, "1", false, "... either way round"},
        {true, "True", false, "a Boolean is a number"},
        {Variant(), 0, true, "Empty equals 0"},
        {0.0, Variant(), true, "... as a double"},
        {Variant(), false, true, "... and False"},
        {Variant(), "", true, "Empty equals the empty text"},
        {"", Variant(), true, "... either way round"},
        {Variant(), Variant(), true, "Empty equals Empty"},
        {Variant(), 1, false, "Empty is not 1"},
        {Variant(), " ", false, "Empty is not a blank"},
        {Variant::Null(), Variant::Null(), false, "Null equals nothing"},
        {Variant::Null(), Variant(), false, "... not Empty"},
        {Variant::Null(), 0, false, "... not 0"},
        {"", Variant::Null(), false, "... not the empty text"},
        {a, a, true, "the same object"},
        {a, b, false, "another object of equal content"},
        {a, Variant(), false, "an object and a value never"},
        {0, a, false, "... either way round"},
        {ObjectRef(), ObjectRef(), true, "two empty references are the same"},
        {ObjectRef(), Variant(), false, "an empty reference is still an object"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.left.Equals(c.right), c.equal) << c.what;
    }
}

TEST(Variant, ConversionsAndTheirErrors) {
    EXPECT_EQ(Variant("42").ToLong(), 42);
    EXPECT_EQ(Variant(" -7 ").ToLong(), -7);
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Plain rounding up would
    // give 3 for the first, and truncation would give 3 for the second.
    EXPECT_EQ(Variant(2.5).ToLong(), 2);
    EXPECT_EQ(Variant(3.5).ToLong(), 4);
    // Numeric text ends up with the same rounding as a double, so "2.5" gives 2 as well.
    EXPECT_EQ(Variant("2.5").ToLong(), 2);
    EXPECT_EQ(Variant(true).ToLong(), -1);
    EXPECT_EQ(Variant().ToLong(), 0);
    EXPECT_DOUBLE_EQ(Variant("1.25").ToDouble(), 1.25);
    EXPECT_TRUE(Variant("TRUE").ToBool());
    EXPECT_FALSE(Variant("false").ToBool());
    EXPECT_TRUE(Variant("-1").ToBool());
    EXPECT_FALSE(Variant().ToBool());

    // Empty converts quietly to "" and to 0, whereas a Variant holding the text "" raises error 13
    // when read as a number.
    EXPECT_EQ(Variant().ToString(), "");
    EXPECT_EQ(Variant(int64_t{-5}).ToString(), "-5");
    EXPECT_EQ(Variant(2.5).ToString(), "2.5");
    EXPECT_EQ(Variant(0.1).ToString(), "0.1");
    EXPECT_EQ(Variant(true).ToString(), "True");
    EXPECT_EQ(Variant("Łukasz").ToString(), "Łukasz");
    // Day 0 is 1899-12-30, and the fraction is the time of day: 45000.75 is three quarters of a
    // day, hence 18:00.
    EXPECT_EQ(Variant::FromDate(0).ToString(), "1899-12-30 00:00:00");
    EXPECT_EQ(Variant::FromDate(45000.75).ToString(), "2023-03-15 18:00:00");
    // The fraction counts forward from midnight even for a negative day number: -1 is 1899-12-29,
    // and .25 adds six hours to it instead of taking them away.
    EXPECT_EQ(Variant::FromDate(-1.25).ToString(), "1899-12-29 06:00:00");
    // The value lies a tenth of a second before day 2. Rounding to the nearest second must carry
    // into the date, or the text would show 24:00:00 or the day before.
    EXPECT_EQ(Variant::FromDate(2.0 - 0.1 / 86400).ToString(), "1900-01-01 00:00:00");

    // The conversion sits in a callable so that it runs inside ErrorNumberOf and not while the
    // table is being built, where its error would end the test. 2147483648 in the table is one
    // more than the largest 32-bit value.
    struct Case {
        std::function<void()> action;
        int32_t number;
        const char* what;
    };
    const auto thing = std::make_shared<Thing>();
    const Case cases[] = {
        {[] { (void)Variant::Null().ToLong(); }, 94, "Null to a number"},
        {[] { (void)Variant::Null().ToString(); }, 94, "Null to text"},
        {[] { (void)Variant("abc").ToLong(); }, 13, "text that is no number"},
        {[] { (void)Variant("").ToLong(); }, 13, "the empty text"},
        {[] { (void)Variant("inf").ToDouble(); }, 13, "no infinities"},
        {[] { (void)Variant("2147483648").ToLong(); }, 6, "beyond 32 bits"},
        {[] { (void)Variant(1e300).ToLong(); }, 6, "a huge double"},
        {[thing] { (void)Variant(thing).ToString(); }, 13, "an object as text"},
        {[] { (void)Variant(5).ToObject(); }, 424, "a value as an object"},
    };
    for (const Case& c : cases) EXPECT_EQ(ErrorNumberOf(c.action), c.number) << c.what;

    // The round trip returns the same pointer, not a copy, and the dynamic type survives, so
    // callers can cast back to their own class.
    EXPECT_EQ(Variant(thing).ToObject(), thing);
    EXPECT_EQ(std::dynamic_pointer_cast<Thing>(Variant(thing).ToObject()), thing);
}

// The kind follows from the constructor argument. A string literal needs care, because C++ prefers
// converting a pointer to bool over building a std::string, which would make "x" a Boolean.
TEST(Variant, KindsAreKept) {
    EXPECT_EQ(Variant().GetKind(), Variant::Kind::Empty);
    EXPECT_EQ(Variant::Null().GetKind(), Variant::Kind::Null);
    EXPECT_EQ(Variant(1).GetKind(), Variant::Kind::Integer);
    EXPECT_EQ(Variant(1.0).GetKind(), Variant::Kind::Double);
    EXPECT_EQ(Variant(false).GetKind(), Variant::Kind::Boolean);
    EXPECT_EQ(Variant("x").GetKind(), Variant::Kind::Text);
    EXPECT_EQ(Variant(std::string("x")).GetKind(), Variant::Kind::Text);
    EXPECT_EQ(Variant::FromDate(1).GetKind(), Variant::Kind::Date);
    EXPECT_EQ(Variant(ObjectRef()).GetKind(), Variant::Kind::Object);
    // IsNumber goes by kind and not by content: a date counts as a number, while the text "1" does
    // not, although it converts to one.
    EXPECT_TRUE(Variant::FromDate(1).IsNumber());
    EXPECT_FALSE(Variant("1").IsNumber());
}
