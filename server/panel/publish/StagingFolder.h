#pragma once
// The folder a release copies its files into before they become a version's:
// <frontend folder>/.publishing-<pid>-<n>/ holding a lock file ("lock") that
// its publisher keeps flock'ed for as long as the folder is in use, and the
// copies below "files/". The release renames "files/" to the version's folder
// in one step, so a version folder is either absent or complete.
//
// A publisher that dies leaves its staging folder behind with a lock nobody
// holds; the next publish of the frontend removes every staging folder whose
// lock it can take. A staging folder without its lock file is being created
// right now (the lock file follows the folder at once) and is left alone.

#include <string>

class StagingFolder {
public:
    static constexpr const char* Prefix = ".publishing-";
    static constexpr const char* LockName = "lock";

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

    // Removes the staging folders of frontendFolder whose lock is free.
    static void RemoveAbandoned(const std::string& frontendFolder);

private:
    void RemoveAndUnlock();
    static bool TryRemoveIfAbandoned(const std::string& folder);

    std::string m_path;
    int m_lockFd = -1;
};
