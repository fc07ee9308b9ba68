/*
 * Gives each entry below the folder away with lchown, then the folder itself; lchown's failures
 * are ignored.
 */
#include "support/TreeOwner.h"

#include <unistd.h>

#include <filesystem>

void GiveTree(const std::string& path, uid_t uid, gid_t gid) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        (void)::lchown(entry.path().c_str(), uid, gid);
    (void)::lchown(path.c_str(), uid, gid);
}
