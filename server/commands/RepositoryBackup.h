#pragma once
// QAVServer -backup FOLDER: one consistent backup of the server (BackupFolder
// says what it holds), taken while the service runs.
//
// The repository is held under its shared lock (RepositoryLock) for as long
// as the backup runs: publishing, deleting and moving wait for it, the
// service and the workstations' downloads do not. Under the lock the
// database is copied in one read transaction (SQLite's online backup), then
// the settings and the secrets, then the repository's files on a few threads,
// each digested as it is copied. Every version file must be what its row in
// the copied database records: a backup that would not restore is no backup,
// so a fault fails it (and -check names it). The staging folders of a
// publish that runs are not copied; neither is a database's -wal or -shm.
//
// FOLDER is new (or an empty folder), made with mode 0700 in a folder that
// is root's own (FolderTrust), since it holds the secrets. Everything is on
// the disk before the backup says it is done; a failed backup removes what
// it made.

#include <cstdint>
#include <string>
#include <vector>

namespace RepositoryBackup {
bool Takes(const std::vector<std::string>& arguments);
int32_t Run(const std::vector<std::string>& arguments);
}  // namespace RepositoryBackup
