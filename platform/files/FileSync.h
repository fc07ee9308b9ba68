#pragma once
// Flushing what was written to the disk, so that a power cut after a step
// that depends on it (a commit, a record of progress, the removal of the old
// copy) cannot find it missing or empty. A rename or a new name is durable
// only once the folder holding it is flushed, so the folders are too.
//
// Links are not followed. Failures are errno values.

#include <string>

namespace FileSync {
// Flushes one file or folder; 0 or the errno of the failure.
int SyncPath(const std::string& path);
// Flushes every file and folder below folder and the folder itself; 0 or the
// first errno met.
int SyncTree(const std::string& folder);
}  // namespace FileSync
