#pragma once
// The folder a release copies its files into before they become a version's:
// <frontend folder>/.publishing-<pid>-<n>/ holding a lock file ("lock") that
// its publisher keeps flock'ed for as long as the folder is in use, and the
// copies below "files/". The release renames "files/" to the version's folder
// in one step, so a version folder is either absent or complete.
//
// Before that rename, inside the release's transaction, the staging folder
// records the version folder it is about to fill ("target", flushed). A
// publisher killed after the rename but before its commit thus leaves a
// version folder that no row names, marked by the staging folder beside it.
//
// A publisher that dies leaves its staging folder behind with a lock nobody
// holds; every publish and every start of the panel removes each staging
// folder whose lock is free or missing, and with it the version folder it
// targets when no row names that version. A lock that cannot be opened for
// any other reason (no descriptor left, an I/O error) may be a live
// publisher's: that staging folder stays. Publishers create their staging
// folder and its lock holding an flock on the frontend folder, which the
// sweep holds too: a staging folder without a lock is never one being made.
//
// Everything is done through the descriptors of the repository (opened as a
// folder root's own by the caller), the frontend folder and the staging
// folder, with no link followed: the folders are the repository's, whose
// modes the staging folder and the version folder it becomes follow.

#include <cstdint>
#include <functional>
#include <string>

#include "UniqueFd.h"

class StagingFolder {
public:
    static constexpr const char* Prefix = ".publishing-";
    static constexpr const char* LockName = "lock";
    static constexpr const char* TargetName = "target";
    static constexpr const char* FilesName = "files";

    // Whether a row names the version of that id in the frontend being swept.
    using VersionNamed = std::function<bool(int32_t FrontendVersionID)>;

    // Creates a new staging folder in the frontend's folder below the
    // repository (repositoryPath names it), making the frontend's folder
    // when missing, and takes its lock. Raises a QAVError on failure.
    StagingFolder(int repository, const std::string& repositoryPath, int32_t FrontendID);
    // Removes the folder with whatever it still holds and releases the lock.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // The folder itself and the folder of the copies, each with a trailing "/".
    const std::string& Path() const { return m_path; }
    std::string Files() const { return m_path + FilesName + "/"; }

    // Flushes the copies and their folders to the disk. Raises on failure.
    void SyncFiles() const;
    // Records (flushed) the version whose folder the copies are about to
    // become. Raises on failure.
    void RecordTarget(int32_t FrontendVersionID) const;
    // Renames the copies to the version's folder in the frontend's folder,
    // replacing one an uncommitted attempt left, and flushes the frontend's
    // folder. Raises on failure.
    void BecomeVersion(int32_t FrontendVersionID) const;
    // Removes the version's folder (a commit that failed after BecomeVersion).
    void RemoveVersion(int32_t FrontendVersionID) const;

    // Removes the staging folders of the frontend folder open at frontend
    // that no publisher holds, each with the version folder it targets when
    // named says no row names it.
    static void RemoveAbandoned(int frontend, const VersionNamed& named);

private:
    void RemoveAndUnlock();
    static void RemoveIfAbandoned(int frontend, const std::string& name, const VersionNamed& named);

    UniqueFd m_frontend;  // the frontend's folder
    UniqueFd m_folder;    // the staging folder
    std::string m_name;   // its name in the frontend's folder
    std::string m_path;
    int m_lockFd = -1;
};
