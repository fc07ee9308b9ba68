// What a backup folder says of itself: its backup-info read back as written
// and refused when it is no backup of this program, and its MD5SUMS in
// md5sum's own form, escapes included, so that md5sum -c checks a backup
// as the restore does.
#include <gtest/gtest.h>

#include <filesystem>

#include "BackupFolder.h"
#include "Md5Digest.h"
#include "support/FileText.h"
#include "support/NssWrapper.h"
#include "support/TempDir.h"

// A round trip comes first: InfoText writes the info and ParseInfo must give the same four fields
// back. The refused texts follow, where ParseInfo must return false and put the exact reason in
// why.
TEST(BackupFolder, InfoReadsBackAndRefusesWhatIsNoBackup) {
    const BackupFolder::Info info{"2026-12-17 01:38:27", "1.0.0", "/srv/repository/", true};
    BackupFolder::Info read;
    std::string why;
    ASSERT_TRUE(BackupFolder::ParseInfo(BackupFolder::InfoText(info), read, why)) << why;
    EXPECT_EQ(read.Made, info.Made);
    EXPECT_EQ(read.Program, info.Program);
    EXPECT_EQ(read.Repository, info.Repository);
    EXPECT_TRUE(read.RepositoryAtDefault);

    // The version is part of the first line, so "backup 2" is refused just like an empty text. The
    // last case does name a repository but lacks repository-default, and gets the same reason as a
    // missing or relative path: both lines are required.
    const struct {
        std::string text;
        std::string why;
    } refused[] = {
        {"", "it is no backup of this program (its first line is not \"Access Tessaly backup 1\")"},
        {"Access Tessaly backup 2\nrepository=/r/\nrepository-default=no\n",
         "it is no backup of this program (its first line is not \"Access Tessaly backup 1\")"},
        {"Access Tessaly backup 1\nrepository-default=no\n", "its backup-info names no repository folder"},
        {"Access Tessaly backup 1\nrepository=relative/\nrepository-default=no\n", "its backup-info names no repository folder"},
        {"Access Tessaly backup 1\nrepository=/r/\n", "its backup-info names no repository folder"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(BackupFolder::ParseInfo(c.text, read, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}

TEST(BackupFolder, SumsAreMd5sumsOwnLines) {
    TempDir dir;
    // In md5sum's format a name with a backslash or a line break is written escaped, and its line
    // starts with a backslash. The blank needs no escape.
    const std::vector<std::string> names = {"plain", "with blank", "back\\slash", "line\nbreak"};
    std::vector<BackupFolder::Sum> sums;
    for (const std::string& name : names) {
        WriteFileText(dir / name, "bytes of " + name);
        // The digest is taken from the string, not from the file, so md5sum later compares it with
        // bytes it reads itself.
        sums.push_back({name, Md5Digest::HexOf("bytes of " + name)});
    }
    const std::string text = BackupFolder::SumsText(sums);
    WriteFileText(dir / "MD5SUMS", text);
    // Starts at a value that is not success, so a command that sets no status fails the test.
    int status = -1;
    // The names in MD5SUMS are relative, hence the cd. With --strict a badly formed line also
    // makes the exit status nonzero; without it md5sum would only warn.
    RunCommand("cd " + ShellQuote(dir.Path()) + " && md5sum --quiet --strict -c MD5SUMS", &status);
    EXPECT_EQ(status, 0) << text;

    // Reading back must undo the escapes: the name "line\nbreak" takes one line in the text and
    // comes back with a real line break.
    std::vector<BackupFolder::Sum> read;
    std::string why;
    ASSERT_TRUE(BackupFolder::ParseSums(text, read, why)) << why;
    ASSERT_EQ(read.size(), sums.size());
    for (size_t i = 0; i < sums.size(); ++i) {
        EXPECT_EQ(read[i].Path, sums[i].Path);
        EXPECT_EQ(read[i].Md5, sums[i].Md5);
    }

    const struct {
        std::string text;
        std::string why;
    } refused[] = {
        {"", "MD5SUMS lists no file"},
        {"0123  name\n", "line 1 of MD5SUMS is no digest line"},
        {std::string(32, 'a') + " one blank\n", "line 1 of MD5SUMS is no digest line"},
        {std::string(32, 'A') + "  upper case\n", "line 1 of MD5SUMS is no digest line"},
        {std::string(32, 'a') + "  ok\n\\" + std::string(32, 'b') + "  bad\\escape\n",
         "line 2 of MD5SUMS is no digest line"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(BackupFolder::ParseSums(c.text, read, why)) << c.text;
        EXPECT_EQ(why, c.why) << c.text;
    }
}
