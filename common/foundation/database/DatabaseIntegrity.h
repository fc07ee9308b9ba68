#pragma once
// The integrity of a database file as SQLite judges it (PRAGMA
// integrity_check, every page, index and constraint), for the programs'
// checks, and the one repair that is always safe: indexes rebuilt from their
// tables (REINDEX) when nothing but an index is at fault.

#include <string>
#include <vector>

namespace DatabaseIntegrity {
// What is wrong with the file, one problem a line; none when it is whole. The
// file is opened read-only (it may be in use); a file that cannot be opened
// or read at all gives one line saying why.
std::vector<std::string> Problems(const std::string& path);
// True when there are problems and each concerns an index alone (a row
// missing from it, a wrong count of its entries), which REINDEX rebuilds.
bool OnlyIndexes(const std::vector<std::string>& problems);
// Rebuilds every index of the file from its tables; "" or why it failed.
std::string Reindex(const std::string& path);
}  // namespace DatabaseIntegrity
