/*
 * Mounts a tmpfs or a bind mount for one object's lifetime. Each factory first checks for root and
 * creates the folder, then mounts. A refusal is no exception: the object comes back unmounted with
 * the reason in m_why, and its destructor then does nothing.
 */
#include "CopyTestMount.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

bool CopyTestMount::CanMount() {
    if (::geteuid() != 0) {
        m_why = "needs root to mount a file system of its own";
        return false;
    }
    std::error_code ignored;
    // An error here is passed over because the mount that follows fails on a missing folder and
    // reports that reason.
    std::filesystem::create_directories(m_path, ignored);
    return true;
}

CopyTestMount CopyTestMount::Tmpfs(const std::string& folder, long sizeBytes) {
    CopyTestMount mount(folder);
    if (!mount.CanMount()) return mount;
    const std::string options = "size=" + std::to_string(sizeBytes);
    if (::mount("tessaly-copy-test", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        mount.m_why = std::string("mounting a tmpfs is refused here: ") + std::strerror(errno);
        return mount;
    }
    mount.m_mounted = true;
    return mount;
}

CopyTestMount CopyTestMount::Bind(const std::string& original, const std::string& folder) {
    CopyTestMount mount(folder);
    if (!mount.CanMount()) return mount;
    if (::mount(original.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        mount.m_why = std::string("a bind mount is refused here: ") + std::strerror(errno);
        return mount;
    }
    mount.m_mounted = true;
    return mount;
}

CopyTestMount::CopyTestMount(CopyTestMount&& other) noexcept
    : m_path(std::move(other.m_path)), m_mounted(other.m_mounted), m_why(std::move(other.m_why)) {
    // The mount has one owner. Without this the moved-from object would unmount the folder while
    // the new owner still uses it.
    other.m_mounted = false;
}

CopyTestMount::~CopyTestMount() {
    // Lazily, so that a descriptor a failed test left open cannot keep the
    // mount (and the test's folder with it) alive.
    if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
}

bool CopyTestMount::RemountReadOnly() {
    if (::mount(nullptr, m_path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        m_why = std::string("remounting read-only is refused: ") + std::strerror(errno);
        return false;
    }
    return true;
}
