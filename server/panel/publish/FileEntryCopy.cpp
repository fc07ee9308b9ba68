/*
 * Copies one listed entry and returns a record of what was written and how the source looked
 * before and after. Copy sends a symbolic link to CopyLink and anything else to CopyRegular, which
 * opens the source, creates the destination, streams the blocks and then sets mode and times on
 * the open descriptor. The block buffer is borrowed from the caller and reused from entry to
 * entry. Errors leave through CopyErrors as exceptions, and the cleanup of a partial destination
 * depends on that.
 */
#include "FileEntryCopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "CopyErrors.h"
#include "CopyFileLayer.h"
#include "Md5Digest.h"
#include "OwnerAndMode.h"
#include "PathParts.h"
#include "UniqueFd.h"

namespace {
const char* const kRunSource = "frmCopyFiles.DoCopy";

bool IsReadOnly(mode_t mode) { return (mode & 0222) == 0; }

// The owner's and the group's bits of the source, none for others.
mode_t CopyMode(mode_t sourceMode) { return (sourceMode & 0660) | S_IRUSR; }

struct stat StatOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) CopyErrors::RaiseFile("Length", errno);
    return info;
}

std::string ReadLinkTarget(const std::string& path, const struct stat& info) {
    // readlink cuts a long target short without an error, so the one spare byte matters: a result
    // shorter than the buffer is known to be whole. A 10-byte target fills 10 of 11 bytes and is
    // accepted; if it has grown to 15, all 11 are filled and the buffer doubles to 22.
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n < 0) CopyErrors::RaiseApi(kRunSource, errno);
        if (static_cast<size_t>(n) < target.size()) {
            target.resize(static_cast<size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);  // the link changed since lstat
    }
}
}  // namespace

FileEntryCopy::FileEntryCopy(const Options& options, CopyFileLayer& layer, std::vector<char>& buffer,
                             std::function<void(int64_t)> onBlock)
    : m_options(options), m_layer(layer), m_buffer(buffer), m_onBlock(std::move(onBlock)) {
    if (m_buffer.size() < BlockSize) m_buffer.resize(BlockSize);
}

