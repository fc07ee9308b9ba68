#pragma once
// The repository's lock: an flock on the repository folder itself, taken by
// whoever changes what the repository holds or needs it to stay as it is
// while looking at it whole.
//
//   - Exclusive: publishing (its sweep and its commit), deleting a frontend,
//     the panel's sweep of what a killed publish or delete left, a
//     relocation and a restore. They change which version folders exist and
//     which rows name them.
//   - Shared: a backup and a check, which read the database and every
//     version file and must see the two agree; several may run at once.
//
// So a backup or a check sees no commit, delete or move half done, and those
// wait for it only while it runs. The lock lives on the folder (not on a file
// in it), so it asks for no write access, leaves nothing behind and goes with
// the descriptor: every holder opens the folder anew, and closing releases it.
//
// Owns the descriptor it locks; not copyable.

#include <functional>
#include <string>

#include "UniqueFd.h"

class RepositoryLock {
public:
    enum class Kind { Shared, Exclusive };
    // Told once, before a wait begins, that another holder keeps the lock.
    using WaitNotice = std::function<void()>;

    RepositoryLock() = default;
    RepositoryLock(RepositoryLock&&) = default;
    RepositoryLock& operator=(RepositoryLock&&) = default;
    RepositoryLock(const RepositoryLock&) = delete;
    RepositoryLock& operator=(const RepositoryLock&) = delete;

    // Locks the repository folder open at folder (a new descriptor of its
    // own, so that the caller's stays unlocked), waiting for the holders of
    // the other kind; false with errno set when it cannot be locked.
    bool Take(int folder, Kind kind, const WaitNotice& waiting = {});
    // The same, without waiting: false with errno EWOULDBLOCK while held.
    bool TryTake(int folder, Kind kind);
    void Release() { m_fd.Reset(); }
    bool Held() const { return m_fd.Valid(); }

    // A notice that writes the text-log line of a change that waits (what
    // names it: "Publishing", "Deleting the frontend" ...).
    static WaitNotice LoggedWait(const std::string& what);

private:
    bool Lock(int folder, Kind kind, bool wait, const WaitNotice& waiting);

    UniqueFd m_fd;
};
