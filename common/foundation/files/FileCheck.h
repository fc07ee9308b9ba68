#pragma once
// The check of files against what a database records of them (the
// repository's version files, a workstation's cached versions): each file is
// digested (FileDigests, on a few threads) and every way it can fail its
// record is a fault of its own, named on one line:
//
//   missing: <path>
//   not a file: <path> (a symbolic link | a folder | ...)
//   truncated: <path> (<n> of <m> bytes)
//   size differs: <path> (<n> bytes, recorded <m>)
//   damaged: <path> (digest <md5>, recorded <md5>)
//   unreadable: <path> (<reason>)
//   stray: <path> (no row names it)
//
// and the files of a folder that no record names are found by a walk that
// follows no link (a link or another entry that is no file is a stray too).

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace FileCheck {
// A file as its row records it.
struct Recorded {
    std::string Path;
    int64_t Size = 0;
    std::string Md5;  // hex, either case
};

struct Fault {
    enum class Kind { Missing, NotAFile, Truncated, SizeDiffers, Damaged, Unreadable, Stray };
    Kind What = Kind::Missing;
    std::string Path;
    std::string Line;  // as the check prints it
};

// Told of the bytes of each file as it is digested (from any thread).
using Progress = std::function<void(int64_t bytes)>;

// The faults of the recorded files, in the order given.
std::vector<Fault> Compare(const std::vector<Recorded>& files, const Progress& progress = {});

// The entries below the folder at path (its files and what is neither a file
// nor a folder), walked without following links; folders named in skip
// (by their full path with a trailing "/") are not entered.
std::vector<std::string> EntriesBelow(const std::string& path, const std::set<std::string>& skip = {});

// A stray: a file of a checked folder that no record names.
Fault Stray(const std::string& path);
}  // namespace FileCheck
