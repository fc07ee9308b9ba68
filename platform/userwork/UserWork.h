#pragma once
// The file work done in a user's home by the helper program once it has the
// user's identity: every path is walked from a descriptor of the home with
// openat, mkdirat and unlinkat, refusing symbolic links at every step and at
// the name itself. Paths come already split into steps (the service refuses
// paths outside the home, "." and ".." before they are sent).
//
// Results are Windows error codes (see AsUser.h).

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

#include "UniqueFd.h"

class Md5Digest;

namespace UserWork {
enum class Action : uint32_t {
    MakeFolders,   // every missing folder along the steps, with Mode
    WriteFile,     // Data as the file's content (temporary name, flushed, then rename)
    CopyFile,      // the content of Source (read from offset 0), as WriteFile but not flushed
    DeleteFile,    // unlinks the file
    RemoveFolder,  // removes the folder when it is empty
    FileInfo,      // Size and Modified of the file
    FileMd5,       // Size and Md5 of the file's content
};

// One item as the helper gets it.
struct Item {
    Action What = Action::FileInfo;
    int32_t PresetError = 0;           // refused by the service before any work
    std::vector<std::string> Folders;  // the folders to walk, from the home
    std::string Name;                  // the final name ("" for MakeFolders)
    std::string Data;
    uint32_t Mode = 0600;
    std::string Access;                // extended-attribute forms of POSIX ACLs, "" for none
    std::string DefaultAccess;
    UniqueFd Source;                   // CopyFile's source, handed over by the service
};

// What one item gave.
struct Outcome {
    int32_t Error = 0;
    int64_t Size = -1;
    struct timespec Modified{};
    bool HasMd5 = false;
    uint8_t Md5[16] = {};
};

// Runs one item from the home's descriptor; serial numbers the item within
// its task (it names the part file of a long name).
Outcome RunItem(int home, const Item& item, unsigned serial);

// The temporary name beside the target: ".<name>.qavpart" as the file push
// names its parts, or ".tessaly-<writer>-<serial>.qavpart" when that would be
// too long (so that the service can name the part of a helper it killed).
std::string TemporaryName(const std::string& name, unsigned serial, pid_t writer);

// Copies the content of source, read from offset 0, to target through the
// caller's buffer and digests it on the way: the bytes copied, or -1 with
// errno set (0 when a write made no progress).
int64_t CopyContent(int source, int target, char* buffer, size_t size, Md5Digest& digest);

// The Windows error code of an errno value.
int32_t Code(int err);

// Writes all of data, retrying short writes; false with errno set (0 when a
// write made no progress).
bool WriteAll(int fd, const void* data, size_t length);
}  // namespace UserWork
