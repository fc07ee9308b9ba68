#include "FileVersion.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace FileVersion {
namespace {
// Limits that keep a damaged or hostile file from making us read much.
// A real program's table is under a kilobyte and its notes a few hundred
// bytes; the whole search reads at most about 320 KiB, whatever the headers
// claim (a read over SFTP costs time, a local one memory up front).
constexpr uint32_t MaxProgramHeaders = 512;
constexpr uint64_t MaxProgramHeaderTable = 64u << 10;
constexpr uint64_t MaxNoteSegment = 64u << 10;
constexpr uint64_t MaxNoteBytes = 256u << 10;

constexpr uint32_t PT_NOTE_TYPE = 4;

// The fields of the ELF header and program headers we need, read in the
// file's own class (32 or 64 bits) and byte order.
class ElfView {
public:
    ElfView(bool is64, bool bigEndian) : m_is64(is64), m_bigEndian(bigEndian) {}

    uint64_t Number(const std::string& bytes, size_t at, size_t width) const {
        if (at + width > bytes.size()) return 0;
        uint64_t value = 0;
        for (size_t i = 0; i < width; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[at + (m_bigEndian ? i : width - 1 - i)]);
            value = (value << 8) | byte;
        }
        return value;
    }
    // A field that is 4 bytes in a 32-bit file and 8 in a 64-bit one.
    uint64_t Word(const std::string& bytes, size_t at) const { return Number(bytes, at, m_is64 ? 8 : 4); }
    bool Is64() const { return m_is64; }

private:
    bool m_is64;
    bool m_bigEndian;
};

struct Segment {
    uint64_t Offset = 0;
    uint64_t Size = 0;
    uint64_t Align = 4;
};

uint64_t Align(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The version from the notes of one segment; 0 when ours is not among them.
uint64_t VersionInNotes(const ElfView& elf, const std::string& notes, uint64_t alignment) {
    const size_t ownerLength = std::strlen(NoteOwner) + 1;
    size_t at = 0;
    while (at + 12 <= notes.size()) {
        const uint64_t nameSize = elf.Number(notes, at, 4);
        const uint64_t descSize = elf.Number(notes, at + 4, 4);
        const uint64_t type = elf.Number(notes, at + 8, 4);
        const uint64_t nameAt = at + 12;
        // The padding aligns offsets within the segment, not the lengths.
        const uint64_t descAt = Align(nameAt + nameSize, alignment);
        const uint64_t next = Align(descAt + descSize, alignment);
        if (next > notes.size() || next <= at) break;
        if (type == NoteType && nameSize == ownerLength && descSize == 8 &&
            notes.compare(nameAt, ownerLength, NoteOwner, ownerLength) == 0) {
            uint64_t version = 0;
            for (int part = 0; part < 4; ++part) version = (version << 16) | elf.Number(notes, descAt + 2 * part, 2);
            return version;
        }
        at = next;
    }
    return 0;
}
}  // namespace

uint64_t Read(const RangeReader& reader) {
    std::string header;
    if (!reader(0, 64, header) || header.size() < 52 || header.compare(0, 4, "\x7f" "ELF") != 0) return 0;
    const unsigned char elfClass = static_cast<unsigned char>(header[4]);
    const unsigned char dataOrder = static_cast<unsigned char>(header[5]);
    if ((elfClass != 1 && elfClass != 2) || (dataOrder != 1 && dataOrder != 2)) return 0;
    const ElfView elf(elfClass == 2, dataOrder == 2);
    if (elf.Is64() && header.size() < 64) return 0;

    const uint64_t tableAt = elf.Is64() ? elf.Number(header, 32, 8) : elf.Number(header, 28, 4);
    const size_t entrySize = elf.Number(header, elf.Is64() ? 54 : 42, 2);
    const uint32_t entries = static_cast<uint32_t>(elf.Number(header, elf.Is64() ? 56 : 44, 2));
    const size_t neededEntrySize = elf.Is64() ? 56 : 32;
    if (entries == 0 || entries > MaxProgramHeaders || entrySize < neededEntrySize ||
        entrySize * entries > MaxProgramHeaderTable)
        return 0;

    uint64_t noteBytesRead = 0;
    std::string table;
    if (!reader(tableAt, entrySize * entries, table) || table.size() < entrySize * entries) return 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t at = i * entrySize;
        if (elf.Number(table, at, 4) != PT_NOTE_TYPE) continue;
        Segment segment;
        if (elf.Is64()) {
            segment.Offset = elf.Number(table, at + 8, 8);
            segment.Size = elf.Number(table, at + 32, 8);
            segment.Align = elf.Number(table, at + 48, 8);
        } else {
            segment.Offset = elf.Number(table, at + 4, 4);
            segment.Size = elf.Number(table, at + 16, 4);
            segment.Align = elf.Number(table, at + 28, 4);
        }
        if (segment.Size == 0 || segment.Size > MaxNoteSegment) continue;
        if (noteBytesRead + segment.Size > MaxNoteBytes) return 0;
        noteBytesRead += segment.Size;
        std::string notes;
        if (!reader(segment.Offset, static_cast<size_t>(segment.Size), notes)) continue;
        // Notes in an 8-aligned segment are padded to 8 (as the GNU property note is).
        const uint64_t version = VersionInNotes(elf, notes, segment.Align == 8 ? 8 : 4);
        if (version != 0) return version;
    }
    return 0;
}

uint64_t ReadLocalFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const uint64_t version = Read([fd](uint64_t offset, size_t length, std::string& bytes) {
        bytes.assign(length, '\0');
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
        return true;
    });
    ::close(fd);
    return version;
}

uint64_t ReadRemoteFile(RemoteShell& shell, const std::string& path) {
    return Read([&shell, &path](uint64_t offset, size_t length, std::string& bytes) {
        return shell.ReadAt(path, offset, length, bytes) == 0;
    });
}
}  // namespace FileVersion
