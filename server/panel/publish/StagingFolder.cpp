#include "StagingFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "ErrorRecord.h"
#include "Util.h"

namespace {
constexpr int32_t kPathNotFound = 76;

[[noreturn]] void RaiseErrno(const std::string& what, int error) {
    RaiseError(kPathNotFound, "StagingFolder", what + ": " + std::strerror(error));
}

int OpenLock(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}
}  // namespace

StagingFolder::StagingFolder(const std::string& frontendFolder) {
    static std::atomic<int> next{0};
    const std::string parent = Util::AddBackslash(frontendFolder);
    std::string error;
    if (!Util::DirExists(parent) && !Util::CreateLongDirectory(parent, &error))
        RaiseErrno("Cannot create the folder " + parent, errno ? errno : EIO);
    for (;;) {
        const std::string candidate =
            parent + Prefix + std::to_string(::getpid()) + "-" + std::to_string(next++) + "/";
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            m_path = candidate;
            break;
        }
        if (errno != EEXIST) RaiseErrno("Cannot create the folder " + candidate, errno);
    }
    // The lock is taken under another name and then renamed into place: a
    // second publisher sweeping abandoned folders could otherwise open it
    // between its creation and our flock, take it, and remove our folder.
    const std::string pendingLock = m_path + LockName + ".new";
    m_lockFd = OpenLock(pendingLock, O_CREAT | O_EXCL);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(pendingLock.c_str(), (m_path + LockName).c_str()) != 0 || ::mkdir(Files().c_str(), 0755) != 0) {
        const int error = errno;
        RemoveAndUnlock();
        RaiseErrno("Cannot prepare the folder " + m_path, error);
    }
}

StagingFolder::~StagingFolder() { RemoveAndUnlock(); }

void StagingFolder::RemoveAndUnlock() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
        m_path.clear();
    }
    // The lock goes last, so that no other publisher removes the folder under us.
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

void StagingFolder::RemoveAbandoned(const std::string& frontendFolder) {
    std::error_code error;
    std::filesystem::directory_iterator it(frontendFolder, error);
    if (error) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Prefix, 0) != 0 || !entry.is_directory(error) || entry.is_symlink(error)) continue;
        TryRemoveIfAbandoned(entry.path().string() + "/");
    }
}

bool StagingFolder::TryRemoveIfAbandoned(const std::string& folder) {
    const int fd = OpenLock(folder + LockName, 0);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        std::error_code ignored;
        removed = std::filesystem::remove_all(folder, ignored) > 0;
    }
    ::close(fd);
    return removed;
}
