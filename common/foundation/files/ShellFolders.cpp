/*
 * Looks up a special folder's path and turns any exception into an empty string.
 */
#include "ShellFolders.h"

#include "UtilPaths.h"

namespace ShellFolders {
std::string GetSpecialFolder(int32_t identifier) {
    try {
        return Util::AddBackslash(KnownFolders::FolderPath(identifier));
    } catch (...) {
        return {};
    }
}
}  // namespace ShellFolders
