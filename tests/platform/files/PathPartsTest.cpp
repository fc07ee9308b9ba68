/*
 * Runs a table of paths through both functions: the folder part keeps its trailing slash, and the
 * name is whatever follows the last slash.
 */
#include "PathParts.h"

#include <gtest/gtest.h>

namespace {
TEST(PathParts, SplitsAtTheLastSlashAndJoinsBack) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    const Case cases[] = {
        {"/a/b/file.txt", "/a/b/", "file.txt"},
        {"/file", "/", "file"},
        {"/", "/", ""},
        {"/a/b/", "/a/b/", ""},
        {"a/b", "a/", "b"},
        {"file", "", "file"},
        {"", "", ""},
        {"/a//b", "/a//", "b"},
        {"/a.d/b", "/a.d/", "b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathParts::FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(PathParts::NameOf(c.path), c.name) << c.path;
        // The two parts join with no separator added: "/a//b" gives "/a//" and "b".
        EXPECT_EQ(PathParts::FolderOf(c.path) + PathParts::NameOf(c.path), c.path);
    }
}
}  // namespace
