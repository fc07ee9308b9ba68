/*
 * Copies or moves files and folders in two passes: Expand turns the named sources into flat lists
 * and sums their sizes, then CopyEntries works through the lists in order. By then m_sources,
 * m_listed and m_destinations run in parallel, and an empty destination marks a folder to remove.
 * Errors are thrown from any depth and caught in Run, which pairs them with the paths last given
 * to At. MaybeDoEvents is called along the way to show progress and let the window handle events.
 * Each Run needs a fresh load, since Run appends to the lists and does not clear them.
 */
#include "CopyFilesRun.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "BeneathPath.h"
#include "CopyErrors.h"
#include "CopyFileLayer.h"
#include "FileEntryCopy.h"
#include "FolderListing.h"
#include "GlobalsErrors.h"
#include "PathParts.h"
#include "UtilDigest.h"
#include "UtilPaths.h"
#include "UtilTime.h"

namespace {
const char* const kExpansionSource = "frmCopyFiles.AppendSource";
const char* const kRunSource = "frmCopyFiles.DoCopy";

// Only * and ? make a name a pattern; a missing "a[1].txt" is reported as such and not searched
// for.
bool HasWildcard(const std::string& name) { return name.find_first_of("*?") != std::string::npos; }

// The names in a folder but "." and "..", hidden ones included, in byte
// order so that a run goes the same way every time.
std::vector<std::string> NamesIn(const std::string& folder, const std::string& pattern) {
    // An empty folder stands for the current directory, as with a bare pattern such as "*.txt".
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) CopyErrors::RaiseApi(kExpansionSource, errno);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // An empty pattern takes every name. With flags 0, fnmatch lets * match a leading dot, so
        // "*" also finds ".profile".
        if (pattern.empty() || ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0) names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The names in a listed folder, through the caller's descriptor when it was
// listed below one.
std::vector<std::string> NamesIn(const ListedSource& folder) {
    if (!folder.Anchored()) return NamesIn(Util::AddBackslash(folder.Path()), {});
    // Steps a, b and c join to "a/b/c"; without steps the string stays empty, which means the
    // anchor folder itself.
    std::string relative;
    for (const std::string& step : folder.Steps) relative += (relative.empty() ? "" : "/") + step;
    // The anchor descriptor is duplicated, because UniqueFd closes what it holds and the original
    // belongs to the caller.
    const UniqueFd opened = relative.empty() ? UniqueFd(::fcntl(folder.AnchorFd, F_DUPFD_CLOEXEC, 0))
                                             : BeneathPath::Open(folder.AnchorFd, relative, O_RDONLY | O_DIRECTORY);
    int error = opened.Valid() ? 0 : errno;
    std::vector<std::string> names = opened.Valid() ? FolderListing::NamesIn(opened.Get(), &error) : std::vector<std::string>{};
    if (error != 0) CopyErrors::RaiseApi(kExpansionSource, error);
    std::sort(names.begin(), names.end());
    return names;
}

// Links and folders count 0, as progress measures file content. The expansion and TryRename both
// use this rule, which keeps the done and total bytes comparable.
int64_t SizeOfFileEntry(const struct stat& info) { return S_ISREG(info.st_mode) ? info.st_size : 0; }
}  // namespace

CopyFilesRun::CopyFilesRun() : m_clock(&Util::GetTickCountEx), m_layer(&CopyFileLayer::System()) {}

void CopyFilesRun::SetClock(std::function<int64_t()> clock) {
    // An empty function brings back the system tick, so m_clock can be called without a check.
    m_clock = clock ? std::move(clock) : std::function<int64_t()>(&Util::GetTickCountEx);
}

void CopyFilesRun::SetEventPump(std::function<void()> pump) { m_pump = std::move(pump); }

void CopyFilesRun::SetView(View view) { m_view = std::move(view); }

// Null brings back the system's layer. Only the pointer is kept, so a layer given here must
// outlive its use by the run.
void CopyFilesRun::SetFileLayer(CopyFileLayer* layer) { m_layer = layer ? layer : &CopyFileLayer::System(); }

