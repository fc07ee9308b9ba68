#pragma once
// Digests files on a few threads at once: reading a release's copies back,
// checking a repository or a workstation's cache, taking a backup or checking
// one all cost a pass of MD5 over every file, and one thread would digest
// many files one after the other while the other cores wait.
//
// The workers only open, read and digest files (never following a link) and
// leave their results in the answer; nothing else of the program is touched
// from them. The call returns once every file is done, largest files first
// so that the longest digest starts at once.
//
// Owns its threads for the length of one call; shares nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace FileDigests {

struct Result {
    bool Regular = false;  // opened as a regular file (a link or a missing file is not)
    int Error = 0;         // errno of a failed open or read, else 0
    int64_t Size = 0;      // bytes read
    std::string Md5;       // lower-case hex of the bytes read; empty on error
};

// The workers used for a call: at most four, fewer on a machine of fewer cores.
int WorkerCount();

// Told on the worker that digested it of each file as it is done (for a
// progress line: it must be safe to call from any thread).
using Done = std::function<void(const Result& result)>;

// One result per path, in the order given. sizeHints (same length, or empty)
// order the work: the largest first.
std::vector<Result> Of(const std::vector<std::string>& paths, const std::vector<int64_t>& sizeHints = {},
                       const Done& done = {});

// Runs work on count threads at once (this one among them; fewer when no
// more threads are to be had) and returns when every run has returned.
void OnWorkers(int count, const std::function<void()>& work);

}  // namespace FileDigests
