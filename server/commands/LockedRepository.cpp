/*
 * Opens the repository folder first and locks it through that descriptor, then checks that the
 * settings still name the same folder. Open starts each attempt from a released state and sets the
 * path last, so Path and DatabasePath are meaningful only after it has returned an empty string.
 */
#include "LockedRepository.h"

#include <cerrno>
#include <cstring>

#include "GlobalsServerRepository.h"
#include "RepositoryMoveRecord.h"
#include "RepositoryStart.h"
#include "UtilIdentity.h"

namespace {
// A relocation that ends while the lock is waited for moves the repository
// once; more moves in a row than this are no state to work on.
constexpr int kAttempts = 3;

std::string MoveUnderWay() {
    return "A move of the repository is under way or was left unfinished (" + RepositoryMoveRecord::Path() +
           "): the control panel or the service's next start finishes or undoes it.";
}
}  // namespace

std::string LockedRepository::Open(RepositoryLock::Kind kind, const RepositoryLock::WaitNotice& waiting) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        Release();
        if (RepositoryMoveRecord::Exists()) return MoveUnderWay();
        const std::string path = GlobalsServer::RepositoryPath();
        if (const std::string refusal = RepositoryStart::FolderRefusal(path); !refusal.empty()) return refusal;
        std::string why;
        m_folder = Util::MachineFolderTrust().Open(path, why);
        if (!m_folder.Valid()) return "The repository \"" + path + "\" cannot be opened: " + why;
        if (!m_lock.Take(m_folder.Get(), kind, waiting))
            return "The repository \"" + path + "\" cannot be locked: " + std::strerror(errno);
        // Both checks are repeated under the lock, because a move may have begun or ended during
        // the wait. If the settings went from /a/ to /b/ meanwhile, the lock is on /a/ and the
        // next attempt takes /b/.
        if (RepositoryMoveRecord::Exists()) return MoveUnderWay();
        if (GlobalsServer::RepositoryPath() == path) {
            m_path = path;
            return {};
        }
    }
    Release();
    return "The repository was moved again and again while its lock was waited for.";
}

void LockedRepository::Release() {
    m_lock.Release();
    m_folder.Reset();
    m_path.clear();
}

std::string LockedRepository::DatabasePath() const { return m_path + GlobalsServer::DatabaseFileName; }
