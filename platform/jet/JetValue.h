#pragma once
// The values that travel through the database layer: Null, Yes/No, whole
// numbers, floating numbers, text (UTF-8) and dates. Dates are kept as text
// "yyyy-mm-dd HH:nn:ss", the form in which they are stored, so they sort.
//
// The layer has no dependency on the foundation: the foundation converts these
// to and from its own Variant.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace Jet {
using Null = std::monostate;

struct Date {
    std::string text;  // "yyyy-mm-dd HH:nn:ss"
    bool operator==(const Date&) const = default;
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