// Leaves the clock, the pump, the view, the file layer, m_takeDigests and m_source as they are, so
// these carry over from one load to the next.
void CopyFilesRun::Reset(bool overwrite, bool move) {
    m_pendingSources.clear();
    m_destDir.clear();
    m_sources.clear();
    m_listed.clear();
    m_destinations.clear();
    m_overwrite = overwrite;
    m_moveFiles = move;
    m_refused = false;
    m_totalBytes = 0;
    m_doneBytes = 0;
    m_progress.Reset();
    m_sameVolume.clear();
    m_copied.clear();
    m_failure = {};
    m_atSource.clear();
    m_atDestination.clear();
}

void CopyFilesRun::LoadSingleDestination(std::vector<std::string> sources, std::string destDir, bool overwrite,
                                         bool move) {
    Reset(overwrite, move);
    // Only stored here: the disk is first looked at in Expand, where an error reaches the caller
    // through Run.
    m_pendingSources = std::move(sources);
    m_destDir = std::move(destDir);
}

bool CopyFilesRun::LoadManyDestinations(std::vector<std::string> sources, std::vector<std::string> destinations,
                                        bool overwrite, bool move) {
    Reset(overwrite, move);
    // Three sources with two destinations, for example, are refused here. m_refused then makes Run
    // return false at once, with this failure intact and both of its paths empty.
    if (sources.size() != destinations.size()) {
        m_refused = true;
        m_failure.Error.Number = ErrNum::AssertFailed;
        m_failure.Error.Source = "frmCopyFiles.ShowModal_ManySourceManyDest";
        m_failure.Error.Description = "Different source and destination filename counts";
        return false;
    }
    m_sources = std::move(sources);
    m_destinations = std::move(destinations);
    return true;
}

void CopyFilesRun::At(const std::string& source, const std::string& destination) {
    m_atSource = source;
    m_atDestination = destination;
}

bool CopyFilesRun::Run() {
    if (m_refused) return false;
    try {
        MaybeDoEvents();
        Expand();
        MaybeDoEvents();
        m_progress.StartCopying(m_clock());
        CopyEntries();
        return true;
    } catch (...) {
        // Nothing is rolled back: entries finished before the failure stay on disk and in
        // m_copied.
        m_failure = {Globals::CaptureError(), m_atSource, m_atDestination};
        return false;
    }
}

void CopyFilesRun::Expand() {
    // Without pending sources the lists were loaded complete and only need their sizes. An empty
    // single-destination load also lands here and sums nothing.
    if (m_pendingSources.empty()) {
        SumManyDestinationSizes();
        return;
    }
    for (const std::string& source : m_pendingSources) AppendSource(Listed(source), m_destDir);
}

void CopyFilesRun::SumManyDestinationSizes() {
    for (size_t i = 0; i < m_sources.size(); ++i) {
        At(m_sources[i], m_destinations[i]);
        // Added before the checks below, so that m_listed keeps one entry per source even when the
        // source is missing.
        m_listed.push_back(Listed(m_sources[i]));
        struct stat info {};
        // A missing source counts 0 here and fails when its entry is reached.
        if (!m_listed.back().Stat(info)) continue;
        // Refused during the expansion, so a FIFO or device anywhere in the list stops the run
        // before the first entry is copied.
        if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode) && !S_ISDIR(info.st_mode)) {
            CopyErrors::RaiseNotAFileOrFolder(kRunSource, m_sources[i]);
        }
        m_totalBytes += SizeOfFileEntry(info);
    }
}

ListedSource CopyFilesRun::Listed(const std::string& source) const {
    // The separator at the end keeps siblings out: with m_source.Path "/data/in", "/data/in/a"
    // lies beneath it but "/data/in2/a" does not. The folder itself does not count as beneath
    // either.
    const std::string folder = Util::AddBackslash(m_source.Path);
    if (!m_source.Path.empty() && source.size() > folder.size() && source.compare(0, folder.size(), folder) == 0)
        return ListedSource::Beneath(m_source, source);
    return ListedSource::OfPath(source);
}

