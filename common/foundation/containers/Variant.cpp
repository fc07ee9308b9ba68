#include "Variant.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "RuntimeError.h"

namespace {
std::string Trimmed(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

// A decimal number in the text (blanks around it, an optional sign, digits
// with an optional fraction and exponent); false when it holds none.
bool ParseNumber(const std::string& text, double& value) {
    std::string number = Trimmed(text);
    // from_chars accepts a leading minus but no plus, so a plus is dropped first.
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    if (number.empty()) return false;
    // Keeps out words such as "inf" and "nan", which from_chars would take as numbers.
    for (const char c : number) {
        const bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+';
        if (!allowed) return false;
    }
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value, std::chars_format::general);
    // The whole text must be used up: "12-3" stops after 12 and is refused. A number beyond the
    // range of a double, such as "1e999", also counts as no number.
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

// Accepts plain whole numbers that fit 64 bits. A fraction, an exponent or too many digits gives
// false, and ToInteger64 then tries ParseNumber.
bool ParseInteger(const std::string& text, int64_t& value) {
    std::string number = Trimmed(text);
    if (!number.empty() && number[0] == '+') number.erase(0, 1);
    const char* end = number.data() + number.size();
    const auto [ptr, ec] = std::from_chars(number.data(), end, value);
    return !number.empty() && ec == std::errc() && ptr == end;
}

int64_t RoundToInteger(double value, const char* source) {
    const double rounded = std::nearbyint(value);  // the default rounding: a half to the even integer
    // The lower bound is -2^63, which fits; the upper is 2^63, which does not, hence >= on one
    // side and < on the other. NaN fails both comparisons, so the negated test catches it too. The
    // check must come before the cast, which is undefined for values out of range.
    if (!(rounded >= -9223372036854775808.0 && rounded < 9223372036854775808.0)) {
        RuntimeError::Raise(RuntimeError::Overflow, source);
    }
    return static_cast<int64_t>(rounded);
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian calendar).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    // Counts from 0000-03-01, so that the leap day is the last day of a year that starts in March.
    // An era is 400 years or 146097 days. For day 0: 719468 lies in era 4, day 135080 of it, year
    // 369, day 306 of that year; monthIndex 10 is January, day 1, and the year is 369 + 1600 + 1 =
    // 1970.
    days += 719468;
    // Division truncates toward zero, so negative days are shifted first to get the era below.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    // January and February belong to the March-based year before, hence the added 1.
    year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

std::string DateText(double dayNumber) {
    // Ruled out before the cast below, which has no defined result for NaN, infinity or huge
    // values.
    if (!std::isfinite(dayNumber) || std::fabs(dayNumber) > 3e6) {
        RuntimeError::Raise(RuntimeError::Overflow, "Variant.ToString");
    }
    // Day number -1.25 splits into day -1 and a quarter of a day: 1899-12-29 06:00:00, not 18:00
    // of the day before.
    int64_t days = static_cast<int64_t>(std::trunc(dayNumber));
    // The time of day runs forward from the date, also before day 0.
    int64_t seconds = std::llround(std::fabs(dayNumber - static_cast<double>(days)) * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes midnight of day 2
    // instead of 24:00:00.
    if (seconds >= 86400) {
        seconds -= 86400;
        ++days;
    }
    int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilFromDays(days - 25569, year, month, day);  // day 25569 is 1970-01-01
    char text[96];
    std::snprintf(text, sizeof(text), "%04lld-%02u-%02u %02lld:%02lld:%02lld", static_cast<long long>(year), month, day,
                  static_cast<long long>(seconds / 3600), static_cast<long long>(seconds / 60 % 60),
                  static_cast<long long>(seconds % 60));
    return text;
}
}  // namespace

Variant Variant::Null() {
    Variant value;
    value.m_kind = Kind::Null;
    return value;
}

Variant Variant::FromDate(double dayNumber) {
    Variant value(dayNumber);
    // The constructor has marked the value Double; changing the kind is enough, as both kinds read
    // the same double.
    value.m_kind = Kind::Date;
    return value;
}

bool Variant::IsNumber() const {
    return m_kind == Kind::Integer || m_kind == Kind::Double || m_kind == Kind::Boolean || m_kind == Kind::Date;
}

int64_t Variant::ToInteger64() const {
    switch (m_kind) {
    case Kind::Empty: return 0;
    case Kind::Integer: return std::get<int64_t>(m_value);
    case Kind::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Kind::Double:
    case Kind::Date: return RoundToInteger(std::get<double>(m_value), "Variant.ToInteger64");
    case Kind::Text: {
        const std::string& text = std::get<std::string>(m_value);
        int64_t whole = 0;
        // Whole numbers are read directly because a double holds integers exactly only up to 2^53:
        // "9007199254740993" would come back as 9007199254740992. Texts such as "2.5" or "1e3"
        // take the second way and give 2 and 1000.
        if (ParseInteger(text, whole)) return whole;
        double number = 0;
        if (ParseNumber(text, number)) return RoundToInteger(number, "Variant.ToInteger64");
        RuntimeError::Raise(RuntimeError::TypeMismatch, "Variant.ToInteger64");
    }
    case Kind::Null: RuntimeError::Raise(RuntimeError::InvalidUseOfNull, "Variant.ToInteger64");
    case Kind::Object: break;
    }
    RuntimeError::Raise(RuntimeError::TypeMismatch, "Variant.ToInteger64");
}

int32_t Variant::ToLong() const {
    const int64_t value = ToInteger64();
    // 3000000000 fits 64 bits and fails here; a number beyond 64 bits has already been reported by
    // ToInteger64 under its own name.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        RuntimeError::Raise(RuntimeError::Overflow, "Variant.ToLong");
    }
    return static_cast<int32_t>(value);
}

double Variant::ToDouble() const {
    switch (m_kind) {
    case Kind::Empty: return 0;
    case Kind::Integer: return static_cast<double>(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? -1 : 0;
    case Kind::Double:
    case Kind::Date: return std::get<double>(m_value);
    case Kind::Text: {
        double number = 0;
        if (ParseNumber(std::get<std::string>(m_value), number)) return number;
        break;
    }
    case Kind::Null: RuntimeError::Raise(RuntimeError::InvalidUseOfNull, "Variant.ToDouble");
    case Kind::Object: break;
    }
    RuntimeError::Raise(RuntimeError::TypeMismatch, "Variant.ToDouble");
}

bool Variant::ToBool() const {
    if (m_kind == Kind::Text) {
        const std::string text = Trimmed(std::get<std::string>(m_value));
        std::string lower;
        for (const char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == "true") return true;
        if (lower == "false") return false;
    }
    if (m_kind == Kind::Boolean) return std::get<bool>(m_value);
    if (m_kind == Kind::Null) RuntimeError::Raise(RuntimeError::InvalidUseOfNull, "Variant.ToBool");
    // Tested as a double, without rounding, so 0.3 is true although ToInteger64 makes it 0.
    return ToDouble() != 0;
}

std::string Variant::ToString() const {
    switch (m_kind) {
    case Kind::Empty: return {};
    case Kind::Integer: return std::to_string(std::get<int64_t>(m_value));
    case Kind::Boolean: return std::get<bool>(m_value) ? "True" : "False";
    case Kind::Double: {
        char text[40];
        // Fifteen digits hide the binary remainder: 0.1 + 0.2 prints as 0.3. Large values switch
        // to an exponent, 1E+20.
        std::snprintf(text, sizeof(text), "%.15G", std::get<double>(m_value));
        return text;
    }
    case Kind::Date: return DateText(std::get<double>(m_value));
    case Kind::Text: return std::get<std::string>(m_value);
    case Kind::Null: RuntimeError::Raise(RuntimeError::InvalidUseOfNull, "Variant.ToString");
    case Kind::Object: break;
    }
    RuntimeError::Raise(RuntimeError::TypeMismatch, "Variant.ToString");
}

// A text must hold the day number itself; a written date such as "2020-01-31" is a type mismatch.
double Variant::ToDate() const { return ToDouble(); }

ObjectRef Variant::ToObject() const {
    if (m_kind != Kind::Object) RuntimeError::Raise(RuntimeError::ObjectRequired, "Variant.ToObject");
    return std::get<ObjectRef>(m_value);
}

bool Variant::Equals(const Variant& other) const {
    // Objects are settled first, by identity; two Object values that both hold no object are
    // equal.
    if (IsObject() || other.IsObject()) {
        return IsObject() && other.IsObject() && std::get<ObjectRef>(m_value) == std::get<ObjectRef>(other.m_value);
    }
    if (IsNull() || other.IsNull()) return false;
    if (IsEmpty() && other.IsEmpty()) return true;
    const bool text = m_kind == Kind::Text;
    const bool otherText = other.m_kind == Kind::Text;
    // After this block neither side is an object, Null or a text, so the conversions below cannot
    // raise.
    if (text || otherText) {
        // Empty stands for the empty text beside a text.
        if (IsEmpty()) return std::get<std::string>(other.m_value).empty();
        if (other.IsEmpty()) return std::get<std::string>(m_value).empty();
        if (text && otherText) return std::get<std::string>(m_value) == std::get<std::string>(other.m_value);
        return false;
    }
    // Two numbers, or a number and Empty (which counts as 0).
    const auto whole = [](const Variant& v) {
        return v.m_kind == Kind::Empty || v.m_kind == Kind::Integer || v.m_kind == Kind::Boolean;
    };
    // Compared as integers to keep every digit: 2^53 and 2^53 + 1 differ here but would be equal
    // as doubles. True matches the integer -1.
    if (whole(*this) && whole(other)) return ToInteger64() == other.ToInteger64();
    // At least one side is a Double or Date, so both are compared as doubles, without tolerance.
    return ToDouble() == other.ToDouble();
}
