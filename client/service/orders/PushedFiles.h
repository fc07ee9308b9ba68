#pragma once
// The files this server pushed on the current link, and the check that a new
// client executable named by "UPDATED_BINARY" is one of them.
//
// The service runs the new executable as root, so the server may name only
// a file it delivered itself: a regular file inside the frontend roots
// (ConfinedPaths, walked without following links) that arrived through
// "FILE_BEGIN" on this link and is still the same file (device and inode),
// and that only trusted accounts can change (FolderTrust, the file and every
// folder from "/"). The record is
// cleared whenever the server link goes up or down, so a file pushed by an
// earlier server, or before a reconnect, does not count.
//
// Owns: the record of arrived files. The check opens the file and hands the
// descriptor back, so that its access entries are changed on exactly that
// file.

#include <cstdint>
#include <string>
#include <vector>

#include "FileDownload.h"
#include "UniqueFd.h"

class PushedFiles {
public:
    // A file that arrived on this link.
    void Record(const FileDownload::ArrivedFile& file);
    // The link went up or down: nothing counts as pushed any more.
    void Clear() { m_files.clear(); }

    // What Vet found.
    struct Verdict {
        int32_t Code = 0;  // 0, 87 for a missing file, 5 for a refused one
        std::string Why;   // for a refusal: the reason, for the log
        UniqueFd File;     // for 0: the file, opened for reading
    };
    // Whether path may serve as the new client executable.
    Verdict Vet(const std::string& path) const;

private:
    bool Holds(const std::string& path, uint64_t device, uint64_t inode) const;

    std::vector<FileDownload::ArrivedFile> m_files;
};