void CopyFilesRun::AppendSource(const ListedSource& source, const std::string& dest) {
    MaybeDoEvents();
    const std::string path = source.Path();
    At(path, dest);
    struct stat info {};
    // A pattern is tried only when no such entry can be read, so an existing file whose name
    // really contains * is taken as itself.
    if (!source.Stat(info)) {
        AppendMatches(path, dest);
        return;
    }
    const ListedSource listed = source.Steps.empty() ? source : source.Relisted(info);
    if (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)) {
        // A link becomes one entry of its own, so a link to a folder is not descended into.
        AppendFile(listed, dest, SizeOfFileEntry(info));
    } else if (S_ISDIR(info.st_mode)) {
        AppendFolder(listed, dest);
    } else {
        CopyErrors::RaiseNotAFileOrFolder(kExpansionSource, path);
    }
}

void CopyFilesRun::AppendFile(const ListedSource& source, const std::string& dest, int64_t size) {
    struct stat existing {};
    // lstat also finds a link whose target is gone, which counts as existing; a folder at dest is
    // not refused here. As this runs during the expansion, one existing file stops the run before
    // anything is copied.
    if (!m_overwrite && ::lstat(dest.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode)) {
        CopyErrors::RaiseAlreadyExists(kExpansionSource, dest);
    }
    m_sources.push_back(source.Path());
    m_listed.push_back(source);
    m_destinations.push_back(dest);
    m_totalBytes += size;
}

void CopyFilesRun::AppendFolder(const ListedSource& folder, const std::string& dest) {
    const std::string from = Util::AddBackslash(folder.Path());
    const std::string to = Util::AddBackslash(dest);
    for (const std::string& name : NamesIn(folder)) AppendSource(folder.Below(name), to + name);
    // A copy adds no entry for the folder itself: destination folders are made in CopyEntries from
    // the paths of the files inside them.
    if (m_moveFiles) {
        // After everything inside it, so inner folders go before outer ones.
        m_sources.push_back(from);
        m_listed.push_back(folder);
        // The empty destination is what CopyEntries takes as the order to remove the folder.
        m_destinations.emplace_back();
    }
    MaybeDoEvents();
}

void CopyFilesRun::AppendMatches(const std::string& pattern, const std::string& dest) {
    // Only the name part may hold wildcards. The folder the pattern looks in
    // was not named as a source, so a move leaves it in place.
    const std::string folder = PathParts::FolderOf(pattern);
    const std::string name = PathParts::NameOf(pattern);
    struct stat info {};
    // stat follows links, so the folder a pattern looks in may be reached through one.
    const bool searchable = HasWildcard(name) && ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 &&
                            S_ISDIR(info.st_mode);
    const std::vector<std::string> matches = searchable ? NamesIn(folder, name) : std::vector<std::string>{};
    // A name without wildcards, a folder that cannot be searched and a pattern without matches all
    // end in this error.
    if (matches.empty()) CopyErrors::RaiseDoesNotExist(kExpansionSource, pattern);
    const std::string to = Util::AddBackslash(dest);
    for (const std::string& match : matches) AppendSource(ListedSource::OfPath(folder + match), to + match);
    MaybeDoEvents();
}

void CopyFilesRun::CopyEntries() {
    const size_t count = m_sources.size();
    for (size_t i = 0; i < count; ++i) {
        const std::string& source = m_sources[i];
        const std::string& destination = m_destinations[i];
        At(source, destination);
        if (m_view.Entry) m_view.Entry(source, destination);
        MaybeDoEvents();
        if (destination.empty()) {
            RemoveFolder(source);
            continue;
        }
        // A folder that cannot be made shows up as a failure to create the file.
        Util::CreateLongDirectory(PathParts::FolderOf(destination));
        // A rename is tried only for a move within one volume. Otherwise the content is copied,
        // and CopyFile deletes the source itself when the run is a move.
        if (!m_moveFiles || !SameVolume(source, destination)) {
            CopyFile(m_listed[i], destination, m_overwrite);
        } else if (!TryRename(source, destination)) {
            // In place of the rename, and replacing as the rename would have.
            CopyFile(m_listed[i], destination, true);
        }
    }
}

