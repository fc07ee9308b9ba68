#pragma once
// SQL literals in the forms the database layer has always accepted. Values
// from outside are bound by the database layer, never spliced; these literals
// serve statements the programs build from their own values.

#include <ctime>
#include <string>

namespace Util {
// "'" + text with every "'" doubled + "'".
std::string SQLQuote(const std::string& text);
// "#yyyy-mm-dd HH:nn:ss#" (24-hour clock) of a broken-down local date.
std::string SQLDate(const std::tm& date);
// The same of a point in time, in local time.
std::string SQLDate(std::time_t date);
// SQLDate of the local date moved by the standard time-zone bias (to UTC).
std::string SQLDateUTC(const std::tm& localDate);
std::string SQLDateUTC(std::time_t date);
}  // namespace Util
