#include "LocalFileSystemRule.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace {
namespace fs = std::filesystem;

// The f_type values of file systems whose files live on another machine or
// in a user-space process.
constexpr std::array<int64_t, 16> RemoteTypes = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFE534D42,  // SMB2
    0xFF534D42,  // CIFS
    0x65735546,  // FUSE (sshfs, virtiofs, ntfs-3g, gvfs ...)
    0x01021997,  // 9p
    0x00C36400,  // Ceph
    0x5346414F,  // OpenAFS
    0x6B414653,  // kAFS
    0x73757245,  // Coda
    0x564C,      // NCP
    0x0BD00BD0,  // Lustre
    0x47504653,  // GPFS
    0x19830326,  // OrangeFS
    0x786F4256,  // VirtualBox shared folders
    0x013111A8,  // IBM Spectrum Scale (GPFS, older magic)
};

bool ReadStatFs(const std::string& path, int64_t& fsType, dev_t& device) {
    struct statfs info {};
    struct stat st {};
    if (::statfs(path.c_str(), &info) != 0 || ::stat(path.c_str(), &st) != 0) return false;
    fsType = static_cast<int64_t>(static_cast<uint32_t>(info.f_type));
    device = st.st_dev;
    return true;
}

// "1" in a sysfs removable file.
bool FlagSet(const fs::path& file) {
    std::ifstream in(file);
    char c = '0';
    return in >> c && c == '1';
}
}  // namespace

LocalFileSystemRule::LocalFileSystemRule() : m_statFs(ReadStatFs) {}

bool LocalFileSystemRule::IsLocal(int64_t fsType, bool removable) {
    if (removable) return false;
    for (int64_t remote : RemoteTypes)
        if (fsType == remote) return false;
    return true;
}

bool LocalFileSystemRule::IsRemovableDevice(dev_t device) const {
    const fs::path entry = fs::path(m_sysDevBlock) / (std::to_string(major(device)) + ":" + std::to_string(minor(device)));
    std::error_code error;
    if (fs::exists(entry / "removable", error)) return FlagSet(entry / "removable");
    // A partition has no flag of its own: its folder lies inside its disk's.
    const fs::path resolved = fs::canonical(entry, error);
    if (error) return false;
    return FlagSet(resolved.parent_path() / "removable");
}

bool LocalFileSystemRule::IsLocalFileSystem(const std::string& path) const {
    if (path.empty() || path.front() != '/') return false;
    int64_t fsType = 0;
    dev_t device = 0;
    if (!m_statFs(path, fsType, device)) return false;
    return IsLocal(fsType, IsRemovableDevice(device));
}
