/*
 * Checks which path ShellFolders::GetSpecialFolder gives for a Windows folder number (CSIDL) under
 * different environment variables. The user's folders follow HOME, the XDG variables and the
 * desktop's user-dirs.dirs file, and the machine folders follow TESSALY_ROOT. Each test sets the
 * variables it needs, compares a table of numbers and paths, and the fixture then puts the old
 * values back. Known folders end in a slash; unknown ones give an empty string.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "ShellFolders.h"
#include "Win32System.h"
#include "support/FileText.h"
#include "support/TempDir.h"

namespace {

// Sets the variables the folders depend on for one test and restores them.
class ShellFoldersTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "TESSALY_ROOT"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, apart from one set to an empty string, so that
            // TearDown can unset it again.
            m_saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    static void Set(const char* name, const std::string& value) { ::setenv(name, value.c_str(), 1); }

    void ExpectFolders(const std::vector<std::pair<int32_t, std::string>>& table) {
        for (const auto& [id, expected] : table)
            EXPECT_EQ(ShellFolders::GetSpecialFolder(id), expected) << "CSIDL " << id;
    }

    std::map<std::string, std::optional<std::string>> m_saved;
    TempDir m_dir;
};

TEST_F(ShellFoldersTest, DefaultsFromTheHomeAndTheMachineRoot) {
    // The slash at the end must not be doubled in the results.
    Set("HOME", "/home/ann/");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    Set("TESSALY_ROOT", "/tmp/machine");
    ExpectFolders({
        {0x00, "/home/ann/Desktop/"},
        {0x10, "/home/ann/Desktop/"},
        {0x02, "/home/ann/.local/share/applications/"},
        {0x1A, "/home/ann/.config/"},
        {0x1C, "/home/ann/.local/share/"},
        // Both machine folders are the workstation's machine data.
        {0x23, "/tmp/machine/var/lib/access-tessaly/"},
        {0x26, "/tmp/machine/var/lib/access-tessaly/"},
        // No such folder here, or not a folder number at all.
        {0x19, ""},
        {0x05, ""},
        {0x8023, ""},
        {-1, ""},
        {1000, ""},
    });
}

TEST_F(ShellFoldersTest, XdgFoldersAndTheUsersDesktopSetting) {
    const std::string config = m_dir / "config";
    Set("HOME", "/home/bob");
    Set("XDG_CONFIG_HOME", config + "/");
    Set("XDG_DATA_HOME", "/data/bob");
    ::unsetenv("TESSALY_ROOT");
    // The config folder does not exist yet: these paths are built from the variables without
    // asking the disk for the folders.
    ExpectFolders({
        {0x1A, config + "/"},
        {0x1C, "/data/bob/"},
        {0x02, "/data/bob/applications/"},
        {0x10, "/home/bob/Desktop/"},  // no user-dirs.dirs yet
        {0x23, "/var/lib/access-tessaly/"},
        {0x26, "/var/lib/access-tessaly/"},
    });

    ::mkdir(config.c_str(), 0700);
    WriteFileText(config + "/user-dirs.dirs",
                  "# written by the desktop\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n");
    // $HOME in the file is replaced by the home folder, and the comment and the documents entry
    // are passed over. The same number gave Desktop before the file existed, so the file is read
    // at each request and not remembered.
    EXPECT_EQ(ShellFolders::GetSpecialFolder(0x10), "/home/bob/Schreibtisch/");
    EXPECT_EQ(ShellFolders::GetSpecialFolder(0x00), "/home/bob/Schreibtisch/");
    // An absolute path is taken as it stands, with only the closing slash added.
    WriteFileText(config + "/user-dirs.dirs", "XDG_DESKTOP_DIR=\"/srv/desks/bob\"\n");
    EXPECT_EQ(ShellFolders::GetSpecialFolder(0x10), "/srv/desks/bob/");

    // Relative XDG values are not folders: the home's defaults apply.
    Set("XDG_CONFIG_HOME", "relative/config");
    Set("XDG_DATA_HOME", "relative/data");
    ExpectFolders({{0x1A, "/home/bob/.config/"},
                   {0x1C, "/home/bob/.local/share/"},
                   {0x02, "/home/bob/.local/share/applications/"}});
}

TEST_F(ShellFoldersTest, TheSystemHelpersAskTheSameTable) {
    Set("TESSALY_ROOT", m_dir.Path());
    // The expected values come from the table itself, so helper and table cannot drift apart; the
    // last check ties them to a literal path under the root.
    EXPECT_EQ(Win32::ProgramFilesPath(), ShellFolders::GetSpecialFolder(0x26));
    EXPECT_EQ(Win32::CommonAppDataPath(), ShellFolders::GetSpecialFolder(0x23));
    EXPECT_EQ(Win32::ProgramFilesPath(), m_dir / "var/lib/access-tessaly/");
}

}  // namespace
