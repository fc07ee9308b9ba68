#pragma once
// Copying a folder's tree into another folder for a backup and a restore:
// the tree is listed first (TreeCopy::List, no link followed: a link or
// another entry that is no file or folder is listed apart and not copied),
// its folders are made, then its files are copied on a few threads at once,
// each digested from the bytes as they pass, so that the digest is taken
// in the same read as the copy. Every file and folder keeps its mode, its
// times and, for root, its owner and group.
//
// Sources are opened below the source folder's descriptor and destinations
// below the destination's, with no link in any step (BeneathPath); a
// destination file must not exist yet. Owns its threads for one call.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace TreeCopy {
struct Entry {
    std::string Relative;  // "a/b/c", below the folder listed
    bool Folder = false;
    int64_t Size = 0;
};

struct Listing {
    std::vector<Entry> Entries;      // folders before what they hold
    std::vector<std::string> Other;  // links, pipes, sockets, devices
    int Error = 0;                   // errno of a folder that could not be read
};

// Whether an entry is left out (not listed, a folder not entered).
using Skip = std::function<bool(const std::string& relative, bool folder)>;

Listing List(int folder, const Skip& skip = {});

struct Copied {
    int Error = 0;  // errno, 0 when copied whole
    int64_t Size = 0;
    std::string Md5;
};

// Makes the listing's folders below destination (those there already are
// kept) and copies its files; one answer per entry, in order (a folder's
// answer has no digest). Each file's bytes are on their way to the disk
// before its answer; the caller flushes the tree once all are copied
// (FileSync::SyncTree), which then mostly waits for writes begun. progress
// is told the bytes of each file copied, from any thread.
std::vector<Copied> Copy(int source, int destination, const Listing& listing,
                         const std::function<void(int64_t bytes)>& progress = {});
}  // namespace TreeCopy
