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
// SQLDate of the local date in UTC, converted with the zone's rules for that
// date (summer time included). A local time that a change skips or repeats is
// taken as the zone's C library resolves it.
std::string SQLDateUTC(const std::tm& localDate);
std::string SQLDateUTC(std::time_t date);
// The local date of a UTC date in SQLDate's form ("#yyyy-mm-dd HH:nn:ss#", the
// marks optional), with the zone's rules for that date. Error 13 (type
// mismatch) for a text that is not such a date.
std::tm UTCSQLDateToLocal(const std::string& utcDate);
}  // namespace Util
