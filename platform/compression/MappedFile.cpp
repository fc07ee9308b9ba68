/*
 * Both mapping calls start by dropping whatever was mapped before, and fill the pointer, length
 * and writable flag only after the last step that can fail, so a failed call leaves the object
 * empty rather than half set. Reading takes the length from fstat; writing sets it on the file
 * first. An empty file succeeds with a null pointer and size 0.
 */
#include "MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {
std::string Why(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }
}  // namespace

MappedFile::~MappedFile() { Unmap(); }

// The source is left null with size 0, so its own destructor unmaps nothing and the mapping has
// one owner.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)),
      m_size(std::exchange(other.m_size, 0)),
      m_writable(std::exchange(other.m_writable, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        Unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_writable = std::exchange(other.m_writable, false);
    }
    return *this;
}

void MappedFile::Unmap() {
    // Clearing the fields afterwards makes a second call harmless, which both mapping calls and
    // the destructor rely on.
    if (m_data != nullptr && m_size > 0) ::munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
}

bool MappedFile::MapForReading(int fd, std::string& why) {
    Unmap();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = Why("cannot read the file's size", errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        why = "not a regular file";
        return false;
    }
    // mmap refuses a length of 0, so an empty file stops here; Unmap has already set the empty
    // view.
    if (info.st_size == 0) return true;
    void* data = ::mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        why = Why("cannot map the file", errno);
        return false;
    }
    // Read front to back, once.
    ::madvise(data, static_cast<size_t>(info.st_size), MADV_SEQUENTIAL);
    m_data = static_cast<char*>(data);
    m_size = static_cast<size_t>(info.st_size);
    return true;
}

bool MappedFile::MapForWriting(int fd, int64_t size, std::string& why) {
    Unmap();
    if (size < 0) {
        why = "a negative size";
        return false;
    }
    // Cutting to 0 first discards the old content, so every byte up to size reads as zero until it
    // is written.
    if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, size) != 0) {
        why = Why("cannot size the file", errno);
        return false;
    }
    if (size == 0) {
        m_writable = true;
        return true;
    }
    // posix_fallocate returns its error instead of setting errno, and refuses a length of 0, hence
    // the earlier return.
    if (const int error = ::posix_fallocate(fd, 0, size); error != 0) {
        why = Why("cannot reserve the file's space", error);
        return false;
    }
    void* data = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        why = Why("cannot map the file", errno);
        return false;
    }
    m_data = static_cast<char*>(data);
    m_size = static_cast<size_t>(size);
    m_writable = true;
    return true;
}
