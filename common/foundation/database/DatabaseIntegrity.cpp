/*
 * Has SQLite check a database file, sorts the findings and rebuilds indexes. A caller passes the
 * lines from Problems to OnlyIndexes, which judges them by their wording, and on true can go on to
 * Reindex. Problems and Reindex each open the file by its path and turn a Jet::Error into text.
 */
#include "DatabaseIntegrity.h"

#include "platform/jet/Database.h"
#include "platform/jet/JetError.h"

namespace DatabaseIntegrity {
namespace {
bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

bool ConcernsAnIndexOnly(const std::string& problem) {
    // "row 12 missing from index X", "wrong # of entries in index X"; a
    // duplicate in a UNIQUE index is no index fault: its rows disagree.
    return (StartsWith(problem, "row ") && problem.find(" missing from index ") != std::string::npos) ||
           StartsWith(problem, "wrong # of entries in index ");
}
}  // namespace

std::vector<std::string> Problems(const std::string& path) {
    std::vector<std::string> problems;
    try {
        Jet::Database::Options options;
        options.readOnly = true;
        const auto db = Jet::Database::Open(path, options);
        db->ForEachRow("PRAGMA integrity_check", {}, [&](const std::vector<Jet::Value>& row) {
            const std::string line = row.empty() ? std::string() : Jet::ToText(row.front());
            // A whole file yields the one row "ok"; dropping it makes an empty list mean no
            // problem.
            if (line != "ok") problems.push_back(line);
            return true;
        });
    } catch (const Jet::Error& error) {
        // Lines gathered before the error stay in the list. This one matches neither index
        // pattern, so OnlyIndexes then answers false.
        problems.push_back("cannot be read: " + std::string(error.what()));
    }
    return problems;
}

bool OnlyIndexes(const std::vector<std::string>& problems) {
    // Without this check the loop would pass an empty list as true.
    if (problems.empty()) return false;
    for (const std::string& problem : problems)
        if (!ConcernsAnIndexOnly(problem)) return false;
    return true;
}

std::string Reindex(const std::string& path) {
    try {
        const auto db = Jet::Database::Open(path);
        db->Execute("REINDEX");
        db->Close();
        return {};
    } catch (const Jet::Error& error) {
        return error.what();
    }
}
}  // namespace DatabaseIntegrity
