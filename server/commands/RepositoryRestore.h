#pragma once
// QAVServer -restore FOLDER: puts a backup (BackupFolder) in place of the
// server's repository and settings.
//
// First the backup is checked whole, and nothing is touched unless it is:
// every file against its digest in MD5SUMS and nothing beside them, the
// databases' integrity, a repository database this program can read, and
// every version file its rows name present with the recorded digest.
//
// Then: the service is stopped (when it runs), the repository locked
// (RepositoryLock) and the repository folder the backup's settings name
// (this installation's default place when the backup's repository lay at
// its program's default) filled anew beside its place, flushed, and swapped
// with the folder there in one step; the site's settings and secrets become
// the backup's (SettingsTree), the repository's place recorded, the service
// allowed to write there, and the service started again when it ran. The
// replaced repository is removed at the end. A failure at any step puts back
// what was there (the folder swapped back, the settings as they were) and
// starts the service again: the installation stays as it was.
//
// The backup's folder must be root's own (FolderTrust): a backup others can
// change could hand the server their keys.

#include <cstdint>
#include <string>
#include <vector>

namespace RepositoryRestore {
bool Takes(const std::vector<std::string>& arguments);
int32_t Run(const std::vector<std::string>& arguments);
}  // namespace RepositoryRestore