void CopyFilesRun::RemoveFolder(const std::string& folder) {
    // rmdir refuses a folder that is not empty, so a file that appeared in it after the expansion
    // stops the run instead of being lost.
    if (::rmdir(folder.c_str()) != 0) CopyErrors::RaiseApi("frmCopyFiles.RemoveDirectory " + folder, errno);
}

bool CopyFilesRun::TryRename(const std::string& source, const std::string& destination) {
    struct stat before {};
    const bool known = ::lstat(source.c_str(), &before) == 0;
    if (::rename(source.c_str(), destination.c_str()) != 0) {
        // Two mounts of one file system look like one volume, but a rename
        // between them is refused: copy and delete as between volumes.
        if (errno == EXDEV) return false;
        CopyErrors::RaiseApi("frmCopyFiles.MoveFile " + source, errno);
    }
    struct stat after {};
    // If the new place cannot be read, the state from before the rename stands in for the size and
    // the stamp.
    if (::lstat(destination.c_str(), &after) != 0) after = before;
    // The whole size counts as done at once, although the record says 0 bytes written, because the
    // total includes this file.
    m_doneBytes += SizeOfFileEntry(after);
    CopiedFile record{source, destination, CopiedFile::Way::Renamed, 0, {},
                      known ? FileEntryCopy::StampOf(before) : FileStamp{}, FileEntryCopy::StampOf(after)};
    // Links are left out, as reading one would digest its target.
    if (m_takeDigests && S_ISREG(after.st_mode)) record.Md5 = Util::MD5SumOfFile(destination);
    m_copied.push_back(std::move(record));
    return true;
}

void CopyFilesRun::CopyFile(const ListedSource& source, const std::string& destination, bool overwrite) {
    // The bytes the copy reports advance m_doneBytes, and each report is a chance to refresh the
    // window while a large file is under way.
    FileEntryCopy copy({overwrite, m_takeDigests}, *m_layer, m_buffer, [this](int64_t bytes) {
        m_doneBytes += bytes;
        MaybeDoEvents();
    });
    // An exception from Copy skips both the record and the delete, so a move removes its source
    // only after Copy has returned.
    m_copied.push_back(copy.Copy(source, destination));
    if (m_moveFiles) DeleteMovedSource(source.Path());
}

void CopyFilesRun::DeleteMovedSource(const std::string& source) {
    // For a link, unlink removes the link and leaves its target.
    if (::unlink(source.c_str()) != 0) CopyErrors::RaiseApi("frmCopyFiles.DeleteFile " + source, errno);
}

bool CopyFilesRun::SameVolume(const std::string& source, const std::string& destination) {
    // One answer per pair of folders: finding a mount point climbs the whole path.
    const std::string key = PathParts::FolderOf(source) + '\0' + PathParts::FolderOf(destination);
    const auto found = m_sameVolume.find(key);
    if (found != m_sameVolume.end()) return found->second;
    const bool same = Util::IsSameVolume(source, destination);
    m_sameVolume.emplace(key, same);
    return same;
}

void CopyFilesRun::MaybeDoEvents() {
    try {
        const int64_t now = m_clock();
        // Returning early when no refresh is due makes it cheap to call this for every entry and
        // every report of bytes.
        if (!m_progress.Due(now)) return;
        const CopyProgress::Change change = m_progress.Update(now, m_doneBytes, m_totalBytes);
        if (change.Percent && m_view.Percent) m_view.Percent(*change.Percent);
        if (change.Remaining && m_view.Remaining) m_view.Remaining(*change.Remaining);
        if (m_pump) m_pump();
        // The clock is read again because the pump may have handled events for a while, leaving
        // now out of date.
        m_progress.Refreshed(m_clock());
    } catch (...) {
        // An error from the view or the pump ends here and does not stop the copy.
        Globals::HandleError("frmCopyFiles.MaybeDoEvents");
    }
}
