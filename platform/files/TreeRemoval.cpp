/*
 * Removes an entry and, if it is a folder, all it can below it, the two functions calling each
 * other for each level. An entry that fails does not stop the others, and the first error is
 * returned.
 */
#include "TreeRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "FolderListing.h"
#include "NoFollowWalk.h"
#include "UniqueFd.h"

namespace TreeRemoval {
namespace {
// An entry already gone counts as removed.
void Keep(int& first, int error) {
    if (first == 0 && error != 0 && error != ENOENT) first = error;
}
}  // namespace

int RemoveContent(int folder) {
    int first = 0;
    for (const std::string& name : FolderListing::NamesIn(folder, &first)) Keep(first, RemoveBeneath(folder, name.c_str()));
    return first;
}

int RemoveBeneath(int folder, const char* name) {
    if (::unlinkat(folder, name, 0) == 0) return 0;
    if (errno == ENOENT) return 0;
    // These are the errors unlink gives for a folder; a link was removed itself by the call above,
    // never entered.
    if (errno != EISDIR && errno != EPERM) return errno;
    UniqueFd inner(NoFollowWalk::OpenSubfolder(folder, name));
    if (!inner.Valid()) return errno == ENOENT ? 0 : errno;
    int first = RemoveContent(inner.Get());
    inner.Reset();
    // If something inside could not be removed, this fails too, but the earlier error stays the
    // one reported.
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) Keep(first, errno);
    return first;
}
}  // namespace TreeRemoval
