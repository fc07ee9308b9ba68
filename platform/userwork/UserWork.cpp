/*
 * Carries out one action on a name below an open home folder and gives back an Outcome. RunItem is
 * the way in: it stops at a preset error, opens the item's folder through OpenFolder and hands
 * that descriptor to WriteNew, Delete or Examine, which look the name up relative to it. Failures
 * pass from errno through Code into the Outcome, so errno has to be saved before another call can
 * change it. The copy and digest buffers are static and shared between calls, so items must run
 * one at a time within a process.
 */
#include "UserWork.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>

#include "Md5Digest.h"
#include "NoFollowWalk.h"
#include "ReplacementFile.h"
#include "ShellProcess.h"

namespace UserWork {
namespace {
constexpr int32_t kAccessDenied = 5;
constexpr int32_t kPathNotFound = 3;
constexpr int32_t kCantResolve = 1921;
// Stands in when a step failed but left errno at 0, so that a failure is not reported as success.
constexpr int32_t kGenFailure = 31;

constexpr const char* kAccessList = "system.posix_acl_access";
constexpr const char* kDefaultList = "system.posix_acl_default";

// The error of a name that could not be opened: a symbolic link is named as
// such, a missing folder is a missing path.
int32_t StepError(bool link, int err, bool folder) {
    // The link goes first, whatever errno the failed open left. Otherwise ENOENT gives 3 for a
    // folder but goes through Code for a file name.
    if (link) return kCantResolve;
    if (folder && (err == ENOENT || err == ENOTDIR)) return kPathNotFound;
    return Code(err);
}

// Opens the item's folder from the home, creating missing folders when asked;
// empty with error set on failure.
UniqueFd OpenFolder(int home, const Item& item, bool create, mode_t mode, int32_t& error) {
    NoFollowWalk::Stop stop;
    // Without a mode nothing is created, and a missing folder is an error.
    UniqueFd folder = NoFollowWalk::OpenBelow(home, item.Folders, create ? std::optional(mode) : std::nullopt, stop);
    if (!folder.Valid()) error = StepError(stop.Link, stop.Error, true);
    return folder;
}

// Sets an access list given by the service; 0 or the error.
int32_t SetList(int fd, const char* name, const std::string& value) {
    // An empty value counts as done and leaves the list on the file as it is.
    if (value.empty() || ::fsetxattr(fd, name, value.data(), value.size(), 0) == 0) return 0;
    return Code(errno);
}

// Call it once, after the last Append, because it finishes the digest.
void PutDigest(Outcome& outcome, Md5Digest& digest) {
    digest.Finish();
    std::memcpy(outcome.Md5, digest.Digest(), Md5Digest::DigestSize);
    outcome.HasMd5 = true;
}

// Fills a temporary file beside the target and gives it the real name only in Commit, so a failure
// on the way leaves no half-written file under that name.
void WriteNew(int dir, const Item& item, unsigned serial, Outcome& outcome) {
    if (NoFollowWalk::IsSymbolicLink(dir, item.Name.c_str())) {
        outcome.Error = kCantResolve;
        return;
    }
    const std::string temporary = TemporaryName(item.Name, serial, ::getpid());
    // A part left by a helper that died is removed first.
    ReplacementFile file;
    if (!file.Create(dir, item.Name.c_str(), temporary.c_str(), static_cast<mode_t>(item.Mode),
                     ReplacementFile::Leftover::Remove)) {
        outcome.Error = Code(errno);
        return;
    }
    Md5Digest digest;
    int64_t written = 0;
    // Set before any content goes in, so the data is not in the file without its access list. The
    // result is already a Windows code and is kept apart from errno for that reason.
    const int32_t listError = SetList(file.Fd(), kAccessList, item.Access);
    bool ok = listError == 0;
    if (ok && item.What == Action::WriteFile) {
        ok = file.Write(item.Data.data(), item.Data.size());
        digest.Append(item.Data.data(), item.Data.size());
        written = static_cast<int64_t>(item.Data.size());
    } else if (ok) {
        static char buffer[1 << 16];
        // A copy that came without a source descriptor fails as EBADF rather than with a stale
        // errno.
        errno = item.Source.Valid() ? 0 : EBADF;
        written = item.Source.Valid() ? CopyContent(item.Source.Get(), file.Fd(), buffer, sizeof(buffer), digest) : -1;
        ok = written >= 0;
    }
    // A written file (a shortcut, a small settings file) is on disk before it
    // takes its name; a copy is as durable as the file download that brought
    // its source, and large copies are not held up flushing each file.
    int err = ok ? 0 : errno;
    const auto flush = item.What == Action::WriteFile ? ReplacementFile::Flush::ToDisk : ReplacementFile::Flush::Skip;
    if (ok && !file.Commit(flush)) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        file.Discard();
        // listError is used as it stands, because putting it through Code would translate it
        // twice.
        outcome.Error = listError != 0 ? listError : err != 0 ? Code(err) : kGenFailure;
        return;
    }
    // Size and digest are filled in only after Commit, so a failed item keeps the size -1 and no
    // digest.
    outcome.Size = written;
    PutDigest(outcome, digest);
}

void Examine(int dir, const Item& item, Outcome& outcome) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; O_NOFOLLOW makes
    // it fail on a link.
    const UniqueFd fd(::openat(dir, item.Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) {
        // Saved because the link check in the next line may set errno itself.
        const int err = errno;
        outcome.Error = StepError(NoFollowWalk::IsSymbolicLink(dir, item.Name.c_str()), err, false);
        return;
    }
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) {
        outcome.Error = Code(errno);
        return;
    }
    outcome.Size = info.st_size;
    outcome.Modified = info.st_mtim;
    // Plain information ends here and is given for folders as well as files.
    if (item.What != Action::FileMd5) return;
    // Only a regular file has content to digest; for others the size and time stay in the outcome
    // beside the error.
    if (!S_ISREG(info.st_mode)) {
        outcome.Error = kAccessDenied;
        return;
    }
    Md5Digest digest;
    static char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            outcome.Error = Code(errno);
            return;
        }
        if (got == 0) break;
        digest.Append(buffer, static_cast<size_t>(got));
    }
    PutDigest(outcome, digest);
}

