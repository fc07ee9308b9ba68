#pragma once
// A whole file mapped into memory: read-only for a file whose bytes are
// read (a base, a file to compress), or writable for an output whose size
// is fixed beforehand. The writable form reserves the file's blocks first
// (posix_fallocate), so that writing through the mapping never meets a full
// disk (which would end the process with SIGBUS); a file system that cannot
// reserve them is refused.
//
// Owns the mapping, not the descriptor: the caller keeps the file open (or
// not) as it likes; the mapping stays valid until this object goes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class MappedFile {
public:
    MappedFile() = default;
    ~MappedFile();
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The whole file behind fd as it is now; false with why set when it
    // cannot be mapped. An empty file maps to an empty view.
    bool MapForReading(int fd, std::string& why);
    // The file behind fd cut to size, its blocks reserved, mapped for writing.
    bool MapForWriting(int fd, int64_t size, std::string& why);

    std::string_view View() const { return {m_data, m_size}; }
    char* Writable() const { return m_writable ? m_data : nullptr; }
    size_t Size() const { return m_size; }

private:
    void Unmap();

    char* m_data = nullptr;
    size_t m_size = 0;
    bool m_writable = false;
};
