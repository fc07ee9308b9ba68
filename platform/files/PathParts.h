#pragma once
// Splitting a path into its folder and its name at the last "/", the one way
// the code does it. Paths here are POSIX paths and a folder keeps its
// trailing "/", so folder + name gives the path back. Nothing is looked up on
// the disk: "a/b/" is the folder "a/b/" with the name "".

#include <string>
#include <vector>

namespace PathParts {
// Everything up to and including the last "/"; "" when there is none.
std::string FolderOf(const std::string& path);
// Everything after the last "/"; the whole path when there is none.
std::string NameOf(const std::string& path);
// The names between the "/"s, in order, empty ones (repeated or trailing
// "/") left out: "/a//b/" gives "a", "b".
std::vector<std::string> NamesOf(const std::string& path);
}  // namespace PathParts
