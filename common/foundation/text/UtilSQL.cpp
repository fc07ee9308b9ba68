/*
 * Builds SQL literals from text and dates and reads a date literal back. Both SQLDate forms and
 * both SQLDateUTC forms end in the std::tm overload, which alone does the formatting; the others
 * only break a point in time down first, by localtime_r or gmtime_r. UTCSQLDateToLocal runs the
 * opposite way.
 */
#include "UtilSQL.h"

#include <cstdio>

#include "GlobalsErrors.h"
#include "RuntimeError.h"
#include "UtilText.h"

namespace Util {
std::string SQLQuote(const std::string& text) { return "'" + Replace(text, "'", "''") + "'"; }

std::string SQLDate(const std::tm& date) {
    try {
        char buffer[64];
        const int length = std::snprintf(buffer, sizeof(buffer), "#%04d-%02d-%02d %02d:%02d:%02d#", date.tm_year + 1900,
                                         date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec);
        // A four-digit year with two-digit fields fills exactly 21 characters, as in "#2024-03-05
        // 07:08:09#"; year 10000 would give 22 and raises.
        if (length != 21) RaiseError(5, "Util.SQLDate", "Invalid date");
        return buffer;
    } catch (...) {
        Globals::HandleError("Util.SQLDate", true);
    }
    return {};
}

std::string SQLDate(std::time_t date) {
    std::tm local{};
    ::localtime_r(&date, &local);
    return SQLDate(local);
}

std::string SQLDateUTC(const std::tm& localDate) {
    // The zone decides whether summer time applies to that date.
    std::tm copy = localDate;
    copy.tm_isdst = -1;
    const std::time_t instant = ::mktime(&copy);
    std::tm utc{};
    ::gmtime_r(&instant, &utc);
    return SQLDate(utc);
}

std::string SQLDateUTC(std::time_t date) {
    std::tm utc{};
    ::gmtime_r(&date, &utc);
    return SQLDate(utc);
}

std::tm UTCSQLDateToLocal(const std::string& utcDate) {
    std::string text = Trim(utcDate);
    if (text.size() >= 2 && text.front() == '#' && text.back() == '#') text = text.substr(1, text.size() - 2);
    std::tm utc{};
    const char* end = ::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &utc);
    if (!end || *end != '\0') RuntimeError::Raise(RuntimeError::TypeMismatch, "Util.UTCSQLDateToLocal");
    // timegm reads the fields as UTC, where mktime would take them for local time and shift the
    // result by the zone.
    const std::time_t instant = ::timegm(&utc);
    std::tm local{};
    ::localtime_r(&instant, &local);
    return local;
}
}  // namespace Util
