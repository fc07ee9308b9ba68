#pragma once
// Reads files back and digests them on a few threads at once: the check that
// the repository hands back the very bytes a copy wrote costs a pass of MD5
// over every file, and one thread would digest a release of many files one
// after the other while the other cores wait.
//
// The workers only open, read and digest files (never following a link) and
// leave their results in the answer; nothing else of the program is touched
// from them. The call returns once every file is done, largest files first
// so that the longest digest starts at once.
//
// Owns its threads for the length of one call; shares nothing.

#include <cstdint>
#include <string>
#include <vector>

namespace ReadBackDigests {

struct Result {
    bool Regular = false;  // opened as a regular file (a link or a missing file is not)
    int Error = 0;         // errno of a failed open or read, else 0
    int64_t Size = 0;      // bytes read
    std::string Md5;       // lower-case hex of the bytes read; empty on error
};

// The workers used for a call: at most four, fewer on a machine of fewer cores.
int WorkerCount();

// One result per path, in the order given. sizeHints (same length, or empty)
// order the work: the largest first.
std::vector<Result> Of(const std::vector<std::string>& paths, const std::vector<int64_t>& sizeHints = {});

// One file on the calling thread.
Result OfFile(const std::string& path);

}  // namespace ReadBackDigests
