/*
 * Fills a copy of a template database with rows computed from their own numbers, so the same sizes
 * give the same contents on every run. MakePanelRepository opens the copy and passes the one
 * connection to the three Add functions inside its transaction. Ids count up from 1, which lets
 * later rows name earlier ones by arithmetic instead of a lookup.
 */
#pragma once
// The repository every control-panel benchmark works on: 1,000 frontends of
// 10 versions each, 10,000 workstations, 20,000 users, 20 groups and
// 1,000,000 activity-log rows. It is made from the server's database
// template through the database layer, in one transaction whose statements
// are prepared once (the layer keeps them) and run with bound values.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/jet/Database.h"

namespace Bench {

// Frontends, workstations and users also serve as divisors when rows pick an id, so none of them
// may be 0 while log rows are wanted.
struct PanelRepositorySize {
    int32_t frontends = 1000;
    int32_t versionsPerFrontend = 10;
    int32_t workstations = 10000;
    int32_t users = 20000;
    int32_t groups = 20;
    int32_t logRows = 1000000;
};

namespace PanelRepositoryParts {
// A spread of dates over about three years, one for each number.
inline Jet::Date DateOf(int64_t n) {
    // The day stops at 28, so it exists in every month. For n = 101 this gives 2026-06-18
    // 05:47:53; the dates do not rise with n and repeat after 840 numbers.
    return Jet::MakeDate(2024 + static_cast<int>(n % 3), 1 + static_cast<int>(n % 12), 1 + static_cast<int>(n % 28),
                         static_cast<int>(n % 24), static_cast<int>(n * 7 % 60), static_cast<int>(n * 13 % 60));
}

inline void AddFrontends(Jet::Database& db, const PanelRepositorySize& size) {
    for (int32_t f = 1; f <= size.frontends; ++f) {
        // Every fiftieth frontend is marked unavailable, 20 of the default 1,000.
        db.Execute("INSERT INTO Frontends (FrontendID, FrontendName, FrontendDescription, SourcePath, SourceFilename, "
                   "IsAvailable) VALUES (?, ?, ?, ?, ?, ?)",
                   {int64_t{f}, "Frontend " + std::to_string(f), "The database of department " + std::to_string(f),
                    "\\\\server\\sources\\" + std::to_string(f) + "\\", std::string("App.mdb"), f % 50 != 0});
        for (int32_t v = 1; v <= size.versionsPerFrontend; ++v) {
            db.Execute("INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, VersionDescription, "
                       "CommitDate, Released) VALUES (?, ?, ?, ?, ?)",
                       {int64_t{f}, "1." + std::to_string(v), "Changes of release " + std::to_string(v),
                        DateOf(int64_t{f} * 100 + v), true});
        }
    }
}

inline void AddPeople(Jet::Database& db, const PanelRepositorySize& size) {
    // PanelUsersBench.cpp spells the same UUIDs, computer names and domains for its workstations
    // on line, so both places must change together. The address splits w by 250: workstation
    // 10,000 gets 10.0.40.0.
    for (int32_t w = 1; w <= size.workstations; ++w) {
        db.Execute("INSERT INTO Workstations (WorkstationID, WorkstationUUID, ComputerName, DomainName, "
                   "LastConnected, ClientVersion, ClientIP) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {int64_t{w}, "{" + std::to_string(100000000 + w) + "}", "PC-" + std::to_string(w),
                    "DOMAIN" + std::to_string(w % 5), DateOf(w), std::string("3.1.0"),
                    "10.0." + std::to_string(w / 250) + "." + std::to_string(w % 250)});
    }
    // The last workstation wraps round within the ids just inserted: with 10,000 workstations,
    // user 10,000 gets workstation 1 and user 10,001 gets 2.
    for (int32_t u = 1; u <= size.users; ++u) {
        db.Execute("INSERT INTO Users (UserID, WindowsUsername, FullName, LastWorkstationID, LastTimeSeen) "
                   "VALUES (?, ?, ?, ?, ?)",
                   {int64_t{u}, "DOMAIN" + std::to_string(u % 5) + "\\user" + std::to_string(u),
                    "User Number " + std::to_string(u), int64_t{1 + u % size.workstations}, DateOf(u * 31)});
    }
    for (int32_t g = 1; g <= size.groups; ++g) {
        db.Execute("INSERT INTO Groups (GroupID, GroupName, GroupDescription) VALUES (?, ?, ?)",
                   {int64_t{g}, "Group " + std::to_string(g), "Members of group " + std::to_string(g)});
    }
}

inline void AddLog(Jet::Database& db, const PanelRepositorySize& size) {
    for (int32_t n = 1; n <= size.logRows; ++n) {
        // The remainder plus 1 keeps each reference between 1 and its table's size; entry
        // 1,000,000 names frontend, workstation and user 1 at the default sizes.
        db.Execute("INSERT INTO ActivityLog (LogEntryID, LogTimeStamp, LogEntryTypeID, LogText, FrontendID, "
                   "WorkstationID, UserID) VALUES (?, ?, ?, ?, ?, ?, ?)",
                   {int64_t{n}, DateOf(n), int64_t{n % 7}, "Frontend opened by user " + std::to_string(n % 20000),
                    int64_t{1 + n % size.frontends}, int64_t{1 + n % size.workstations}, int64_t{1 + n % size.users}});
    }
}
}  // namespace PanelRepositoryParts

// Makes the repository at path (replacing a file there) from the template at
// templatePath; answers the seconds it took.
inline double MakePanelRepository(const std::string& path, const std::string& templatePath,
                                  const PanelRepositorySize& size = {}) {
    const auto start = std::chrono::steady_clock::now();
    // copy_file without options fails on an existing target, so the old file goes first; removing
    // a missing one is no error.
    std::filesystem::remove(path);
    std::filesystem::copy_file(templatePath, path);
    auto db = Jet::Database::Open(path);
    db->BeginTrans();
    PanelRepositoryParts::AddFrontends(*db, size);
    PanelRepositoryParts::AddPeople(*db, size);
    PanelRepositoryParts::AddLog(*db, size);
    db->CommitTrans();
    db->Close();
    // The time covers the template's copy, the commit and the close as well as the inserts.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace Bench
