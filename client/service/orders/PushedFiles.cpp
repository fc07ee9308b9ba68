/*
 * Keeps the latest arrival under each path and decides whether a named file is still that arrival.
 * Vet opens the path inside the frontend roots and compares its device and inode with the record,
 * then opens it again through the trust check and compares once more, so that the descriptor it
 * hands back belongs to the recorded file.
 */
#include "PushedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "ConfinedPaths.h"
#include "UtilIdentity.h"

namespace {
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kFileNotFound = 2;
constexpr int32_t kPathNotFound = 3;

PushedFiles::Verdict Refusal(const std::string& why) {
    PushedFiles::Verdict verdict;
    verdict.Code = ConfinedPaths::Refused;
    verdict.Why = why;
    return verdict;
}
}  // namespace

void PushedFiles::Record(const FileDownload::ArrivedFile& file) {
    // The newest arrival under a path replaces an older one.
    std::erase_if(m_files, [&](const FileDownload::ArrivedFile& known) { return known.Path == file.Path; });
    m_files.push_back(file);
}

// The path must be the very text the server used in FILE_BEGIN; another spelling of the same place
// does not match.
bool PushedFiles::Holds(const std::string& path, uint64_t device, uint64_t inode) const {
    return std::any_of(m_files.begin(), m_files.end(), [&](const FileDownload::ArrivedFile& file) {
        return file.Path == path && file.Device == device && file.Inode == inode;
    });
}

PushedFiles::Verdict PushedFiles::Vet(const std::string& path) const {
    // Confined first: whether a file outside the roots exists is not the
    // server's to learn.
    const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
    std::string root;
    if (!ConfinedPaths::FindRoot(roots, path, root)) return Refusal(ConfinedPaths::OutsideRootsReason(roots));
    ConfinedPaths::Located located;
    UniqueFd file;
    int32_t rc = ConfinedPaths::OpenParent(root, path, false, located);
    if (rc == 0 && located.Name.empty()) return Refusal("it is not a regular file");
    if (rc == 0) rc = ConfinedPaths::OpenEntry(located, O_RDONLY, file);
    // A missing file is told apart from a refused one: it gets code 87 and an empty Why.
    if (rc == kFileNotFound || rc == kPathNotFound) {
        Verdict missing;
        missing.Code = kInvalidParameter;
        return missing;
    }
    if (rc == ConfinedPaths::Refused) return Refusal("a symbolic link is in the way");
    struct stat info {};
    if (rc != 0 || ::fstat(file.Get(), &info) != 0) return Refusal("it cannot be opened");
    if (!S_ISREG(info.st_mode)) return Refusal("it is not a regular file");
    if (!Holds(path, info.st_dev, info.st_ino)) return Refusal("this server did not push it on this link");
    // The trust rule walks from "/" again: the file it judged must be the one pushed.
    std::string why;
    Verdict accepted;
    accepted.File = Util::MachineFolderTrust().OpenFile(path, O_RDONLY, why);
    if (!accepted.File.Valid()) return Refusal(why);
    struct stat judged {};
    // If the name is made to lead to another file between the two opens, the second descriptor
    // shows a different inode and the file is refused, although both opens succeeded.
    if (::fstat(accepted.File.Get(), &judged) != 0 || judged.st_dev != info.st_dev || judged.st_ino != info.st_ino)
        return Refusal("this server did not push it on this link");
    return accepted;
}
