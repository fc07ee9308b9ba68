#pragma once
// Whether a folder may hold the repository: it must lie on a local file
// system. The service and the control panel hold the repository database
// open with SQLite's locking, which network and user-space file systems do
// not keep reliably, and a removable disk may go while the service runs.
//
// Local: an absolute path whose statfs type is none of the network or
// user-space file systems (NFS, SMB/CIFS, FUSE, 9p, Ceph, AFS ...) and whose
// block device, or the disk the partition belongs to, is not marked
// removable (/sys/dev/block/M:m/removable). tmpfs and overlay count as local.
//
// The statfs call and the sysfs folder are seams for tests.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

class LocalFileSystemRule {
public:
    // Fills the file system's type of a path; false when it cannot be read.
    using StatFsFunction = std::function<bool(const std::string& path, int64_t& fsType, dev_t& device)>;

    LocalFileSystemRule();

    // The rule itself, over a file system type and the device's removable flag.
    static bool IsLocal(int64_t fsType, bool removable);

    // True when path is absolute and lies on a local file system.
    bool IsLocalFileSystem(const std::string& path) const;
    // True when the block device, or its whole disk, says it is removable.
    bool IsRemovableDevice(dev_t device) const;

    void SetStatFs(StatFsFunction statFs) { m_statFs = std::move(statFs); }
    // The folder that /sys/dev/block stands for.
    void SetSysDevBlock(std::string folder) { m_sysDevBlock = std::move(folder); }

private:
    StatFsFunction m_statFs;
    std::string m_sysDevBlock = "/sys/dev/block";
};
