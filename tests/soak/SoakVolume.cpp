#include "SoakVolume.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "SoakProcess.h"

namespace fs = std::filesystem;

namespace {
// ext4's (and xfs's) shutdown, and its flag that flushes neither data nor log.
constexpr unsigned long kShutdown = _IOR('X', 125, unsigned int);
constexpr unsigned int kShutdownWithoutFlush = 2;
// The journal's commit interval in seconds: what no program flushed stays
// in memory this long (its loss is what a power cut shows).
constexpr const char* kMountOptions = "commit=600";

std::string FillerOf(const std::string& folder) { return folder + "/filler"; }

// A free loop device bound to the file, detached by the kernel when the last
// user lets go: its path, or "", and in held a descriptor of it to close
// once the mount holds it.
std::string AttachLoop(const std::string& file, int& held) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) return {};
    const int backing = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    std::string device;
    // Another process may take the free device first: try the next one.
    for (int attempt = 0; backing >= 0 && device.empty() && attempt < 20; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0) break;
        const std::string path = "/dev/loop" + std::to_string(number);
        const int loop = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (loop < 0) continue;
        loop_config config{};
        config.fd = static_cast<unsigned int>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
            device = path;
            held = loop;
        } else {
            ::close(loop);
        }
    }
    if (backing >= 0) ::close(backing);
    ::close(control);
    return device;
}

// Whether writing a byte to a new file of the folder fails with the error.
bool WriteRefused(const std::string& folder, int error) {
    const std::string probe = folder + "/.soak-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return errno == error;
    const bool refused = ::write(fd, "x", 1) < 0 && errno == error;
    ::close(fd);
    ::unlink(probe.c_str());
    return refused;
}
}  // namespace

SoakVolume::SoakVolume(std::string backingFile, std::string folder)
    : m_file(std::move(backingFile)), m_folder(std::move(folder)) {}

SoakVolume::~SoakVolume() {
    if (m_readOnly) ::umount2(m_folder.c_str(), MNT_DETACH);
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove(m_file, ignored);
}

bool SoakVolume::Make(const std::string& size, std::string& why) {
    fs::create_directories(m_folder);
    if (RunToEnd({"/usr/bin/truncate", "-s", size, m_file}, SoakProcess::Inherited(), "") != 0 ||
        RunToEnd({"/usr/sbin/mkfs.ext4", "-q", "-F", "-m", "0", m_file}, SoakProcess::Inherited(), "") != 0) {
        why = "the disk's file could not be made (truncate, mkfs.ext4)";
        return false;
    }
    return Mount(why);
}

bool SoakVolume::Mount(std::string& why) {
    int held = -1;
    const std::string device = AttachLoop(m_file, held);
    if (device.empty()) {
        why = "no loop device could be bound to " + m_file;
        return false;
    }
    const bool mounted = ::mount(device.c_str(), m_folder.c_str(), "ext4", MS_NOSUID | MS_NODEV, kMountOptions) == 0;
    const int error = errno;
    ::close(held);
    if (!mounted) {
        why = "the disk could not be mounted at " + m_folder + ": " + std::strerror(error);
        return false;
    }
    m_mounted = true;
    ::chmod(m_folder.c_str(), 0755);
    return true;
}

void SoakVolume::Fill() {
    const int fd = ::open(FillerOf(m_folder).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct statvfs space {};
    if (::fstatvfs(fd, &space) == 0) {
        const off_t room = static_cast<off_t>(space.f_bavail) * static_cast<off_t>(space.f_frsize);
        ::posix_fallocate(fd, 0, room);
    }
    // What the reservation left (the file system's own rounding) goes too.
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    ::close(fd);
}

void SoakVolume::Free() { ::unlink(FillerOf(m_folder).c_str()); }

bool SoakVolume::Full() const {
    // Read off the file system (a read-only mount over the folder would refuse a probe's write for another reason).
    struct statvfs space {};
    return ::statvfs(m_folder.c_str(), &space) == 0 && space.f_bavail == 0;
}

bool SoakVolume::CutPower() {
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned int flags = kShutdownWithoutFlush;
    const bool cut = ::ioctl(fd, kShutdown, &flags) == 0;
    ::close(fd);
    return cut;
}

bool SoakVolume::PowerBack(std::string& why) {
    // The dead disk's mounts go (a program that still holds its files keeps
    // the old one alive, unwritable, until it lets go).
    if (m_readOnly) ::umount2(m_folder.c_str(), MNT_DETACH);
    m_readOnly = false;
    if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    m_mounted = false;
    return Mount(why);
}

bool SoakVolume::SetReadOnly(bool readOnly) {
    if (readOnly == m_readOnly) return true;
    if (readOnly) {
        if (::mount(m_folder.c_str(), m_folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
        if (::mount(nullptr, m_folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            ::umount2(m_folder.c_str(), MNT_DETACH);
            return false;
        }
    } else if (::umount2(m_folder.c_str(), MNT_DETACH) != 0) {
        return false;
    }
    m_readOnly = readOnly;
    return true;
}

bool SoakVolume::RefusesWriting() const { return WriteRefused(m_folder, EROFS); }
