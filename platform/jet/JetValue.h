#pragma once
// The values that travel through the database layer: Null, Yes/No, whole
// numbers, floating numbers, text (UTF-8) and dates. Dates are kept as text
// "yyyy-mm-dd HH:nn:ss", the form in which they are stored, so they sort.
//
// The layer has no dependency on the foundation: the foundation converts these
// to and from its own Variant.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Jet {
using Null = std::monostate;

// A date's text, "yyyy-mm-dd HH:nn:ss" when the service made it; a date
// column hands back whatever text it holds, kept as it came. The service
// stamps and copies dozens of dates a login: a text of the stored form lies
// in the value itself (no heap block per copy, as a string of 19 characters
// would take); only a longer one gets a block of its own.
class Date {
public:
    Date() = default;
    explicit Date(std::string_view text);
    Date(const Date& other);
    Date& operator=(const Date& other);
    Date(Date&& other) noexcept = default;
    Date& operator=(Date&& other) noexcept = default;

    std::string_view Text() const { return m_long ? std::string_view(*m_long) : std::string_view(m_chars, m_size); }
    bool operator==(const Date& other) const { return Text() == other.Text(); }

private:
    // Room for the stored form with milliseconds; a value no larger than a string.
    static constexpr size_t InlineRoom = 23;
    std::unique_ptr<const std::string> m_long;  // a text past InlineRoom
    char m_chars[InlineRoom] = {};
    uint8_t m_size = 0;
};

using Value = std::variant<Null, bool, int64_t, double, std::string, Date>;
using Params = std::vector<Value>;

inline bool IsNull(const Value& value) { return std::holds_alternative<Null>(value); }
// Conversions used by callers that know what a column holds. Null converts to
// 0, false or "" respectively; text that is not a number converts to 0.
int64_t ToLong(const Value& value);
double ToDouble(const Value& value);
bool ToBool(const Value& value);
std::string ToText(const Value& value);
// A date from its parts, and the local time now, in the stored form.
Date MakeDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
Date Now();
}  // namespace Jet
