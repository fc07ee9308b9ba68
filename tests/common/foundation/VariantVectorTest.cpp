/*
 * Checks a growable list of Variants: its reserved storage, searching, access by index, copying
 * and reordering. Reading outside the list is reported and yields Empty, while writing outside it
 * raises an error to the caller. DeepClone also reports its failures and hands back what it had
 * cloned so far. ReportCapture collects the reports, so a test creates it before the calls whose
 * reports it counts.
 */
#include <gtest/gtest.h>

#include "ErrorRecord.h"
#include "ReportCapture.h"
#include "VariantVector.h"
#include "support/RaisedError.h"

namespace {
// A record object as the services keep them in lists.
struct Record : QAVObject {
    explicit Record(std::string n) : name(std::move(n)) {}
    std::string name;
    // Returns a separate object with the same name, so a later change to either one does not show
    // in the other.
    ObjectRef Clone() const override { return std::make_shared<Record>(name); }
};

// An object without a copy operation of its own.
struct Plain : QAVObject {};

// The element at index must hold a Record, because the result of the cast is used without a check.
std::string NameAt(const VariantVector& vv, int32_t index) {
    return std::dynamic_pointer_cast<Record>(vv.Item(index).ToObject())->name;
}
}  // namespace

TEST(VariantVector, StorageGrowsBy100ThenDoubles) {
    VariantVector vv;
    // HighestReserved is an index and not a size, so -1 means that nothing is reserved.
    EXPECT_EQ(vv.HighestReserved(), -1);
    for (int32_t i = 0; i < 201; ++i) ASSERT_EQ(vv.Add(i), i);
    // The doubling applies to the highest index: 398 is twice 199. Doubling the 200 slots instead
    // would end at index 399.
    EXPECT_EQ(vv.HighestReserved(), 398);
    // Removing at -1 or at the count itself, here 201, changes nothing and raises no error.
    vv.Remove(-1);
    vv.Remove(201);
    EXPECT_EQ(vv.Count(), 201);
    // The 200 remaining elements fill indexes 0 to 199, and the reserve shrinks to exactly that.
    // The later elements move up, so index 0 now holds 1.
    vv.Remove(0);
    EXPECT_EQ(vv.HighestReserved(), 199);
    EXPECT_EQ(vv.Item(0).ToLong(), 1);
    vv.Clear();
    EXPECT_EQ(vv.HighestReserved(), -1);
}

TEST(VariantVector, FindKeepsKindsApart) {
    const auto a = std::make_shared<Record>("a");
    const auto twin = std::make_shared<Record>("a");
    VariantVector vv;
    // Positions matter below: "1" is at 0, the number 1 at 1, the same object at 2 and 3, Null at
    // 4 and Empty at 5. A search for 0 passes the first five and stops at Empty.
    vv.Add("1");
    vv.Add(1);
    vv.Add(a);
    vv.Add(a);
    vv.Add(Variant::Null());
    vv.Add(Variant());
    struct Case {
        Variant value;
        int32_t start;
        int32_t position;
        const char* what;
    };
    const Case cases[] = {
        {1, 0, 1, "the number, not the text"},
        {"1", 0, 0, "the text, not the number"},
        {1.0, 0, 1, "a double finds the integer"},
        {a, 0, 2, "the first position of the object"},
        {a, 3, 3, "from a later start"},
        {twin, 0, -1, "another object of equal content"},
        {Variant::Null(), 0, -1, "Null matches nothing"},
        {Variant(), 0, 5, "Empty finds Empty"},
        {0, 0, 5, "0 finds Empty"},
        {"", 0, 5, "the empty text finds Empty"},
        {1, 10, -1, "a start beyond the end"},
    };
    for (const Case& c : cases) EXPECT_EQ(vv.Find(c.start, c.value), c.position) << c.what;
    EXPECT_TRUE(vv.Contains(a));
    EXPECT_FALSE(vv.Contains(twin));

    // Both positions of the object go, not just the first, which leaves four of the six elements.
    vv.RemoveValue(a);
    EXPECT_EQ(vv.Count(), 4);
    EXPECT_EQ(vv.Find(0, a), -1);
    vv.RemoveValue(Variant::Null());
    EXPECT_EQ(vv.Count(), 4);  // Null never matches, not even Null
}

