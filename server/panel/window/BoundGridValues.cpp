/*
 * Converts single values both ways between the database layer's type and the grid's Variant.
 * ToVariant visits whichever alternative is stored and passes dates to DateVariant, which turns
 * their text into a day number; ToJet switches on the Variant's kind. Each call stands alone, the
 * only thing kept being the constant day zero.
 */
#include "BoundGridValues.h"

#include <QDateTime>

namespace {
// Day numbers count from 1899-12-30; the fraction is the time of day.
const QDate& DayZero() {
    static const QDate zero(1899, 12, 30);
    return zero;
}

// Reads the stored form "yyyy-mm-dd HH:nn:ss" by hand: a sort converts every
// date of a column, and a general date parser costs many times more.
bool Digits(const std::string& text, size_t at, size_t count, int& number) {
    // On false, number may hold the digits read so far, so callers must look at the result first.
    number = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
        number = number * 10 + (text[i] - '0');
    }
    return true;
}

Variant DateVariant(const std::string& text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test comes first, so the fixed positions tested after it all exist.
    const bool parsed = text.size() == 19 && Digits(text, 0, 4, year) && text[4] == '-' && Digits(text, 5, 2, month) &&
                        text[7] == '-' && Digits(text, 8, 2, day) && text[10] == ' ' && Digits(text, 11, 2, hour) &&
                        text[13] == ':' && Digits(text, 14, 2, minute) && text[16] == ':' && Digits(text, 17, 2, second);
    const QDate date(year, month, day);
    // Text in another form, or naming no calendar day such as 2023-02-30, stays a text Variant.
    if (!parsed || !date.isValid()) return Variant(text);
    const double days = static_cast<double>(date.toJulianDay() - DayZero().toJulianDay());
    // 1900-01-01 12:00:00 is 2 days after day zero plus 43200 / 86400, giving 2.5.
    return Variant::FromDate(days + (hour * 3600 + minute * 60 + second) / 86400.0);
}
}  // namespace

namespace BoundGridValues {

Variant ToVariant(const Jet::Value& value) {
    struct Convert {
        Variant operator()(Jet::Null) const { return Variant::Null(); }
        Variant operator()(bool v) const { return Variant(v); }
        Variant operator()(int64_t v) const { return Variant(v); }
        Variant operator()(double v) const { return Variant(v); }
        Variant operator()(const std::string& v) const { return Variant(v); }
        Variant operator()(const Jet::Date& v) const { return DateVariant(std::string(v.Text())); }
    };
    return std::visit(Convert{}, value);
}

Jet::Value ToJet(const Variant& value) {
    // Empty is stored as Null too, so it comes back as Null.
    if (value.IsEmpty() || value.IsNull()) return Jet::Null{};
    switch (value.GetKind()) {
    case Variant::Kind::Integer: return value.ToInteger64();
    case Variant::Kind::Double: return value.ToDouble();
    case Variant::Kind::Boolean: return value.ToBool();
    case Variant::Kind::Date: return Jet::Date{value.ToString()};
    default: return value.ToString();
    }
}

}  // namespace BoundGridValues
