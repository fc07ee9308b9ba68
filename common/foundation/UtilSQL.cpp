/*
 * Builds quoted text and date literals for SQL. Each date form ends in the SQLDate that takes a
 * std::tm, which does the formatting; time_t values are broken down to local time first.
 */
#include "UtilSQL.h"

#include <cstdio>

#include "GlobalsErrors.h"
#include "UtilText.h"
#include "UtilTime.h"

namespace Util {
std::string SQLQuote(const std::string& text) { return "'" + Replace(text, "'", "''") + "'"; }

std::string SQLDate(const std::tm& date) {
    try {
        char buffer[64];
        const int length = std::snprintf(buffer, sizeof(buffer), "#%04d-%02d-%02d %02d:%02d:%02d#", date.tm_year + 1900,
                                         date.tm_mon + 1, date.tm_mday, date.tm_hour, date.tm_min, date.tm_sec);
        // Two "#" and 19 characters between them make 21; the year 10000 would give 22 and is
        // refused.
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
    // Calendar arithmetic on the broken-down value: timegm/gmtime treat it as
    // a plain date and time without any zone rules.
    std::tm copy = localDate;
    std::time_t plain = ::timegm(&copy);
    // The bias counts minutes and is added: at -60, local 12:00 becomes 11:00.
    plain += static_cast<std::time_t>(TimeZoneBias()) * 60;
    std::tm moved{};
    ::gmtime_r(&plain, &moved);
    return SQLDate(moved);
}

std::string SQLDateUTC(std::time_t date) {
    std::tm local{};
    ::localtime_r(&date, &local);
    return SQLDateUTC(local);
}
}  // namespace Util
