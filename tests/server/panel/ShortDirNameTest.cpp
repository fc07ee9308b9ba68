/*
 * Checks that ShortDirName gives the last folder before the final slash, and an empty name where
 * there is none: "/repo/12/" gives "12", "/app.mdb" gives "".
 */
#include <gtest/gtest.h>

#include "frmCopyFiles.h"

TEST(ShortDirNameTest, TheInnermostFolderOfThePathsFolderPart) {
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"/repo/12/34/app.mdb", "34"}, {"/repo/12/", "12"}, {"app.mdb", ""}, {"", ""},
        {"/app.mdb", ""},  {"relative/dir/app.mdb", "dir"}, {"/", ""}};
    for (const auto& [path, name] : rows) EXPECT_EQ(frmCopyFiles::ShortDirName(path), name) << path;
}
