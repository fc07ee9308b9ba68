#pragma once
// What the whole road needs before a workstation connects, done as an
// administrator would: a frontend published in the server's repository (its
// rows through the database layer, its files in the version folder), and an
// Access program registered on the workstation. Used by the demo's
// tessaly-road program and by the road's end-to-end test.

#include <cstdint>
#include <string>
#include <vector>

namespace RoadSetup {
struct PublishedFrontend {
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;
    std::string VersionFolder;  // <repository>/<FrontendID>/<FrontendVersionID>/
};

// Publishes a frontend in the repository whose database is repositoryDatabase
// (Frontends.mdb; the repository is its folder), its row written as the
// control panel writes one, with databaseFile as its source: one released
// version "1.0.0" holding a copy of databaseFile (under its own file name) and of iconFile,
// kept in the user's profile, allowed for Access 11 and granted to
// "Everyone". Throws a std::runtime_error when a step fails.
PublishedFrontend PublishFrontend(const std::string& repositoryDatabase, const std::string& name,
                                  const std::string& databaseFile, const std::string& iconFile);

// Makes the development database of a frontend at path (and its folder): a
// database of the kind the control panel opens as a frontend's source, with
// one table holding one row, made by Access 2002 or later.
void MakeSourceDatabase(const std::string& path);

// The command line of a .desktop file's Exec value, split by the
// desktop-entry rules, as a session runs it; empty when the file cannot be
// read or its Exec value not split.
std::vector<std::string> DesktopCommand(const std::string& desktopFile);

// Sets the site's own check value keys in the machine hive under
// TESSALY_ROOT (they go to its secrets file), as an administrator does.
// Throws on failure.
void SetSiteKeys(const std::string& leadingKey, const std::string& trailingKey);

// Registers program as Access of the version (11 for Access 2003) in the
// machine hive under TESSALY_ROOT, the way its setup registers it: the open
// command of "Access.Application.<version>". Throws on failure.
void RegisterAccess(int32_t version, const std::string& program);
}  // namespace RoadSetup
