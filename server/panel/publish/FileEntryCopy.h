#pragma once
// Copies one file entry of a run to its destination path: a regular file's
// content in 64 KiB blocks, or a symbolic link as a link (never followed).
// The source is the entry as the run's expansion listed it, opened by
// descriptors from its listed folder down (ListedSource), so a folder swapped
// for a link after the listing leads nowhere.
//
// The destination is created exclusively unless the run overwrites, and is
// never opened through a link. A regular destination gets its final length
// before the first write, the source's access and modification times, and
// the source's mode for its owner and group and nothing for others (copies
// go into the repository, which others may not enter): never more readable
// than the source, read-only exactly when the source is, and readable by
// its owner, who reads it back. A destination
// this copy created or truncated is removed when the copy fails part-way, so
// no partial file stays behind. The source is left as it is: a move deletes
// it afterwards.
//
// Owns nothing between calls; the block buffer is the run's.

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "CopiedFile.h"
#include "ListedSource.h"

class CopyFileLayer;

class FileEntryCopy {
public:
    static constexpr size_t BlockSize = 65536;

    struct Options {
        bool Overwrite = false;
        bool TakeDigest = false;
    };

    // onBlock is called with the count of each block once it is written.
    FileEntryCopy(const Options& options, CopyFileLayer& layer, std::vector<char>& buffer,
                  std::function<void(int64_t)> onBlock);

    CopiedFile Copy(const ListedSource& source, const std::string& destination);

    static FileStamp StampOf(const struct stat& info);

private:
    CopiedFile CopyRegular(const ListedSource& listed, const std::string& source, const std::string& destination);
    CopiedFile CopyLink(const std::string& source, const std::string& destination, const struct stat& info);
    int OpenDestination(const std::string& destination, mode_t sourceMode);
    void ClearWayForOverwrite(const std::string& destination);
    int64_t CopyContent(int from, int to, std::string& md5);
    void WriteBlock(int to, const char* data, size_t size);
    static void MatchMode(int fd, mode_t sourceMode);
    static void CopyTimes(int fd, const struct stat& source);

    Options m_options;
    CopyFileLayer& m_layer;
    std::vector<char>& m_buffer;
    std::function<void(int64_t)> m_onBlock;
};
