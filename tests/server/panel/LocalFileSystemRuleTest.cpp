// The "local file system" rule of a repository folder: the file system types
// refused and kept, the removable flag of the device or its disk, and the
// statfs seam.
#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "LocalFileSystemRule.h"
#include "support/TempDir.h"

namespace {
namespace fs = std::filesystem;

// Checks how a folder is judged local, first in parts and then as a whole. IsLocal decides from a
// file system type and a removable flag, IsRemovableDevice finds that flag through a folder of
// device links, and IsLocalFileSystem joins the two for a path. FakeSysBlock builds the links in a
// temporary folder and SetStatFs replaces the system's answer; both must be set before the rule is
// asked. The last test uses neither and asks the real system.
struct TypeCase {
    const char* name;
    // 64 bits wide, as values such as 0xFE534D42 are above 2147483647 and would turn negative in a
    // signed 32-bit number.
    int64_t fsType;
    bool removable;
    bool local;
};

TEST(LocalFileSystemRuleTest, RefusesNetworkAndUserSpaceTypesAndRemovableDevices) {
    // Type 0xEF53 stands here twice, local when fixed and refused when removable, so the flag
    // alone can turn the answer.
    const TypeCase cases[] = {
        {"NFS", 0x6969, false, false},         {"SMB", 0x517B, false, false},
        {"SMB2", 0xFE534D42, false, false},    {"CIFS", 0xFF534D42, false, false},
        {"FUSE", 0x65735546, false, false},    {"9p", 0x01021997, false, false},
        {"Ceph", 0x00C36400, false, false},    {"ext4", 0xEF53, false, true},
        {"tmpfs", 0x01021994, false, true},    {"overlay", 0x794C7630, false, true},
        {"xfs", 0x58465342, false, true},      {"btrfs", 0x9123683E, false, true},
        {"removable ext4", 0xEF53, true, false}, {"removable vfat", 0x4D44, true, false},
    };
    for (const TypeCase& c : cases) EXPECT_EQ(LocalFileSystemRule::IsLocal(c.fsType, c.removable), c.local) << c.name;
}

class FakeSysBlock {
public:
    // A disk 8:0 with its partition 8:1, laid out as sysfs does (the
    // partition's folder inside the disk's), and a loop device 7:0.
    FakeSysBlock(bool diskRemovable) {
        const fs::path devices = m_root / "devices/block/sdb";
        fs::create_directories(devices / "sdb1");
        // Only the disk's folder gets the flag, not sdb1, so for the partition the rule has to
        // look one folder up.
        std::ofstream(devices / "removable") << (diskRemovable ? "1\n" : "0\n");
        fs::create_directories(m_root / "devices/block/loop0");
        std::ofstream(m_root / "devices/block/loop0/removable") << "0\n";
        fs::create_directories(m_root / "dev/block");
        // Links are named major:minor, so makedev(8, 17) is found as 8:17. Their targets are
        // relative to dev/block, which lets the tree stand in any folder.
        fs::create_symlink("../../devices/block/sdb", m_root / "dev/block/8:16");
        fs::create_symlink("../../devices/block/sdb/sdb1", m_root / "dev/block/8:17");
        fs::create_symlink("../../devices/block/loop0", m_root / "dev/block/7:0");
    }
    std::string SysDevBlock() const { return m_root / "dev/block"; }

private:
    TempDir m_root;
};

TEST(LocalFileSystemRuleTest, ThePartitionOfARemovableDiskIsRemovable) {
    FakeSysBlock removable(true);
    LocalFileSystemRule rule;
    rule.SetSysDevBlock(removable.SysDevBlock());
    EXPECT_TRUE(rule.IsRemovableDevice(makedev(8, 16)));
    EXPECT_TRUE(rule.IsRemovableDevice(makedev(8, 17)));
    EXPECT_FALSE(rule.IsRemovableDevice(makedev(7, 0)));
    // A device without an entry (tmpfs, overlay: anonymous devices) is fixed.
    EXPECT_FALSE(rule.IsRemovableDevice(makedev(0, 42)));

    FakeSysBlock fixed(false);
    // The same rule object now answers differently for 8:17, so it must not keep the answer from
    // the first tree.
    rule.SetSysDevBlock(fixed.SysDevBlock());
    EXPECT_FALSE(rule.IsRemovableDevice(makedev(8, 17)));
}

TEST(LocalFileSystemRuleTest, AFolderIsJudgedByItsStatfsTypeAndDevice) {
    FakeSysBlock sys(true);
    LocalFileSystemRule rule;
    rule.SetSysDevBlock(sys.SysDevBlock());
    int64_t type = 0xEF53;
    dev_t device = makedev(7, 0);
    std::string asked;
    // Captures type and device by reference, so the assignments below change the next answer
    // without setting the function again.
    rule.SetStatFs([&](const std::string& path, int64_t& fsType, dev_t& dev) {
        asked = path;
        fsType = type;
        dev = device;
        return true;
    });
    EXPECT_TRUE(rule.IsLocalFileSystem("/srv/repo"));
    EXPECT_EQ(asked, "/srv/repo");
    type = 0x6969;
    EXPECT_FALSE(rule.IsLocalFileSystem("/srv/repo"));
    type = 0xEF53;
    // The type is a local one again; the refusal comes from the removable disk above partition
    // 8:17.
    device = makedev(8, 17);
    EXPECT_FALSE(rule.IsLocalFileSystem("/media/usb/repo"));
    // Relative paths and paths statfs cannot read are not local.
    device = makedev(7, 0);
    // Type and device would pass here, so the path itself is what gets refused.
    EXPECT_FALSE(rule.IsLocalFileSystem("srv/repo"));
    EXPECT_FALSE(rule.IsLocalFileSystem(""));
    rule.SetStatFs([](const std::string&, int64_t&, dev_t&) { return false; });
    EXPECT_FALSE(rule.IsLocalFileSystem("/srv/repo"));
}

TEST(LocalFileSystemRuleTest, TheTestsOwnFolderIsLocal) {
    TempDir folder;
    // Needs the temporary folder to lie on a fixed, local file system; on a network mount this
    // test fails.
    EXPECT_TRUE(LocalFileSystemRule().IsLocalFileSystem(folder.Path()));
}
}  // namespace
