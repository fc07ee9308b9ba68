#pragma once
// The errors a copy or move run raises, worded as the rest of the system
// words them: a failed system call as "API Error <code>: <text>" (under the
// run's own source names, or as the File class would for content, sizes and
// opening), and the run's own refusals with the path in double quotes.

#include <string>

namespace CopyErrors {
// "API Error " + the Windows code for err + ": " + its text.
std::string ApiErrorText(int err);
// The system's API error (0x800427E0) under source.
[[noreturn]] void RaiseApi(const std::string& source, int err);
// As File raises it: 0x80040000 under "File." + member.
[[noreturn]] void RaiseFile(const std::string& member, int err);
// 0x800427E4: "\"path\" already exists".
[[noreturn]] void RaiseAlreadyExists(const std::string& source, const std::string& path);
// 0x800427E3: "\"path\" does not exist".
[[noreturn]] void RaiseDoesNotExist(const std::string& source, const std::string& path);
// 0x800427E3: "\"path\" is not a file or folder" (a FIFO, socket or device,
// which a copy must never open: opening a FIFO waits for a writer).
[[noreturn]] void RaiseNotAFileOrFolder(const std::string& source, const std::string& path);
// As File raises it for a path that is no regular file: "Not a regular file: path".
[[noreturn]] void RaiseNotARegularFile(const std::string& path);
// As File raises a failed open: "\"path\" changed after it was listed" (a
// source swapped for another file between the expansion and its copy).
[[noreturn]] void RaiseChangedSinceListed(const std::string& path);
// As File raises a failed open: "\"link\" is a symbolic link: \"path\" is
// not opened through it" (a folder on the way below the listed one).
[[noreturn]] void RaiseLinkOnTheWay(const std::string& path, const std::string& link);
}  // namespace CopyErrors
