#include "RepositoryLock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "GlobalsLog.h"

bool RepositoryLock::Take(int folder, Kind kind, const WaitNotice& waiting) { return Lock(folder, kind, true, waiting); }

bool RepositoryLock::TryTake(int folder, Kind kind) { return Lock(folder, kind, false, {}); }

bool RepositoryLock::Lock(int folder, Kind kind, bool wait, const WaitNotice& waiting) {
    Release();
    // A descriptor of its own: an flock belongs to the open file description,
    // so the caller's descriptor of the folder stays free and this one's close
    // releases the lock.
    UniqueFd fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.Valid()) return false;
    const int operation = kind == Kind::Shared ? LOCK_SH : LOCK_EX;
    int result = ::flock(fd.Get(), operation | LOCK_NB);
    if (result != 0 && errno == EWOULDBLOCK && wait) {
        if (waiting) waiting();
        do result = ::flock(fd.Get(), operation);
        while (result != 0 && errno == EINTR);
    }
    if (result != 0) return false;
    m_fd = std::move(fd);
    return true;
}

RepositoryLock::WaitNotice RepositoryLock::LoggedWait(const std::string& what) {
    return [what] { Globals::LogMessage(what + " waits for a backup or a check of the repository to end"); };
}
