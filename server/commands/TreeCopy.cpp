/*
 * Lists a folder's tree and copies it in three passes. Walk collects the entries recursively; Copy
 * then makes the folders one by one, lets several workers copy the files, and finally gives the
 * folders their mode, owner and times. Workers share only an atomic counter and write their
 * answers into separate slots of one result vector, which matches the listing index by index. A
 * failed entry is noted in its own slot and the other entries go on.
 */
#include "TreeCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "BeneathPath.h"
#include "FileDigests.h"
#include "FolderListing.h"
#include "Md5Digest.h"
#include "NoFollowWalk.h"
#include "UniqueFd.h"

namespace TreeCopy {
namespace {
// Each worker has one buffer of this size, 1 MiB, for all its files.
constexpr size_t kChunk = size_t{1} << 20;

void Walk(int folder, const std::string& prefix, const Skip& skip, Listing& listing) {
    int error = 0;
    std::vector<std::string> names = FolderListing::NamesIn(folder, &error);
    // Only the first error is kept, and the walk goes on with the names it has, so a listing with
    // an Error may be incomplete.
    if (error != 0 && listing.Error == 0) listing.Error = error;
    // Sorted, so that the listing does not depend on the order in which the file system returns
    // names.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const std::string relative = prefix + name;
        struct stat info {};
        // An entry that has gone since the names were read is left out without an error.
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool isFolder = S_ISDIR(info.st_mode);
        if (skip && skip(relative, isFolder)) continue;
        if (isFolder) {
            // Listed before its contents, because Copy makes folders in this order and MakeFolder
            // needs the parent to exist.
            listing.Entries.push_back({relative, true, 0});
            const UniqueFd sub(NoFollowWalk::OpenSubfolder(folder, name.c_str()));
            if (sub.Valid()) Walk(sub.Get(), relative + "/", skip, listing);
            else if (listing.Error == 0) listing.Error = errno;
        } else if (S_ISREG(info.st_mode)) {
            listing.Entries.push_back({relative, false, static_cast<int64_t>(info.st_size)});
        } else {
            listing.Other.push_back(relative);
        }
    }
}

// The mode, owner and times of from given to to (the owner only for root).
int Keep(int from, int to) {
    struct stat info {};
    if (::fstat(from, &info) != 0) return errno;
    // The owner comes before the mode, because a change of owner can clear the set-user-ID and
    // set-group-ID bits that fchmod then sets again.
    if (::geteuid() == 0 && ::fchown(to, info.st_uid, info.st_gid) != 0) return errno;
    // 07777 keeps the permission, set-ID and sticky bits and drops the file type.
    if (::fchmod(to, info.st_mode & 07777) != 0) return errno;
    const timespec times[2] = {info.st_atim, info.st_mtim};
    return ::futimens(to, times) == 0 ? 0 : errno;
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Copied CopyFile(int source, int destination, const std::string& relative, std::vector<char>& buffer) {
    Copied copied;
    // O_NONBLOCK keeps the open from waiting for a writer should a pipe have taken the file's
    // place since the listing; the S_ISREG test below then refuses it.
    const UniqueFd from = BeneathPath::Open(source, relative, O_RDONLY | O_NONBLOCK);
    struct stat info {};
    if (!from.Valid() || ::fstat(from.Get(), &info) != 0) {
        copied.Error = errno;
        return copied;
    }
    if (!S_ISREG(info.st_mode)) {
        copied.Error = EINVAL;
        return copied;
    }
    (void)::posix_fadvise(from.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // O_EXCL makes an existing file an error instead of overwriting it. Mode 0600 keeps the
    // unfinished copy to its owner until Keep sets the final mode.
    const UniqueFd to = BeneathPath::Open(destination, relative, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!to.Valid()) {
        copied.Error = errno;
        return copied;
    }
    Md5Digest md5;
    for (;;) {
        const ssize_t n = ::read(from.Get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            copied.Error = errno;
            return copied;
        }
        if (n == 0) break;
        md5.Append(buffer.data(), static_cast<size_t>(n));
        if (!WriteAll(to.Get(), buffer.data(), static_cast<size_t>(n))) {
            copied.Error = errno != 0 ? errno : EIO;
            return copied;
        }
        // Counts the bytes really copied, which differ from the listed size when the file has
        // changed. After an error it holds the part written so far.
        copied.Size += n;
    }
    md5.Finish();
    copied.Md5 = md5.HexDigest();
    // Must follow the last write, which would change the modification time again. The digest is
    // already set here, so Error and not Md5 tells whether the copy succeeded.
    copied.Error = Keep(from.Get(), to.Get());
    // On its way to the disk while the others copy on; waited for by the
    // caller's flush of the whole tree. A flush here would force a commit of
    // the file system's journal per file, and every copy's writes wait for
    // each of them.
    if (copied.Error == 0 && ::sync_file_range(to.Get(), 0, 0, SYNC_FILE_RANGE_WRITE) != 0) copied.Error = errno;
    return copied;
}

// The folder made below destination (kept when there); its mode, owner and
// times follow once its files are in.
int MakeFolder(int destination, const std::string& relative) {
    // "a/b/c" splits at 3 into the parent "a/b" and the name "c". A name without a slash lies
    // directly in destination, whose descriptor is duplicated so that UniqueFd closes its own and
    // not the caller's.
    const size_t slash = relative.rfind('/');
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    const UniqueFd into = slash == std::string::npos
                              ? UniqueFd(::fcntl(destination, F_DUPFD_CLOEXEC, 0))
                              : BeneathPath::Open(destination, relative.substr(0, slash), O_RDONLY | O_DIRECTORY);
    if (!into.Valid()) return errno;
    if (::mkdirat(into.Get(), name.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    return 0;
}
}  // namespace

Listing List(int folder, const Skip& skip) {
    Listing listing;
    Walk(folder, "", skip, listing);
    return listing;
}

std::vector<Copied> Copy(int source, int destination, const Listing& listing,
                         const std::function<void(int64_t bytes)>& progress) {
    std::vector<Copied> results(listing.Entries.size());
    // Holds positions in listing.Entries, so that sorting by size leaves the order of the answers
    // alone.
    std::vector<size_t> files;
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        if (listing.Entries[i].Folder) results[i].Error = MakeFolder(destination, listing.Entries[i].Relative);
        else files.push_back(i);
    }
    // Largest first, so that the longest copy starts at once.
    std::stable_sort(files.begin(), files.end(),
                     [&](size_t a, size_t b) { return listing.Entries[a].Size > listing.Entries[b].Size; });
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<char> buffer(kChunk);
        // next++ hands each position to one worker only. With three files the workers get 0, 1 and
        // 2, and whoever draws 3 or more stops.
        for (size_t i = next++; i < files.size(); i = next++) {
            Copied& copied = results[files[i]];
            copied = CopyFile(source, destination, listing.Entries[files[i]].Relative, buffer);
            if (progress) progress(copied.Size);
        }
    };
    // No more workers than files: 3 files with 8 workers allowed give 3, and no files still give
    // 1.
    FileDigests::OnWorkers(std::min<int>(FileDigests::WorkerCount(), static_cast<int>(std::max<size_t>(files.size(), 1))),
                           work);
    // A folder's times change as its files arrive: kept once they are all in.
    for (size_t i = 0; i < listing.Entries.size(); ++i) {
        if (!listing.Entries[i].Folder || results[i].Error != 0) continue;
        const UniqueFd from = BeneathPath::Open(source, listing.Entries[i].Relative, O_RDONLY | O_DIRECTORY);
        const UniqueFd made = BeneathPath::Open(destination, listing.Entries[i].Relative, O_RDONLY | O_DIRECTORY);
        if (from.Valid() && made.Valid()) results[i].Error = Keep(from.Get(), made.Get());
    }
    return results;
}
}  // namespace TreeCopy
