#include "JetValue.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace Jet {
Date::Date(std::string_view text) {
    // A stamp of 19 characters stays inline; one of 24 goes to the heap, and m_size stays 0
    // because Text() looks at m_long first.
    if (text.size() > InlineRoom) {
        m_long = std::make_unique<const std::string>(text);
        return;
    }
    text.copy(m_chars, text.size());
    m_size = static_cast<uint8_t>(text.size());
}

Date::Date(const Date& other)
    : m_long(other.m_long ? std::make_unique<const std::string>(*other.m_long) : nullptr), m_size(other.m_size) {
    std::memcpy(m_chars, other.m_chars, InlineRoom);
}

Date& Date::operator=(const Date& other) {
    // The copy is complete before it is moved in, so a failed allocation leaves this date
    // unchanged.
    if (this != &other) *this = Date(other);
    return *this;
}

int64_t ToLong(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? 1 : 0;
    if (auto i = std::get_if<int64_t>(&value)) return *i;
    // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Text is cut at the point
    // instead, so "2.5" gives 2.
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
    // Tested here because ToLong would round 0.4 to 0 and make it false.
    if (auto d = std::get_if<double>(&value)) return *d != 0.0;
    return ToLong(value) != 0;
}

std::string ToText(const Value& value) {
    if (auto b = std::get_if<bool>(&value)) return *b ? "True" : "False";
    if (auto i = std::get_if<int64_t>(&value)) return std::to_string(*i);
    if (auto d = std::get_if<double>(&value)) {
        char buffer[64];
        // Fifteen digits hide binary noise: 0.1 + 0.2 prints as 0.3.
        std::snprintf(buffer, sizeof(buffer), "%.15g", *d);
        return buffer;
    }
    if (auto s = std::get_if<std::string>(&value)) return *s;
    if (auto date = std::get_if<Date>(&value)) return std::string(date->Text());
    return {};
}

namespace {
// Writes value as width digits ending before end (leading zeros).
void PutDigits(char* end, int value, int width) {
    // Fills from the right: 7 in width 2 writes '7', then '0' before it.
    for (int i = 0; i < width; ++i, value /= 10) *--end = static_cast<char>('0' + value % 10);
}
}  // namespace

Date MakeDate(int year, int month, int day, int hour, int minute, int second) {
    // The service stamps rows with the time now dozens of times per login, and
    // the formatted print took thirty times as long as the digits written
    // here; a part out of its field's width takes the print's form.
    const auto fits = [](int value, int limit) { return value >= 0 && value < limit; };
    if (fits(year, 10000) && fits(month, 100) && fits(day, 100) && fits(hour, 100) && fits(minute, 100) &&
        fits(second, 100)) {
        char text[] = "0000-00-00 00:00:00";
        // Each pointer is the place just after its field, so the separators stay untouched.
        PutDigits(text + 4, year, 4);
        PutDigits(text + 7, month, 2);
        PutDigits(text + 10, day, 2);
        PutDigits(text + 13, hour, 2);
        PutDigits(text + 16, minute, 2);
        PutDigits(text + 19, second, 2);
        return Date(std::string_view(text, sizeof(text) - 1));
    }
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                  second);
    return Date(buffer);
}

Date Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // tm_year counts from 1900 and tm_mon from 0.
    return MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                    local.tm_sec);
}
}  // namespace Jet