TEST(VariantVector, ReadingBeyondTheEndReportsAndYieldsEmpty) {
    ReportCapture reports;
    VariantVector params;
    params.Add("LOGIN");
    params.Add("x");
    // Index 2 equals the count and is the first one past the end.
    for (const int32_t index : {2, -1, 1000}) {
        const Variant value = params.Item(index);
        EXPECT_TRUE(value.IsEmpty()) << index;
        EXPECT_EQ(value.ToString(), "");
    }
    ASSERT_EQ(reports.Count(), 3u);
    EXPECT_EQ(reports.Heading(), "Error 0x00000009 from VariantVector.Item");
    // A read within the list adds no report, so the count stays at the three failed reads.
    EXPECT_EQ(params[1].ToString(), "x");
    EXPECT_EQ(reports.Count(), 3u);
}

TEST(VariantVector, WritingOutsideTheListFailsToTheCaller) {
    ReportCapture reports;
    VariantVector vv;
    vv.Add(1);
    // Index 1 equals the count, so SetItem cannot be used to append.
    for (const int32_t index : {-1, 1, 50}) {
        EXPECT_EQ(ErrorNumberOf([&] { vv.SetItem(index, 2); }), 9) << index;
    }
    EXPECT_EQ(reports.Count(), 0u);
    // A write replaces the kind along with the value: the integer becomes text.
    vv.SetItem(0, "now text");
    EXPECT_EQ(vv.Item(0).GetKind(), Variant::Kind::Text);
}

TEST(VariantVector, CopySharesObjectsAndDeepCloneDoesNot) {
    const auto a = std::make_shared<Record>("a");
    VariantVector vv;
    vv.Add(a);
    vv.Add(std::make_shared<Record>("b"));

    VariantVector copy = vv.Copy();
    // The copy has its own list but points to the same objects, so the new name shows through vv
    // too.
    std::dynamic_pointer_cast<Record>(copy.Item(0).ToObject())->name = "changed";
    EXPECT_EQ(NameAt(vv, 0), "changed");

    VariantVector deep = vv.DeepClone();
    ASSERT_EQ(deep.Count(), 2);
    std::dynamic_pointer_cast<Record>(deep.Item(0).ToObject())->name = "deep";
    EXPECT_EQ(NameAt(vv, 0), "changed");
    EXPECT_EQ(NameAt(deep, 1), "b");
    // Both objects are named "b", yet Equals compares objects by identity, which proves that the
    // clone is a new one.
    EXPECT_FALSE(deep.Item(1).Equals(vv.Item(1)));
}

TEST(VariantVector, DeepCloneStopsAtAnElementThatCannotClone) {
    struct Case {
        Variant bad;
        const char* heading;
    };
    // The heading tells where cloning failed: a plain value in ToObject, an object without its own
    // copy operation in Clone, and an empty reference in DeepClone itself, hence no "via". The
    // hexadecimal numbers are 424, 438 and 91.
    const Case cases[] = {
        {5, "Error 0x000001A8 from Variant.ToObject via VariantVector.DeepClone"},
        {std::make_shared<Plain>(), "Error 0x000001B6 from QAVObject.Clone via VariantVector.DeepClone"},
        {ObjectRef(), "Error 0x0000005B from VariantVector.DeepClone"},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        VariantVector vv;
        vv.Add(std::make_shared<Record>("first"));
        vv.Add(c.bad);
        vv.Add(std::make_shared<Record>("never"));
        const VariantVector deep = vv.DeepClone();
        // Cloning ends at the bad element. The one before it is kept, and the one after it is not
        // tried.
        ASSERT_EQ(deep.Count(), 1);
        EXPECT_EQ(NameAt(deep, 0), "first");
        ASSERT_EQ(reports.Count(), 1u);
        EXPECT_EQ(reports.Heading(), c.heading);
    }
}

TEST(VariantVector, ReverseAndAppendKeepKinds) {
    VariantVector empty;
    empty.Reverse();
    EXPECT_EQ(empty.Count(), 0);

    const auto a = std::make_shared<Record>("A");
    VariantVector vv;
    vv.Add(a);
    vv.Add(5);
    vv.Reverse();
    EXPECT_EQ(vv.Item(0).ToLong(), 5);
    EXPECT_EQ(vv.Item(1).ToObject(), a);

    // The list is its own source here, so the number of elements to append must be fixed before it
    // grows. 5, a becomes 5, a, 5, a.
    vv.Append(vv);
    ASSERT_EQ(vv.Count(), 4);
    EXPECT_EQ(vv.Item(3).ToObject(), a);
    EXPECT_EQ(vv.Item(2).GetKind(), Variant::Kind::Integer);
}
