#pragma once
// The names in an open folder ("." and ".." left out), read through a
// descriptor of its own so that the caller's keeps its position. Read whole
// before the caller changes the folder: removing while reading may skip names.

#include <string>
#include <vector>

namespace FolderListing {
// The names; empty with *error set (when given) to the errno of a failure.
std::vector<std::string> NamesIn(int folder, int* error = nullptr);
// The names in the folder at path, sorted; the folder is entered only when it
// is one itself (not through a link). Empty when it cannot be read.
std::vector<std::string> SortedNamesAt(const std::string& path);
// Whether there is an entry at path; a link counts as itself, not followed.
bool EntryExists(const std::string& path);
// Whether the entry at path is a folder itself (a link to one is not).
bool IsFolderItself(const std::string& path);
}  // namespace FolderListing
