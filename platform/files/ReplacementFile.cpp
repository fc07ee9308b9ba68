/*
 * Keeps one temporary file through creation, writing, closing and the final rename or link. The
 * pending flag says that the temporary's name is this object's to remove, and Discard acts on it
 * after a failed close or publish, on reuse and in the destructor. A failed Write leaves the
 * temporary in place until one of these.
 */
#include "ReplacementFile.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Copies a name into a fixed buffer; false (ENAMETOOLONG) when it does not fit.
bool CopyName(char* buffer, size_t size, const char* name) {
    const size_t length = std::strlen(name);
    if (length >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(buffer, name, length + 1);
    return true;
}
}  // namespace

bool ReplacementFile::Create(int folder, const char* target, const char* temporary, mode_t mode,
                             Leftover leftover) {
    // An earlier temporary is removed while its name is still in the buffer that is overwritten
    // next.
    Discard();
    if (!CopyName(m_target, sizeof(m_target), target) || !CopyName(m_temporary, sizeof(m_temporary), temporary))
        return false;
    m_folder = folder;
    if (leftover == Leftover::Remove) ::unlinkat(m_folder, m_temporary, 0);
    m_fd = ::openat(m_folder, m_temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Set only when this call made the file, so after EEXIST Discard leaves the other file alone.
    m_pending = m_fd >= 0;
    return m_pending;
}

bool ReplacementFile::CreateUnique(int folder, const char* target, const char* prefix, mode_t mode) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    constexpr size_t Drawn = 12;
    const size_t length = std::strlen(prefix);
    // The sum must stay below the buffer size, to leave a byte for the closing zero.
    if (length + Drawn >= sizeof(m_temporary)) {
        errno = ENAMETOOLONG;
        return false;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned char bytes[Drawn];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
        char name[sizeof(m_temporary)];
        std::memcpy(name, prefix, length);
        // The size less its closing zero is 36, so a byte of 200 gives index 20, the letter "u".
        for (size_t i = 0; i < Drawn; ++i) name[length + i] = Letters[bytes[i] % (sizeof(Letters) - 1)];
        name[length + Drawn] = '\0';
        if (Create(folder, target, name, mode, Leftover::Refuse)) return true;
        // Only a taken name is worth another draw; after 16 of them the call fails with EEXIST
        // still set.
        if (errno != EEXIST) return false;
    }
    return false;
}

bool ReplacementFile::Write(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t wrote = ::write(m_fd, bytes, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return false;
        if (wrote == 0) {
            errno = ENOSPC;  // no byte taken and no error given: no room
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

bool ReplacementFile::Close(Flush flush) {
    if (!m_pending) {
        errno = EBADF;
        return false;
    }
    // Already closed by an earlier call, which is how Commit can close first and Publish then call
    // Close again.
    if (m_fd < 0) return true;
    int error = 0;
    if (flush == Flush::ToDisk && ::fsync(m_fd) != 0) error = errno;
    // The descriptor is closed even when the flush failed, and the flush's error is the one kept.
    if (::close(m_fd) != 0 && error == 0) error = errno;
    m_fd = -1;
    if (error == 0) return true;
    Discard();
    errno = error;
    return false;
}

bool ReplacementFile::Publish() {
    if (!Close(Flush::Skip)) return false;
    if (::renameat(m_folder, m_temporary, m_folder, m_target) != 0) {
        Discard();
        return false;
    }
    // The temporary's name is gone now, and Discard must not unlink whatever takes it later.
    m_pending = false;
    return true;
}

bool ReplacementFile::PublishIfAbsent() {
    if (!Close(Flush::Skip)) return false;
    // Unlike a rename, a hard link never replaces an existing target.
    const bool linked = ::linkat(m_folder, m_temporary, m_folder, m_target, 0) == 0;
    const int error = errno;
    Discard();
    errno = error;
    return linked;
}

void ReplacementFile::Discard() {
    const int saved = errno;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (m_pending) ::unlinkat(m_folder, m_temporary, 0);
    m_pending = false;
    errno = saved;
}
