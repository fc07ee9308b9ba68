#include "RepositoryMoveRecord.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "FileSync.h"
#include "PathParts.h"
#include "ReplacementFile.h"
#include "platform/registry/RegistryPaths.h"

namespace {
constexpr const char* kHeading = "Access Tessaly repository move";
constexpr const char* kFileName = "RepositoryMove";
constexpr const char* kLockName = "RepositoryMove.lock";
constexpr const char* kTemporaryName = ".RepositoryMove.new";

std::string HiveFolder() { return PathParts::FolderOf(Reg::MachineHivePath()); }

// "key=value": the value, or nothing when the line is not that key's.
std::optional<std::string> ValueOf(const std::string& line, const std::string& key) {
    if (line.compare(0, key.size() + 1, key + "=") != 0) return std::nullopt;
    return line.substr(key.size() + 1);
}
}  // namespace

std::string RepositoryMoveRecord::Path() { return HiveFolder() + kFileName; }
std::string RepositoryMoveRecord::LockPath() { return HiveFolder() + kLockName; }

const char* RepositoryMoveRecord::StepName(Step step) { return step == Step::Moved ? "moved" : "moving"; }

bool RepositoryMoveRecord::TryLock() {
    if (m_lockFd >= 0) return true;
    const int fd = ::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_lockFd = fd;
    return true;
}

void RepositoryMoveRecord::Unlock() {
    if (m_lockFd >= 0) ::close(m_lockFd);
    m_lockFd = -1;
}

bool RepositoryMoveRecord::Write(const Content& content) {
    // A folder name with a line break could not be read back.
    if (content.Old.find('\n') != std::string::npos || content.New.find('\n') != std::string::npos) {
        errno = EINVAL;
        return false;
    }
    const std::string text = std::string(kHeading) + "\nold=" + content.Old + "\nnew=" + content.New +
                             "\nstep=" + StepName(content.Reached) + "\n";
    const std::string folder = HiveFolder();
    ReplacementFile file;
    if (!file.Create(AT_FDCWD, Path().c_str(), (folder + kTemporaryName).c_str(), 0600,
                     ReplacementFile::Leftover::Remove) ||
        !file.Write(text.data(), text.size()) || !file.Commit(ReplacementFile::Flush::ToDisk))
        return false;
    const int error = FileSync::SyncPath(folder);
    errno = error;
    return error == 0;
}

std::optional<RepositoryMoveRecord::Content> RepositoryMoveRecord::Read(bool* unreadable) {
    if (unreadable) *unreadable = false;
    std::ifstream in(Path(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string heading, oldLine, newLine, stepLine;
    std::getline(in, heading);
    std::getline(in, oldLine);
    std::getline(in, newLine);
    std::getline(in, stepLine);
    const auto oldFolder = ValueOf(oldLine, "old");
    const auto newFolder = ValueOf(newLine, "new");
    const auto step = ValueOf(stepLine, "step");
    if (heading != kHeading || !oldFolder || !newFolder || !step || oldFolder->empty() || newFolder->empty() ||
        (*step != StepName(Step::Moving) && *step != StepName(Step::Moved))) {
        if (unreadable) *unreadable = true;
        return std::nullopt;
    }
    return Content{*oldFolder, *newFolder, *step == StepName(Step::Moved) ? Step::Moved : Step::Moving};
}

bool RepositoryMoveRecord::Remove() {
    if (::unlink(Path().c_str()) != 0 && errno != ENOENT) return false;
    const int error = FileSync::SyncPath(HiveFolder());
    errno = error;
    return error == 0;
}
