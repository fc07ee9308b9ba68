/*
 * Splits a source path into an anchor folder and the names below it, remembers the inodes seen
 * while listing, and compares them again when the file is opened. OfPath or Beneath starts an
 * entry, Below and Relisted derive further ones from copies, and OpenForReading uses the result.
 * The anchor's descriptor is borrowed, so it must stay open as long as an entry made from it is in
 * use.
 */
#include "ListedSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "BeneathPath.h"
#include "CopyErrors.h"
#include "PathParts.h"
#include "UtilPaths.h"

namespace {
struct stat StatOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) CopyErrors::RaiseFile("OpenFile", errno);
    return info;
}
}  // namespace

ListedSource ListedSource::OfPath(const std::string& path) {
    ListedSource source;
    source.Anchor = PathParts::FolderOf(path);
    const std::string name = PathParts::NameOf(path);
    if (!name.empty()) source.Steps.push_back(name);
    struct stat info {};
    // On failure the identity stays unknown, which matches any file, so a missing source is
    // reported by the later open.
    if (::lstat(path.c_str(), &info) == 0) source.Identity = FileIdentity::Of(info);
    // Follows a link, unlike the lstat above, because the anchor is later opened with links
    // followed too.
    if (::stat(source.Anchor.empty() ? "." : source.Anchor.c_str(), &info) == 0)
        source.AnchorIdentity = FileIdentity::Of(info);
    return source;
}

ListedSource ListedSource::Beneath(const SourceAnchor& anchor, const std::string& path) {
    ListedSource source;
    source.Anchor = Util::AddBackslash(anchor.Path);
    source.AnchorFd = anchor.Fd;
    // The path must begin with the anchor's folder; this is not checked. With "/srv/app" and
    // "/srv/app/bin/x", start is 9 and the steps are "bin" and "x".
    size_t start = source.Anchor.size();
    while (start < path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        source.Steps.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    struct stat info {};
    if (source.Stat(info)) source.Identity = FileIdentity::Of(info);
    if (source.Anchored() ? ::fstat(source.AnchorFd, &info) == 0 : ::stat(source.Anchor.c_str(), &info) == 0)
        source.AnchorIdentity = FileIdentity::Of(info);
    return source;
}

ListedSource ListedSource::Below(const std::string& name) const {
    ListedSource entry = *this;
    entry.Steps.push_back(name);
    // The copied identity is the folder's; kept, it would make the entry fail its check on
    // opening.
    entry.Identity = {};
    return entry;
}

ListedSource ListedSource::Relisted(const struct stat& info) const {
    ListedSource entry = *this;
    entry.Identity = FileIdentity::Of(info);
    return entry;
}

std::string ListedSource::Path() const {
    std::string path = Anchor;
    for (const std::string& step : Steps) path = (path.empty() ? path : Util::AddBackslash(path)) + step;
    return path;
}

bool ListedSource::Stat(struct stat& info) const {
    if (!Anchored()) return ::lstat(Path().c_str(), &info) == 0;
    std::string relative;
    for (const std::string& step : Steps) relative += (relative.empty() ? "" : "/") + step;
    if (relative.empty()) return ::fstat(AnchorFd, &info) == 0;
    // Every step but the last below the descriptor, the last not followed.
    const std::string folder = PathParts::FolderOf(relative);
    // A duplicate, so that closing parent leaves the caller's descriptor open. For "a/b/c" the
    // folder opened is "a/b" and the name looked up is "c".
    const UniqueFd parent = folder.empty() ? UniqueFd(::fcntl(AnchorFd, F_DUPFD_CLOEXEC, 0))
                                           : BeneathPath::Open(AnchorFd, folder.substr(0, folder.size() - 1), O_PATH | O_DIRECTORY);
    return parent.Valid() && ::fstatat(parent.Get(), PathParts::NameOf(relative).c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

UniqueFd ListedSource::OpenForReading() const {
    // The anchor is the caller's descriptor, else the folder the caller named,
    // reached as it was named.
    UniqueFd folder(Anchored() ? ::fcntl(AnchorFd, F_DUPFD_CLOEXEC, 0)
                               : ::open(Anchor.empty() ? "." : Anchor.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.Get() < 0) CopyErrors::RaiseFile("OpenFile", errno);
    // Checked before the walk, since the steps mean nothing below a different folder.
    if (!AnchorIdentity.Matches(StatOf(folder.Get()))) CopyErrors::RaiseChangedSinceListed(Path());
    if (Steps.empty()) CopyErrors::RaiseNotARegularFile(Path());
    std::string relative;
    for (const std::string& step : Steps) relative += (relative.empty() ? "" : "/") + step;
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open before its type is checked.
    UniqueFd file = BeneathPath::Open(folder.Get(), relative, O_RDONLY | O_NONBLOCK);
    if (!file.Valid()) {
        // Saved because the calls below may overwrite errno.
        const int error = errno;
        if (error == ELOOP) {
            const std::string link = BeneathPath::LinkStep(folder.Get(), relative);
            if (!link.empty()) CopyErrors::RaiseLinkOnTheWay(Path(), Util::AddBackslash(Anchor) + link);
        }
        CopyErrors::RaiseFile("OpenFile", error);
    }
    // Taken from the open descriptor, so both checks concern the very file that will be read.
    const struct stat info = StatOf(file.Get());
    if (!S_ISREG(info.st_mode)) CopyErrors::RaiseNotARegularFile(Path());
    if (!Identity.Matches(info)) CopyErrors::RaiseChangedSinceListed(Path());
    return file;
}
