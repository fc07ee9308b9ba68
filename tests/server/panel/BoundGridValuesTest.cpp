// Values from the database to the grid: stored dates become date values,
// everything else keeps its kind; what does not read as a date stays text.
#include <gtest/gtest.h>

#include "BoundGridValues.h"

TEST(BoundGridValues, StoredDatesBecomeDayNumbersAndOtherValuesKeepTheirKind) {
    struct Case {
        const char* what;
        Jet::Value stored;
        Variant::Kind kind;
        double number;  // the day number or the number; unused for texts and Null
    };
    const std::vector<Case> cases = {
        {"the day the count starts", Jet::Date{"1899-12-30 00:00:00"}, Variant::Kind::Date, 0},
        {"noon of 31 January 2026", Jet::Date{"2026-01-31 12:00:00"}, Variant::Kind::Date, 46053.5},
        {"10 February 2026, after 31 January", Jet::Date{"2026-02-10 00:00:00"}, Variant::Kind::Date, 46063},
        {"a leap day", Jet::Date{"2024-02-29 06:00:00"}, Variant::Kind::Date, 45351.25},
        {"no such day", Jet::Date{"2026-02-30 00:00:00"}, Variant::Kind::Text, 0},
        {"not the stored form", Jet::Date{"31/01/2026"}, Variant::Kind::Text, 0},
        {"Null", Jet::Null{}, Variant::Kind::Null, 0},
        {"a whole number", int64_t{42}, Variant::Kind::Integer, 42},
        {"a yes", true, Variant::Kind::Boolean, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Variant value = BoundGridValues::ToVariant(c.stored);
        EXPECT_EQ(c.kind, value.GetKind());
        if (c.kind == Variant::Kind::Date || c.kind == Variant::Kind::Integer || c.kind == Variant::Kind::Boolean) {
            EXPECT_DOUBLE_EQ(c.number, value.ToDouble());
        }
    }
    // And back: a date is stored in its stored form.
    const Jet::Value back = BoundGridValues::ToJet(BoundGridValues::ToVariant(Jet::Date{"2026-01-31 12:00:00"}));
    ASSERT_TRUE(std::holds_alternative<Jet::Date>(back));
    EXPECT_EQ("2026-01-31 12:00:00", std::get<Jet::Date>(back).Text());
}
