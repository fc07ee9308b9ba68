#include "JetValue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace Jet {
int64_t ToLong(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    if (auto i = std::get_if<int64_t>(&value)) return *i;
    if (auto d = std::get_if<double>(&value)) return static_cast<int64_t>(std::llround(*d));
    if (auto s = std::get_if<std::string>(&value)) return std::strtoll(s->c_str(), nullptr, 10);
    return 0;
}

double ToDouble(const Value& value) {
    if (auto d = std::get_if<double>(&value)) return *d;
    if (auto s = std::get_if<std::string>(&value)) return std::strtod(s->c_str(), nullptr);
    return static_cast<double>(ToLong(value));
}

bool ToBool(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b;
    if (auto d = std::get_if<double>(&value)) return *d != 0.0;
    return ToLong(value) != 0;
}

std::string ToText(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? "True" : "False";
    if (auto i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&value)) {
        char buffer[64];
        std::snprintf(buffer, sizeof(buffer), "%.15g", *d);
        return buffer;
    }
    if (auto s = std::get_if<std::string>(&value)) return *s;
    if (auto date = std::get_if<Date>(&value)) return date->text;
    return {};
}

Date MakeDate(int year, int month, int day, int hour, int minute, int second) {
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return Date{buffer};
}

Date Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec);
}
}  // namespace Jet
