// Reading files back on several threads: each answer belongs to its own path
// whatever order the workers took them in, and anything but a regular file
// (a link, a folder, a FIFO, a missing name) is told apart, never followed
// and never waited on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "FileDigests.h"
#include "Md5Digest.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/SeededBytes.h"
#include "support/TempDir.h"

namespace {
// The files of one test, in a folder of its own.
class TestFiles {
public:
    std::string operator/(const std::string& relative) const { return m_dir / relative; }
    void Write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(*this / relative).parent_path());
        WriteFileText(*this / relative, bytes);
    }
    void Folder(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }
    // md5sum's answer for the file.
    std::string Md5sum(const std::string& relative) const {
        const std::string line = RunCommand("md5sum " + ShellQuote(*this / relative));
        return line.substr(0, line.find(' '));
    }

private:
    TempDir m_dir;
};

TEST(FileDigestsTest, EachPathGetsItsOwnAnswer) {
    TestFiles files;
    files.Write("a/empty", "");
    files.Write("a/small", SeededBytes(1000, 1));
    // Over the read size, and not a whole number of reads.
    files.Write("a/large", SeededBytes((size_t{3} << 20) + 17, 2));
    files.Folder("a/folder");
    ASSERT_EQ(::symlink((files / "a/small").c_str(), (files / "a/link").c_str()), 0);
    ASSERT_EQ(::mkfifo((files / "a/fifo").c_str(), 0644), 0);
    struct Case {
        std::string name;
        std::string content;  // of a regular file
        bool regular;
        int error;
    } cases[] = {
        {"a/empty", "", true, 0},
        {"a/small", SeededBytes(1000, 1), true, 0},
        {"a/large", SeededBytes((size_t{3} << 20) + 17, 2), true, 0},
        {"a/link", "", false, ELOOP},
        {"a/missing", "", false, ENOENT},
        {"a/folder", "", false, 0},
        {"a/fifo", "", false, 0},
    };
    std::vector<std::string> paths;
    for (const Case& c : cases) paths.push_back(files / c.name);
    const auto results = FileDigests::Of(paths);
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(results[i].Regular, c.regular);
        if (c.regular) {
            EXPECT_EQ(results[i].Error, 0);
            EXPECT_EQ(results[i].Size, static_cast<int64_t>(c.content.size()));
            EXPECT_EQ(results[i].Md5, Md5Digest::HexOf(c.content));
            EXPECT_EQ(results[i].Md5, files.Md5sum(c.name));
        } else {
            if (c.error != 0) {
                EXPECT_EQ(results[i].Error, c.error);
            }
            EXPECT_TRUE(results[i].Md5.empty());
        }
    }
}

// Many files, ordered largest first by their hints: the workers take them
// out of order, and every answer still lands at its own index.
TEST(FileDigestsTest, ManyFilesOrderedBySizeStayInPlace) {
    TestFiles files;
    std::vector<std::string> paths;
    std::vector<int64_t> hints;
    std::vector<std::string> contents;
    for (int i = 0; i < 200; ++i) {
        contents.push_back(SeededBytes(static_cast<size_t>(100 + (i * 7919) % 70000), i));
        const std::string name = "many/f" + std::to_string(i);
        files.Write(name, contents.back());
        paths.push_back(files / name);
        hints.push_back(static_cast<int64_t>(contents.back().size()));
    }
    ASSERT_GE(FileDigests::WorkerCount(), 1);
    const auto results = FileDigests::Of(paths, hints);
    ASSERT_EQ(results.size(), paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_TRUE(results[i].Regular) << i;
        EXPECT_EQ(results[i].Size, static_cast<int64_t>(contents[i].size())) << i;
        EXPECT_EQ(results[i].Md5, Md5Digest::HexOf(contents[i])) << i;
    }
    EXPECT_TRUE(FileDigests::Of({}).empty());
}

}  // namespace
