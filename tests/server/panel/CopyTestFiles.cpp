/*
 * Builds and inspects files below one temporary folder, with every relative path resolved through
 * operator/. Questions about an entry use lstat or read the link itself, so a dangling link still
 * exists and can be described.
 */
#include "CopyTestFiles.h"

#include <unistd.h>

#include <filesystem>

#include "support/FileText.h"
#include "support/NssWrapper.h"

void CopyTestFiles::Write(const std::string& relative, const std::string& bytes, mode_t mode) const {
    const std::string path = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ::chmod(path.c_str(), 0644);
    // The mode is opened to 0644 beforehand so that a read-only file from an earlier call can be
    // rewritten. The requested mode comes last, so it may forbid writing and does not depend on
    // the umask.
    WriteFileText(path, bytes);
    ::chmod(path.c_str(), mode);
}

void CopyTestFiles::Folder(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }

std::string CopyTestFiles::Read(const std::string& relative) const { return ReadFileText(*this / relative); }

bool CopyTestFiles::Exists(const std::string& relative) const {
    struct stat info {};
    return ::lstat((*this / relative).c_str(), &info) == 0;
}

struct stat CopyTestFiles::Info(const std::string& relative) const {
    struct stat info {};
    if (::lstat((*this / relative).c_str(), &info) != 0) info = {};
    return info;
}

std::string CopyTestFiles::LinkTarget(const std::string& relative) const {
    std::error_code error;
    return std::filesystem::read_symlink(*this / relative, error).string();
}

std::string CopyTestFiles::Md5sum(const std::string& relative) const {
    const std::string line = RunCommand("md5sum " + ShellQuote(*this / relative));
    return line.substr(0, line.find(' '));
}
