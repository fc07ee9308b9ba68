/*
 * Checks the word, text, version and folder helpers of Win32 against fixed values; the folder test
 * sets and clears TESSALY_ROOT to see both paths move with it.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "Win32System.h"

TEST(SystemHelpers, WordsAndTerminator) {
    // Each half comes back as a signed 16-bit value, so 0xFFFF reads as -1 and not as 65535.
    EXPECT_EQ(Win32::HiWord(static_cast<int32_t>(0xFFFF0001)), -1);
    EXPECT_EQ(Win32::LoWord(static_cast<int32_t>(0xFFFF0001)), 1);
    EXPECT_EQ(Win32::LoWord(0x0000FFFF), -1);
    EXPECT_EQ(Win32::StripTerminator("abc"), "abc");
    EXPECT_EQ(Win32::StripTerminator(std::string("\0abc", 4)), "");
    EXPECT_EQ(Win32::StripTerminator(std::string("ab\0c", 4)), "ab");
}

TEST(SystemHelpers, VersionTextIsOneTrimmedLine) {
    EXPECT_TRUE(Win32::IsWinNT());
    const std::string version = Win32::OSVersionString();
    EXPECT_EQ(version.rfind("Linux ", 0), 0u) << version;
    EXPECT_NE(version.find(" (Build "), std::string::npos);
    EXPECT_NE(version.back(), ' ');
    EXPECT_EQ(version.find('\n'), std::string::npos);
}

TEST(SystemHelpers, MachineFoldersLieUnderTheMachineRoot) {
    ::setenv("TESSALY_ROOT", "/tmp/some-root", 1);
    EXPECT_EQ(Win32::ProgramFilesPath(), "/tmp/some-root/var/lib/access-tessaly/");
    EXPECT_EQ(Win32::CommonAppDataPath(), "/tmp/some-root/var/lib/access-tessaly/");
    ::unsetenv("TESSALY_ROOT");
    // With the variable unset the prefix is gone at once, so neither path may be cached between
    // calls.
    EXPECT_EQ(Win32::ProgramFilesPath(), "/var/lib/access-tessaly/");
    EXPECT_EQ(Win32::CommonAppDataPath(), "/var/lib/access-tessaly/");
}
