#pragma once
// The files of a copy test: a temporary folder to build trees in, and what a
// test asks of a path afterwards, never following a symbolic link.

#include <sys/stat.h>

#include <string>

#include "support/TempDir.h"

class CopyTestFiles {
public:
    // The absolute path of relative inside the test's folder.
    std::string operator/(const std::string& relative) const { return m_dir / relative; }
    const std::string& Root() const { return m_dir.Path(); }

    // Writes the file, creating its folders.
    void Write(const std::string& relative, const std::string& bytes, mode_t mode = 0644) const;
    void Folder(const std::string& relative) const;
    std::string Read(const std::string& relative) const;
    bool Exists(const std::string& relative) const;
    // lstat of the path; all zero when it does not exist.
    struct stat Info(const std::string& relative) const;
    std::string LinkTarget(const std::string& relative) const;
    // md5sum's answer for the file.
    std::string Md5sum(const std::string& relative) const;

private:
    TempDir m_dir;
};
