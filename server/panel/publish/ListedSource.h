#pragma once
// A source file as a run's expansion listed it: the folder the listing began
// at (named by the caller), the names below it down to the file, and the
// device and inode the listing saw. Opening it walks those names again below
// that folder with no symbolic link in any step (BeneathPath), and checks
// that the file reached is the one listed. A user who owns a folder below a
// source can therefore not make it a link (to a folder only root may read),
// before the listing or between the listing and the copy: what is copied is
// what was listed, from below the folder the caller named. A caller that
// holds that folder open (a publish, which opened it from "/" with no link
// in any step) hands its descriptor over, and nothing of the entry is then
// looked up by path: a user who owns a folder above it cannot swap it for a
// link either.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "UniqueFd.h"

struct FileIdentity {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool Known = false;

    static FileIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino, true}; }
    // True when unknown (nothing was seen to compare with) or the same file.
    bool Matches(const struct stat& info) const {
        return !Known || (info.st_dev == Device && info.st_ino == Inode);
    }
};

// The folder a run's sources lie below, held open by the caller for the
// whole run (the descriptor is not owned here; -1 for none: the folder is
// then opened by its path).
struct SourceAnchor {
    std::string Path;
    int Fd = -1;
};

struct ListedSource {
    std::string Anchor;               // the folder the listing began at ("" for the current one)
    int AnchorFd = -1;                // the caller's descriptor of it (-1: opened by path)
    FileIdentity AnchorIdentity;      // as the listing saw it
    std::vector<std::string> Steps;   // names below Anchor; the last is the file
    FileIdentity Identity;            // the file's, as the listing saw it (lstat)

    // A path named on its own: its folder is the anchor, its name the one step.
    // A path ending in "/" names its folder as the anchor, with no step.
    static ListedSource OfPath(const std::string& path);
    // A path below the anchor's folder, every name after it a step; with the
    // anchor's descriptor, the entry is seen through it alone.
    static ListedSource Beneath(const SourceAnchor& anchor, const std::string& path);
    // The entry named inside a listed folder, its identity not seen yet.
    ListedSource Below(const std::string& name) const;
    // The same entry with the identity the listing's lstat saw.
    ListedSource Relisted(const struct stat& info) const;

    // The path the entry was listed under.
    std::string Path() const;
    // Whether it is seen through the caller's descriptor only.
    bool Anchored() const { return AnchorFd >= 0; }
    // The entry itself (a link not followed); false with errno set.
    bool Stat(struct stat& info) const;
    // Opens the listed regular file for reading (non-blocking, close-on-exec);
    // raises as File's open does when a step is a link (naming it) or
    // missing, when the file is not a regular one, or when it is no longer
    // the file that was listed.
    UniqueFd OpenForReading() const;
};
