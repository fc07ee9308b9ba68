#include "StagingFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "BeneathPath.h"
#include "ErrorRecord.h"
#include "FileSync.h"
#include "FolderListing.h"
#include "ReplacementFile.h"
#include "TreeRemoval.h"
#include "Util.h"

namespace {
constexpr int32_t kPathNotFound = 76;
// The repository's folders give others nothing (see GlobalsServer::RepositoryFolderMode).
constexpr mode_t kFolderMode = 0770;

[[noreturn]] void RaiseErrno(const std::string& what, int error) {
    RaiseError(kPathNotFound, "StagingFolder", what + ": " + std::strerror(error));
}

UniqueFd OpenFolder(int in, const std::string& name) { return BeneathPath::Open(in, name, O_RDONLY | O_DIRECTORY); }

// The frontend folder held exclusively: by a publisher while it makes its
// staging folder and lock, by a sweep while it looks for abandoned ones.
// The lock is taken on an open of its own, so that closing it releases it.
class FrontendFolderLock {
public:
    explicit FrontendFolderLock(int folder) : m_fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (m_fd.Valid()) (void)::flock(m_fd.Get(), LOCK_EX);
    }
    bool Held() const { return m_fd.Valid(); }

private:
    UniqueFd m_fd;
};

// The version id a staging folder recorded as its target, 0 when none.
int32_t TargetOf(int folder) {
    const UniqueFd file = BeneathPath::Open(folder, StagingFolder::TargetName, O_RDONLY | O_NONBLOCK);
    if (!file.Valid()) return 0;
    char text[32] = {};
    const ssize_t n = ::read(file.Get(), text, sizeof text - 1);
    if (n <= 0) return 0;
    const char* end = text + n;
    if (end[-1] == '\n') --end;
    int32_t id = 0;
    const auto [at, error] = std::from_chars(text, end, id);
    return error == std::errc() && at == end && id > 0 ? id : 0;
}

bool IsRealFolder(int in, const std::string& name) {
    struct stat info {};
    return ::fstatat(in, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

StagingFolder::StagingFolder(int repository, const std::string& repositoryPath, int32_t FrontendID) {
    static std::atomic<int> next{0};
    const std::string frontendName = std::to_string(FrontendID);
    const std::string parent = Util::AddBackslash(repositoryPath) + frontendName + "/";
    if (::mkdirat(repository, frontendName.c_str(), kFolderMode) != 0 && errno != EEXIST)
        RaiseErrno("Cannot create the folder " + parent, errno);
    m_frontend = OpenFolder(repository, frontendName);
    if (!m_frontend.Valid()) RaiseErrno("Cannot open the folder " + parent, errno);
    const FrontendFolderLock held(m_frontend.Get());
    if (!held.Held()) RaiseErrno("Cannot open the folder " + parent, errno);
    for (;;) {
        const std::string candidate = Prefix + std::to_string(::getpid()) + "-" + std::to_string(next++);
        if (::mkdirat(m_frontend.Get(), candidate.c_str(), kFolderMode) == 0) {
            m_name = candidate;
            m_path = parent + candidate + "/";
            break;
        }
        if (errno != EEXIST) RaiseErrno("Cannot create the folder " + parent + candidate, errno);
    }
    m_folder = OpenFolder(m_frontend.Get(), m_name);
    if (m_folder.Valid())
        m_lockFd = ::openat(m_folder.Get(), LockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 ||
        ::mkdirat(m_folder.Get(), FilesName, kFolderMode) != 0) {
        const int failure = errno;
        RemoveAndUnlock();
        RaiseErrno("Cannot prepare the folder " + parent, failure);
    }
}

StagingFolder::~StagingFolder() { RemoveAndUnlock(); }

void StagingFolder::RemoveAndUnlock() {
    if (!m_name.empty()) (void)TreeRemoval::RemoveBeneath(m_frontend.Get(), m_name.c_str());
    m_name.clear();
    m_path.clear();
    m_folder.Reset();
    // The lock goes last, so that no other publisher removes the folder under us.
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

void StagingFolder::SyncFiles() const {
    if (const int error = FileSync::SyncTree(Files())) RaiseErrno("Cannot flush the copies in " + Files(), error);
}

void StagingFolder::RecordTarget(int32_t FrontendVersionID) const {
    const std::string text = std::to_string(FrontendVersionID) + "\n";
    const std::string temporary = std::string(TargetName) + ".new";
    ReplacementFile file;
    if (!file.Create(m_folder.Get(), TargetName, temporary.c_str(), 0600, ReplacementFile::Leftover::Remove) ||
        !file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::ToDisk))
        RaiseErrno("Cannot record the target of " + m_path, errno);
    if (::fsync(m_folder.Get()) != 0) RaiseErrno("Cannot flush " + m_path, errno);
}

void StagingFolder::BecomeVersion(int32_t FrontendVersionID) const {
    const std::string version = std::to_string(FrontendVersionID);
    // A folder of this id can only be left by an attempt that never committed.
    (void)TreeRemoval::RemoveBeneath(m_frontend.Get(), version.c_str());
    if (::renameat(m_folder.Get(), FilesName, m_frontend.Get(), version.c_str()) != 0)
        RaiseErrno("Cannot rename " + Files() + " to the version's folder " + version, errno);
    if (::fsync(m_frontend.Get()) != 0) RaiseErrno("Cannot flush the folder of " + m_path, errno);
}

void StagingFolder::RemoveVersion(int32_t FrontendVersionID) const {
    (void)TreeRemoval::RemoveBeneath(m_frontend.Get(), std::to_string(FrontendVersionID).c_str());
}

void StagingFolder::RemoveAbandoned(int frontend, const VersionNamed& named) {
    const FrontendFolderLock held(frontend);
    if (!held.Held()) return;
    for (const std::string& name : FolderListing::NamesIn(frontend))
        if (name.rfind(Prefix, 0) == 0) RemoveIfAbandoned(frontend, name, named);
}

void StagingFolder::RemoveIfAbandoned(int frontend, const std::string& name, const VersionNamed& named) {
    const UniqueFd folder = OpenFolder(frontend, name);
    if (!folder.Valid()) return;  // a link or a file: no staging folder of ours
    // No lock file: its publisher died while making it (makers hold the
    // frontend folder, which the caller holds now). A lock that cannot be
    // opened otherwise tells nothing: it may be a live publisher's.
    const int fd = ::openat(folder.Get(), LockName, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT) return;
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;  // in use
    }
    // The version folder first: the staging folder's record of it goes last.
    const int32_t target = TargetOf(folder.Get());
    const std::string version = std::to_string(target);
    if (target > 0 && !named(target) && IsRealFolder(frontend, version))
        (void)TreeRemoval::RemoveBeneath(frontend, version.c_str());
    (void)TreeRemoval::RemoveBeneath(frontend, name.c_str());
    if (fd >= 0) ::close(fd);
}
