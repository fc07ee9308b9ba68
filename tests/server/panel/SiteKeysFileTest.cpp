// The site's keys a deployment hands to a workstation: written where no
// other user can reach them, whatever TMPDIR says, and handed over from the
// one descriptor they were opened with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "FolderTrust.h"
#include "GlobalsLog.h"
#include "PathParts.h"
#include "Registry.h"
#include "RegistryKeys.h"
#include "SiteKeysFile.h"
#include "UtilDigest.h"
#include "support/FileText.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace {
// Points TMPDIR at a folder owned by another uid, so a key file created there by mistake would be
// caught.
class SiteKeysFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the temporary folder to another user";
        ASSERT_EQ(::chown(theirs.Path().c_str(), 65534, 65534), 0);
        Globals::SetLogFilePath(machine / "server.log");
        auto& settings = Reg::MachineRegistry();
        settings.SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::CheckValuePrefix,
                          Reg::RegValue::String("the site's own prefix"));
        settings.SetValue(Reg::HKEY_LOCAL_MACHINE, RegistryKeys::AccessTessaly, RegistryKeys::CheckValueSuffix,
                          Reg::RegValue::String("the site's own suffix"));
    }
    // The log path is global and leads into the machine folder, which goes away with the fixture.
    void TearDown() override { Globals::SetLogFilePath(""); }
    std::string Log() const { return ReadFileText(machine / "server.log"); }
    // Both folders are declared before the variables that take their paths: members are built in
    // this order, and the variables are destroyed before the folders.
    TempDir machine;
    TempDir theirs;
    ScopedEnvironment root{"TESSALY_ROOT", machine.Path()};
    ScopedEnvironment temporary{"TMPDIR", theirs.Path()};
    ScopedEnvironment runtime{"XDG_RUNTIME_DIR", std::nullopt};
};
}  // namespace

TEST_F(SiteKeysFileTest, TheKeysAreWrittenInAFolderOfRootsAloneNotInTheTemporaryFolder) {
    SiteKeysFile keys;
    ASSERT_TRUE(keys.Create()) << Log();
    // rfind with position 0 only tests the start of the path, so npos means the file is not below
    // the temporary folder.
    EXPECT_EQ(keys.Path().rfind(theirs.Path(), 0), std::string::npos) << keys.Path();
    const std::string folder = PathParts::FolderOf(keys.Path());
    // An empty answer means that no reason for distrust was found for uid 0.
    EXPECT_EQ(FolderTrust(0).WhyUntrusted(folder), "");
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, 0u);
}

// Size, digest and descriptor all belong to the file as it was opened. Renaming it and putting
// another under its name must not change what the descriptor reads.
TEST_F(SiteKeysFileTest, WhatIsHandedOverIsTheFileOpenedWhateverItsNameLeadsToLater) {
    std::string folder;
    {
        SiteKeysFile keys;
        ASSERT_TRUE(keys.Create()) << Log();
        folder = PathParts::FolderOf(keys.Path());
        const std::string written = ReadFileText(keys.Path());
        EXPECT_EQ(keys.Size(), written.size());
        EXPECT_EQ(keys.Md5(), Util::MD5SumOfFile(keys.Path()));
        ASSERT_EQ(std::rename(keys.Path().c_str(), (keys.Path() + ".moved").c_str()), 0);
        WriteFileText(keys.Path(), "another file");
        // The descriptor follows the moved file, so the digest still matches although the path now
        // leads to "another file".
        EXPECT_EQ(Util::MD5SumOfOpenFile(keys.Fd()), keys.Md5());
    }
    // The folder goes with the object.
    EXPECT_NE(::access(folder.c_str(), F_OK), 0);
}
