#pragma once
// The files room: paths of the program, files and folders (UtilPaths), one
// open file of any size (File) and the special folders (ShellFolders).
//
// Paths of the running program, files and folders, and the shell.
//
// Paths are POSIX paths: "/" separates folders, an absolute path starts with
// "/", a folder path with its trailing separator ends with "/". Network
// shares are folders mounted into this tree, so there is no server prefix.
// File sizes are 64-bit.

#include <cstdint>
#include <string>

namespace Util {
// Full path of the running executable.
std::string Self();
// The executable's folder with a trailing "/": the program folder, where the
// templates, help pages, icons and modules lie (Places.h). What the system
// keeps beside the executable that a program writes (its log, the default
// repository, a database of its own) is asked of Places.h instead.
std::string AppPath();
// The executable's name without its folder and extension (a leading dot
// starts no extension).
std::string ProgramName();
// The path with "/" appended when it is not empty and does not end with "/".
std::string AddBackslash(const std::string& path);

// A file (not a folder). With search, path may hold wildcards (glob) and one
// matching file is enough.
bool FileExists(const std::string& path, bool search = false);
bool DirExists(const std::string& path);
// Creates every missing folder along path ("/" itself is never created).
// On an unexpected failure errorText receives the error number, a NUL and the
// description.
bool CreateLongDirectory(const std::string& path, std::string* errorText = nullptr);
std::string GetDirectory(const std::string& path);
std::string GetFilename(const std::string& path);
std::string StripExtension(const std::string& path);
std::string GetExtension(const std::string& path, bool withDot = false);
bool DoesDirectoryContainFilesOrFolders(const std::string& path, const std::string& nameToIgnore = {},
                                        bool lookIntoSubFolders = false);
// The mount point that holds path, with a trailing "/"; "" on failure.
std::string GetPathVolume(const std::string& path);
bool IsSameVolume(const std::string& path1, const std::string& path2);
int64_t FileLen(const std::string& path);
bool IsValidPathname(const std::string& path);
bool IsValidShortcutName(const std::string& name, bool allowSubFolders = false);
// A path with a ".." step.
bool HasParentStep(const std::string& path);
// A name joined below a folder: not empty, relative and never climbing out
// of it. Files are published and pushed only under names it accepts.
bool IsSafeRelativeName(const std::string& name);
// Opens a document or address with the desktop's default handler.
bool ShellOpen(const std::string& target);
}  // namespace Util
