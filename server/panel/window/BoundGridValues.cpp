#include "BoundGridValues.h"

#include <QDateTime>

namespace {
// Day numbers count from 1899-12-30; the fraction is the time of day.
const QDate& DayZero() {
    static const QDate zero(1899, 12, 30);
    return zero;
}

Variant DateVariant(const std::string& text) {
    const QDateTime moment = QDateTime::fromString(QString::fromStdString(text), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!moment.isValid()) return Variant(text);
    const double days = static_cast<double>(DayZero().daysTo(moment.date()));
    return Variant::FromDate(days + moment.time().msecsSinceStartOfDay() / 86400000.0);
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
        Variant operator()(const Jet::Date& v) const { return DateVariant(v.text); }
    };
    return std::visit(Convert{}, value);
}

Jet::Value ToJet(const Variant& value) {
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
