#pragma once
// Room "repository", the lowest of the server service: the repository's
// folder, its database and schema upgrades (this file), and the activity log
// (GlobalsServerActivityLog). It uses no other room.
//
// The repository: its folder (the machine setting "Repository Path"), its
// database Frontends.mdb with the schema upgrades from version 1 to 7, the
// built-in group "Everyone", and the one-row Status table.
//
// The repository folder always ends with the path separator. The upgrade runs
// at every opening of the database (the UpdateDatabaseFormat hook); each step
// is one transaction that also records its version, so an interrupted upgrade
// leaves either the step done or nothing of it, and resumes at that step.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "GlobalsDatabase.h"

namespace GlobalsServer {
// The schema version that UpdateDatabaseFormat brings a database to.
constexpr int32_t CurrentDatabaseVersion = 7;
// The group that stands for all users and workstations.
constexpr int32_t EveryoneGroupIDDefault = 1;
constexpr const char* EveryoneGroupName = "Everyone";
constexpr const char* EveryoneGroupDescription = "All users and workstations";
constexpr const char* DatabaseFileName = "Frontends.mdb";

// The repository folder with a trailing separator; when the setting is unset
// the default is written and returned. Failures are reported, and the read
// then returns what it holds.
std::string RepositoryPath();
// Stores the folder with a trailing separator. Nothing is moved or tested.
void SetRepositoryPath(const std::string& folder);
// Places::DefaultRepository(): /var/lib/access-tessaly/Frontends/ installed,
// "Frontends/" beside the executable in a development run.
std::string DefaultRepositoryPath();
// Whether a folder can serve as repository: it exists, and it holds
// Frontends.mdb (or, when no database is required, may also be empty).
bool IsOkayRepositoryDir(const std::string& folder, bool databaseRequired);
// RepositoryPath() + "Frontends.mdb" (the DatabasePath hook).
std::string DatabasePath();
// The repository's modes, whoever made it (the package, a first start, a
// relocation): its folder belongs to root and the administrators group with
// all rights for both, the setgid bit (so that what an administrator's
// control panel makes there keeps the group) and nothing for others, who
// cannot enter it; copies put into it give others nothing either.
constexpr mode_t RepositoryFolderMode = 02770;
// Run as root once the database is open (by the service at every start and
// by a relocation): the folder gets RepositoryFolderMode, the database and
// its -wal and -shm files root and the administrators group, mode 0660.
// Through the folder opened as root's own, never through a link.
void SecureRepositoryFiles();

// The UpdateDatabaseFormat hook: upgrades to CurrentDatabaseVersion, makes
// sure of the group "Everyone" and checks the stored repository path. Raises
// 0x800427DD for a version it does not know; every failure is reported and
// raised again.
void UpdateDatabaseFormat();

// The Status row, opened on first use and kept until CloseRecordsets.
void InitStatus();
Jet::Value GetStatusValue(const std::string& fieldName);
void SetStatusValue(const std::string& fieldName, const Jet::Value& value);
int32_t GetActivityLogEntryCount();
void SetActivityLogEntryCount(int32_t count);
// Releases the cached Status recordset; failures are ignored.
void CloseRecordsets();
// Runs work in one transaction of the repository, rolled back whole (with a
// Settings row left in edit mode cancelled) when work throws, and rethrows.
void InTransaction(const std::function<void()>& work);
// The cached Status recordset (null until InitStatus).
std::shared_ptr<Jet::Recordset>& g_rsStatus();
}  // namespace GlobalsServer