FileStamp FileEntryCopy::StampOf(const struct stat& info) {
    // Size and modification time in nanoseconds; the seconds are widened to 64 bits before the
    // multiplication.
    return {static_cast<int64_t>(info.st_size),
            static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

CopiedFile FileEntryCopy::Copy(const ListedSource& listed, const std::string& destination) {
    const std::string source = listed.Path();
    // A source seen through the caller's descriptor is never looked up by
    // path: a link there is refused as the file is opened.
    struct stat info {};
    // If lstat fails, control falls through and opening the source reports the error.
    if (!listed.Anchored() && ::lstat(source.c_str(), &info) == 0 && S_ISLNK(info.st_mode))
        return CopyLink(source, destination, info);
    // Anything else is opened as a regular file, which refuses what is not one.
    return CopyRegular(listed, source, destination);
}

CopiedFile FileEntryCopy::CopyRegular(const ListedSource& listed, const std::string& source,
                                      const std::string& destination) {
    // The source is opened before the destination is touched, so an unreadable source leaves an
    // existing destination as it was.
    const UniqueFd from = listed.OpenForReading();
    const struct stat before = StatOfOpen(from.Get());
    CopiedFile record{source, destination, CopiedFile::Way::Copied, 0, {}, StampOf(before), {}};
    // This stays outside the try block: when the destination cannot be opened, for instance
    // because it already exists, the handler must not unlink a file this copy did not make.
    int to = OpenDestination(destination, before.st_mode);
    try {
        if (::ftruncate(to, before.st_size) != 0) CopyErrors::RaiseFile("Length", errno);
        record.BytesWritten = CopyContent(from.Get(), to, record.Md5);
        // A source that shrank meanwhile must not leave a tail of zeros.
        if (record.BytesWritten != before.st_size && ::ftruncate(to, record.BytesWritten) != 0) {
            CopyErrors::RaiseFile("Length", errno);
        }
        // Mode and times come from this second look, taken after the last read.
        const struct stat after = StatOfOpen(from.Get());
        record.SourceAfter = StampOf(after);
        MatchMode(to, after.st_mode);
        // Times go last, because a write or a change of length would set the modification time
        // anew.
        CopyTimes(to, after);
        const int closing = to;
        // Cleared before closing, so that the handler does not close the same number twice if
        // close reports an error.
        to = -1;
        if (::close(closing) != 0) CopyErrors::RaiseFile("Close", errno);
    } catch (...) {
        if (to >= 0) ::close(to);
        ::unlink(destination.c_str());
        throw;
    }
    return record;
}

CopiedFile FileEntryCopy::CopyLink(const std::string& source, const std::string& destination,
                                   const struct stat& info) {
    const std::string target = ReadLinkTarget(source, info);
    // symlink does not replace an existing name, so the way must be clear first. A folder is left
    // standing and ends in the "already exists" error even when overwriting.
    if (m_options.Overwrite) ClearWayForOverwrite(destination);
    if (::symlink(target.c_str(), destination.c_str()) != 0) {
        if (errno == EEXIST) CopyErrors::RaiseAlreadyExists(kRunSource, destination);
        CopyErrors::RaiseApi(kRunSource, errno);
    }
    // These are the link's own times; without AT_SYMLINK_NOFOLLOW the file it points to would be
    // changed.
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved first, since unlink may overwrite errno.
        const int err = errno;
        ::unlink(destination.c_str());
        CopyErrors::RaiseApi(kRunSource, err);
    }
    return {source, destination, CopiedFile::Way::Link, 0, {}, StampOf(info), StampOf(info)};
}

void FileEntryCopy::ClearWayForOverwrite(const std::string& destination) {
    struct stat info {};
    // A missing destination needs no clearing, and a folder is left for the later open or symlink
    // to refuse.
    if (::lstat(destination.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
    if (!S_ISREG(info.st_mode)) {
        // A link (or anything else) in the way is replaced, never written through.
        if (::unlink(destination.c_str()) != 0) CopyErrors::RaiseFile("OpenFile", errno);
        return;
    }
    // The folder may be the administrators' to write (the repository's):
    // the mode goes through a descriptor, never through a link put there.
    if (!IsReadOnly(info.st_mode)) return;
    const std::string folder = PathParts::FolderOf(destination);
    const UniqueFd parent(::open(folder.empty() ? "." : folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const int error = parent.Valid() ? OwnerAndMode::Set(parent.Get(), PathParts::NameOf(destination).c_str(), S_IFREG,
                                                         static_cast<uid_t>(-1), static_cast<gid_t>(-1),
                                                         (info.st_mode & 07777) | S_IWUSR)
                                     : errno;
    if (error != 0) CopyErrors::RaiseFile("OpenFile", error);
}

int FileEntryCopy::OpenDestination(const std::string& destination, mode_t sourceMode) {
    if (m_options.Overwrite) ClearWayForOverwrite(destination);
    // Without Overwrite, O_EXCL makes the existence check and the creation one step. O_NOFOLLOW
    // makes the open fail if a link appears at the name after the clearing.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (m_options.Overwrite ? O_TRUNC : O_EXCL);
    // Never readable by more than the source, even while it is being written.
    const int fd = ::open(destination.c_str(), flags, CopyMode(sourceMode) | S_IWUSR);
    if (fd < 0) {
        if (errno == EEXIST && !m_options.Overwrite) CopyErrors::RaiseAlreadyExists(kRunSource, destination);
        CopyErrors::RaiseFile("OpenFile", errno);
    }
    return fd;
}

// Reads to the end of the file, not to the size seen earlier, so the returned total can differ
// from it. The digest covers just the bytes already written, and md5 is left untouched when none
// is wanted.
int64_t FileEntryCopy::CopyContent(int from, int to, std::string& md5) {
    Md5Digest digest;
    int64_t total = 0;
    for (;;) {
        const ssize_t n = m_layer.Read(from, m_buffer.data(), BlockSize);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) CopyErrors::RaiseFile("ReadData", errno);
        if (n == 0) break;
        WriteBlock(to, m_buffer.data(), static_cast<size_t>(n));
        if (m_options.TakeDigest) digest.Append(m_buffer.data(), static_cast<size_t>(n));
        total += n;
        if (m_onBlock) m_onBlock(n);
    }
    if (m_options.TakeDigest) {
        digest.Finish();
        md5 = digest.HexDigest();
    }
    return total;
}

void FileEntryCopy::WriteBlock(int to, const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // A write may take less than it was offered: if 40000 of 65536 bytes go out, the next turn
        // offers the remaining 25536.
        const ssize_t n = m_layer.Write(to, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) CopyErrors::RaiseFile("WriteData", errno);
        // No progress without an error would repeat forever, so it is reported as a full disk.
        if (n == 0) CopyErrors::RaiseFile("WriteData", ENOSPC);
        done += static_cast<size_t>(n);
    }
}

// The mode given at opening is not enough: the umask may cut it, it carries an extra owner write
// bit, and an overwritten file keeps its old mode. A source of 0755 ends as 0640, one of 0444 as
// 0440.
void FileEntryCopy::MatchMode(int fd, mode_t sourceMode) {
    const mode_t mode = StatOfOpen(fd).st_mode & 07777;
    const mode_t wanted = CopyMode(sourceMode);
    if (wanted != mode && ::fchmod(fd, wanted) != 0) CopyErrors::RaiseApi(kRunSource, errno);
}

void FileEntryCopy::CopyTimes(int fd, const struct stat& source) {
    // futimens is utimensat on the open descriptor: no second path lookup.
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (::futimens(fd, times) != 0) CopyErrors::RaiseApi(kRunSource, errno);
}