// Unlinks a file, or removes an empty folder; never through a link.
void Delete(int dir, const Item& item, Outcome& outcome) {
    const bool folder = item.What == Action::RemoveFolder;
    struct stat info {};
    if (::fstatat(dir, item.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome.Error = Code(errno);
    } else if (S_ISLNK(info.st_mode)) {
        outcome.Error = kCantResolve;
    } else if (S_ISDIR(info.st_mode) != folder) {
        // The action must fit what is there: DeleteFile on a folder and RemoveFolder on a file
        // both give 5.
        outcome.Error = kAccessDenied;
    } else if (::unlinkat(dir, item.Name.c_str(), folder ? AT_REMOVEDIR : 0) != 0) {
        outcome.Error = Code(errno);
    }
}
}  // namespace

int32_t Code(int err) { return ShellProcess::WindowsErrorFromErrno(err); }

// Keeps writing from where the last write stopped; on false, part of the data may already be in
// the file.
bool WriteAll(int fd, const void* data, size_t length) {
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t wrote = ::write(fd, bytes, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        bytes += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return true;
}

std::string TemporaryName(const std::string& name, unsigned serial, pid_t writer) {
    const std::string suffix = ".qavpart";
    // The dot and the suffix take 9 bytes, so with a NAME_MAX of 255 names of up to 246 bytes keep
    // the readable form.
    if (1 + name.size() + suffix.size() <= NAME_MAX) return "." + name + suffix;
    return ".tessaly-" + std::to_string(writer) + "-" + std::to_string(serial) + suffix;
}

int64_t CopyContent(int source, int target, char* buffer, size_t size, Md5Digest& digest) {
    int64_t copied = 0;
    for (;;) {
        // Reads at an explicit offset: a descriptor handed over by another process shares its file
        // position, which this neither relies on nor moves.
        const ssize_t got = ::pread(source, buffer, size, copied);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) return copied;
        // Cleared so that a write without progress leaves 0 and not the error of some earlier
        // call.
        errno = 0;
        if (!WriteAll(target, buffer, static_cast<size_t>(got))) return -1;
        digest.Append(buffer, static_cast<size_t>(got));
        copied += got;
    }
}

Outcome RunItem(int home, const Item& item, unsigned serial) {
    Outcome outcome;
    if (item.PresetError != 0) {
        outcome.Error = item.PresetError;
        return outcome;
    }
    // The other actions never create folders; they fail when one on the way is missing.
    const bool create = item.What == Action::MakeFolders;
    // A folder is always usable by its owner, whatever mode the item names.
    const mode_t folderMode = static_cast<mode_t>(item.Mode) | S_IRWXU;
    int32_t error = 0;
    const UniqueFd folder = OpenFolder(home, item, create, folderMode, error);
    if (!folder.Valid()) {
        outcome.Error = error;
        return outcome;
    }
    const int dir = folder.Get();
    switch (item.What) {
        case Action::MakeFolders:
            // Both lists go on the last folder of the path only, and the default list is skipped
            // if the first one fails.
            outcome.Error = SetList(dir, kAccessList, item.Access);
            if (outcome.Error == 0) outcome.Error = SetList(dir, kDefaultList, item.DefaultAccess);
            break;
        case Action::WriteFile:
        case Action::CopyFile: WriteNew(dir, item, serial, outcome); break;
        case Action::DeleteFile:
        case Action::RemoveFolder: Delete(dir, item, outcome); break;
        case Action::FileInfo:
        case Action::FileMd5: Examine(dir, item, outcome); break;
    }
    return outcome;
}
}  // namespace UserWork
