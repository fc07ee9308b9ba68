#pragma once
// The repository the machine settings name, opened as a folder root's own
// and held under its lock (RepositoryLock) for a backup, a check or a
// restore. A relocation that ends while the lock is waited for has moved the
// repository: the folder the settings name then is taken instead. A move
// that is under way, or was left unfinished, is no repository to look at.
//
// Owns the folder's descriptor and the lock.

#include <functional>
#include <string>

#include "RepositoryLock.h"
#include "UniqueFd.h"

class LockedRepository {
public:
    // Opens and locks it; "" on success, else why not.
    std::string Open(RepositoryLock::Kind kind, const RepositoryLock::WaitNotice& waiting = {});
    void Release();

    const std::string& Path() const { return m_path; }  // with a trailing "/"
    std::string DatabasePath() const;
    int Folder() const { return m_folder.Get(); }

private:
    std::string m_path;
    UniqueFd m_folder;
    RepositoryLock m_lock;
};
