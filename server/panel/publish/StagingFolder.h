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
// targets when no row names that version. Publishers create their staging
// folder and its lock holding an flock on the frontend folder, which the
// sweep holds too: a staging folder without a lock is never one being made.

#include <cstdint>
#include <functional>
#include <string>

class StagingFolder {
public:
    static constexpr const char* Prefix = ".publishing-";
    static constexpr const char* LockName = "lock";
    static constexpr const char* TargetName = "target";

    // Whether a row names the version of that id in the frontend being swept.
    using VersionNamed = std::function<bool(int32_t FrontendVersionID)>;

    // Creates a new staging folder below frontendFolder (which it creates
    // when missing) and takes its lock. Raises a QAVError on failure.
    explicit StagingFolder(const std::string& frontendFolder);
    // Removes the folder with whatever it still holds and releases the lock.
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    // The folder itself and the folder of the copies, each with a trailing "/".
    const std::string& Path() const { return m_path; }
    std::string Files() const { return m_path + "files/"; }

    // Flushes the copies and their folders to the disk. Raises on failure.
    void SyncFiles() const;
    // Records (flushed) the version whose folder the copies are about to
    // become. Raises on failure.
    void RecordTarget(int32_t FrontendVersionID) const;

    // Removes the staging folders of frontendFolder that no publisher holds,
    // each with the version folder it targets when named says no row names it.
    static void RemoveAbandoned(const std::string& frontendFolder, const VersionNamed& named);

private:
    void RemoveAndUnlock();
    static void RemoveIfAbandoned(const std::string& frontendFolder, const std::string& folder,
                                  const VersionNamed& named);

    std::string m_path;
    int m_lockFd = -1;
};
