#pragma once
// One copy or move run, without any window: it expands the sources into
// entries, copies or moves them, counts the bytes, keeps the percentage and
// the time estimate, and answers whether the whole run completed. The copy
// dialog drives it; tests call it directly.
//
// Entries: a file entry copies or moves one source file to one destination
// path; in moves, a folder entry (empty destination) removes a source folder
// once everything inside it has gone, inner folders first.
//
// Expansion (single-destination runs) is complete, with all its checks,
// before the first byte is copied: a file source goes to the destination path
// itself; a folder's content (hidden names included) goes directly under the
// destination; a pattern with * or ? puts each match under it. A symbolic link
// is an entry of its own, copied or moved as a link and never entered. A FIFO,
// socket or device is refused before anything is copied: opening one could
// block the panel's one thread for good. Many-to-many runs take their entries
// as given but sum their sizes first, so that their bar moves.
//
// What the expansion listed is what is copied: each file is opened again
// below the folder its listing began at (the source folder given, through
// the caller's descriptor of it, else its own folder), with no link in any
// step, and must be the file (device and inode) the listing saw. Copies are never more readable than their sources and
// give others nothing (the repository's rule).
//
// A move on one volume renames (replacing an existing destination, whatever
// Overwrite says); when the rename crosses mounts of one file system (EXDEV)
// the entry is copied and its source deleted, as between volumes.
//
// The run shows itself through View (empty functions show nothing) and
// yields through the event pump, at most once per 100 ms of its clock. A
// failure stops the run at its entry: entries done before it stay done, the
// entry's partial destination is removed, and Failure() says what and where.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CopiedFile.h"
#include "CopyFailure.h"
#include "CopyProgress.h"
#include "ListedSource.h"

class CopyFileLayer;

class CopyFilesRun {
public:
    struct View {
        // An entry starts: its source and destination (empty for a folder removal).
        std::function<void(const std::string& source, const std::string& destination)> Entry;
        std::function<void(int32_t percent)> Percent;
        std::function<void(const std::string& text)> Remaining;
    };

    CopyFilesRun();

    // Milliseconds of a monotonic clock; Util::GetTickCountEx by default.
    void SetClock(std::function<int64_t()> clock);
    void SetEventPump(std::function<void()> pump);
    void SetView(View view);
    // nullptr: the operating system's reads and writes.
    void SetFileLayer(CopyFileLayer* layer);
    // Each copied file's MD5 digest in CopiedFiles(), taken from the bytes it wrote.
    void SetTakeDigests(bool take) { m_takeDigests = take; }
    // Sources below the anchor's folder are opened beneath it, with no link
    // in any step below it, through its descriptor when it has one (an empty
    // path for none: each source below its own folder).
    void SetSourceFolder(SourceAnchor anchor) { m_source = std::move(anchor); }

    // A run loads anew each time: new lists, both byte counts 0, no refresh yet.
    void LoadSingleDestination(std::vector<std::string> sources, std::string destDir, bool overwrite, bool move);
    // Lists of different counts are refused here, before anything is touched:
    // false, and Failure() says so.
    bool LoadManyDestinations(std::vector<std::string> sources, std::vector<std::string> destinations,
                              bool overwrite, bool move);

    // Expansion, then the entries in order. True when every entry is done.
    bool Run();

    const CopyFailure& Failure() const { return m_failure; }
    const std::vector<CopiedFile>& CopiedFiles() const { return m_copied; }
    const std::vector<std::string>& Sources() const { return m_sources; }
    const std::vector<std::string>& Destinations() const { return m_destinations; }
    int64_t TotalBytes() const { return m_totalBytes; }
    int64_t DoneBytes() const { return m_doneBytes; }
    bool MoveFiles() const { return m_moveFiles; }

private:
    void Reset(bool overwrite, bool move);
    void Expand();
    void SumManyDestinationSizes();
    void AppendSource(const ListedSource& listed, const std::string& dest);
    void AppendFile(const ListedSource& listed, const std::string& dest, int64_t size);
    void AppendFolder(const ListedSource& listed, const std::string& dest);
    void AppendMatches(const std::string& pattern, const std::string& dest);
    void CopyEntries();
    void RemoveFolder(const std::string& folder);
    bool TryRename(const std::string& source, const std::string& destination);
    void CopyFile(const ListedSource& source, const std::string& destination, bool overwrite);
    void DeleteMovedSource(const std::string& source);
    bool SameVolume(const std::string& source, const std::string& destination);
    void MaybeDoEvents();
    void At(const std::string& source, const std::string& destination);
    ListedSource Listed(const std::string& source) const;

    std::function<int64_t()> m_clock;
    std::function<void()> m_pump;
    View m_view;
    CopyFileLayer* m_layer;
    bool m_takeDigests = false;
    SourceAnchor m_source;

    std::vector<std::string> m_pendingSources;
    std::string m_destDir;
    std::vector<std::string> m_sources;
    std::vector<ListedSource> m_listed;  // beside m_sources: how each was listed
    std::vector<std::string> m_destinations;
    bool m_overwrite = false;
    bool m_moveFiles = false;
    bool m_refused = false;
    int64_t m_totalBytes = 0;
    int64_t m_doneBytes = 0;
    CopyProgress m_progress;
    std::vector<char> m_buffer;
    std::map<std::string, bool> m_sameVolume;  // by the pair of folders
    std::vector<CopiedFile> m_copied;
    CopyFailure m_failure;
    // The entry (or the path being expanded) that a failure is reported at.
    std::string m_atSource;
    std::string m_atDestination;
};
