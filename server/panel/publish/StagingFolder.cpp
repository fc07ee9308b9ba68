#include "StagingFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "ErrorRecord.h"
#include "FileSync.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"
#include "Util.h"

namespace {
constexpr int32_t kPathNotFound = 76;

[[noreturn]] void RaiseErrno(const std::string& what, int error) {
    RaiseError(kPathNotFound, "StagingFolder", what + ": " + std::strerror(error));
}

int OpenLock(const std::string& path, int flags) {
    return ::open(path.c_str(), flags | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
}

std::string WithoutSlash(const std::string& folder) {
    return folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
}

// The frontend folder held exclusively: by a publisher while it makes its
// staging folder and lock, by a sweep while it looks for abandoned ones.
class FrontendFolderLock {
public:
    explicit FrontendFolderLock(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)) {
        if (m_fd.Valid()) (void)::flock(m_fd.Get(), LOCK_EX);
    }
    bool Held() const { return m_fd.Valid(); }

private:
    UniqueFd m_fd;  // closing it releases the lock
};

// The version id a staging folder recorded as its target, 0 when none.
int32_t TargetOf(const std::string& folder) {
    std::ifstream in(folder + StagingFolder::TargetName);
    std::string text;
    if (!in || !std::getline(in, text)) return 0;
    int32_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    return error == std::errc() && end == text.data() + text.size() && id > 0 ? id : 0;
}

bool IsRealFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(WithoutSlash(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
}  // namespace

StagingFolder::StagingFolder(const std::string& frontendFolder) {
    static std::atomic<int> next{0};
    const std::string parent = Util::AddBackslash(frontendFolder);
    std::string error;
    if (!Util::DirExists(parent) && !Util::CreateLongDirectory(parent, &error))
        RaiseErrno("Cannot create the folder " + parent, errno ? errno : EIO);
    const FrontendFolderLock held(parent);
    if (!held.Held()) RaiseErrno("Cannot open the folder " + parent, errno);
    for (;;) {
        const std::string candidate =
            parent + Prefix + std::to_string(::getpid()) + "-" + std::to_string(next++) + "/";
        if (::mkdir(candidate.c_str(), 0755) == 0) {
            m_path = candidate;
            break;
        }
        if (errno != EEXIST) RaiseErrno("Cannot create the folder " + candidate, errno);
    }
    m_lockFd = OpenLock(m_path + LockName, O_CREAT | O_EXCL);
    if (m_lockFd < 0 || ::flock(m_lockFd, LOCK_EX | LOCK_NB) != 0 || ::mkdir(Files().c_str(), 0755) != 0) {
        const int failure = errno;
        RemoveAndUnlock();
        RaiseErrno("Cannot prepare the folder " + m_path, failure);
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

void StagingFolder::SyncFiles() const {
    if (const int error = FileSync::SyncTree(Files())) RaiseErrno("Cannot flush the copies in " + Files(), error);
}

void StagingFolder::RecordTarget(int32_t FrontendVersionID) const {
    const std::string text = std::to_string(FrontendVersionID) + "\n";
    ReplacementFile file;
    if (!file.Create(AT_FDCWD, (m_path + TargetName).c_str(), (m_path + TargetName + ".new").c_str(), 0600,
                     ReplacementFile::Leftover::Remove) ||
        !file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::ToDisk))
        RaiseErrno("Cannot record the target of " + m_path, errno);
    if (const int error = FileSync::SyncPath(m_path)) RaiseErrno("Cannot flush " + m_path, error);
}

void StagingFolder::RemoveAbandoned(const std::string& frontendFolder, const VersionNamed& named) {
    const std::string parent = Util::AddBackslash(frontendFolder);
    const FrontendFolderLock held(parent);
    if (!held.Held()) return;
    std::error_code error;
    std::filesystem::directory_iterator it(parent, error);
    if (error) return;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(Prefix, 0) != 0 || entry.is_symlink(error) || !entry.is_directory(error)) continue;
        RemoveIfAbandoned(parent, entry.path().string() + "/", named);
    }
}

void StagingFolder::RemoveIfAbandoned(const std::string& frontendFolder, const std::string& folder,
                                      const VersionNamed& named) {
    // No lock file: its publisher died while making it (makers hold the
    // frontend folder, which the caller holds now).
    const int fd = OpenLock(folder + LockName, 0);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return;  // in use
    }
    std::error_code ignored;
    // The version folder first: the staging folder's record of it goes last.
    const int32_t target = TargetOf(folder);
    const std::string versionFolder = frontendFolder + std::to_string(target);
    if (target > 0 && !named(target) && IsRealFolder(versionFolder)) std::filesystem::remove_all(versionFolder, ignored);
    std::filesystem::remove_all(folder, ignored);
    if (fd >= 0) ::close(fd);
}
