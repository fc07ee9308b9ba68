// The version note is found through the program headers of any ELF file,
// whatever its class and byte order, among other notes; anything else gives 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "FileVersion.h"
#include "support/TempDir.h"

namespace {
// Owner excludes the closing NUL, which NoteBytes adds and counts in the name size. Desc is
// written as it stands, so its numbers must already be in the byte order of the file that will
// hold it.
struct Note {
    std::string Owner;  // without the NUL
    uint32_t Type = FileVersion::NoteType;
    std::string Desc;
};

// The test cases fill this by position, so the order of the fields is part of its use: a new field
// belongs at the end.
struct ElfShape {
    bool Is64 = true;
    bool BigEndian = false;
    // Serves both as the padding between the parts of a note and as the alignment stated in the
    // note segment's header. It must not be 0, because PadTo divides by it.
    uint64_t Align = 4;
    std::vector<Note> Notes;
    bool WithNoteSegment = true;
    // Changes the size stated in the note segment's header, not the bytes that follow or the size
    // of the load segment.
    uint64_t ClaimedNoteSize = 0;  // 0: the real size
    size_t CutAt = 0;              // 0: the whole file
};

class Writer {
public:
    explicit Writer(bool bigEndian) : m_bigEndian(bigEndian) {}
    // Appends the low width bytes of value and drops higher ones; width may be at most 8. For
    // 0x0102 in two bytes, big-endian shifts by 8 then 0 and gives 01 02, little-endian shifts by
    // 0 then 8 and gives 02 01.
    void Put(uint64_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) {
            const size_t shift = 8 * (m_bigEndian ? width - 1 - i : i);
            m_bytes += static_cast<char>((value >> shift) & 0xFF);
        }
    }
    void Raw(const std::string& bytes) { m_bytes += bytes; }
    // Counts from the start of this writer's own bytes, so in NoteBytes the padding is relative to
    // the start of the segment, not of the file.
    void PadTo(uint64_t alignment) {
        while (m_bytes.size() % alignment) m_bytes += '\0';
    }
    std::string& Bytes() { return m_bytes; }

private:
    bool m_bigEndian;
    std::string m_bytes;
};

// Eight bytes: each part is ordered on its own as a 16-bit number, while the parts keep the order
// a, b, c, d in either byte order.
std::string VersionDesc(bool bigEndian, uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
    Writer w(bigEndian);
    for (const uint16_t part : {a, b, c, d}) w.Put(part, 2);
    return w.Bytes();
}

// Each note is three 4-byte fields (name size, description size, type), then the padded name and
// the padded description. A "Tessaly" note with 8 bytes of description takes 12 + 8 + 8 = 28 bytes
// at alignment 4; at 8 the name is padded from 20 to 24 and the note takes 32.
std::string NoteBytes(const ElfShape& shape) {
    Writer w(shape.BigEndian);
    for (const Note& note : shape.Notes) {
        w.Put(note.Owner.size() + 1, 4);
        w.Put(note.Desc.size(), 4);
        w.Put(note.Type, 4);
        w.Raw(note.Owner + std::string(1, '\0'));
        w.PadTo(shape.Align);
        w.Raw(note.Desc);
        w.PadTo(shape.Align);
    }
    return w.Bytes();
}

// An ELF file of the shape: header, a PT_LOAD and (maybe) a PT_NOTE header, then the notes.
std::string MakeElf(const ElfShape& shape) {
    const std::string notes = NoteBytes(shape);
    const size_t headerSize = shape.Is64 ? 64 : 52;
    const size_t entrySize = shape.Is64 ? 56 : 32;
    const size_t entries = shape.WithNoteSegment ? 2 : 1;
    // The notes follow the last program header directly. With both headers a 64-bit file has them
    // at 64 + 2 * 56 = 176, a multiple of 8, so padding counted from the segment's start is also
    // right within the file.
    const uint64_t notesAt = headerSize + entrySize * entries;
    const uint64_t noteSize = shape.ClaimedNoteSize ? shape.ClaimedNoteSize : notes.size();
    Writer w(shape.BigEndian);
    // The literal is split because the E of ELF is a hex digit and would otherwise be read as part
    // of the \x escape.
    w.Raw(std::string("\x7f" "ELF", 4));
    w.Put(shape.Is64 ? 2 : 1, 1);
    w.Put(shape.BigEndian ? 2 : 1, 1);
    w.Put(1, 1);
    // Fills the identification up to its fixed 16 bytes; the fields after it start there in both
    // classes.
    w.Raw(std::string(9, '\0'));
    w.Put(3, 2);   // ET_DYN
    w.Put(62, 2);  // machine
    w.Put(1, 4);
    // Addresses and offsets are the header fields whose width depends on the class, which accounts
    // for the 64 against 52 bytes.
    const size_t word = shape.Is64 ? 8 : 4;
    w.Put(0, word);            // entry
    w.Put(headerSize, word);   // program headers
    w.Put(0, word);            // section headers
    w.Put(0, 4);               // flags
    w.Put(headerSize, 2);
    w.Put(entrySize, 2);
    w.Put(entries, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    w.Put(0, 2);
    // The two classes differ in order as well as width: the flags come second in a 64-bit entry,
    // but next to last in a 32-bit one.
    const auto segment = [&](uint32_t type, uint64_t offset, uint64_t size, uint64_t align) {
        if (shape.Is64) {
            w.Put(type, 4);
            w.Put(4, 4);  // flags
            w.Put(offset, 8);
            w.Put(0, 8);
            w.Put(0, 8);
            w.Put(size, 8);
            w.Put(size, 8);
            w.Put(align, 8);
        } else {
            w.Put(type, 4);
            w.Put(offset, 4);
            w.Put(0, 4);
            w.Put(0, 4);
            w.Put(size, 4);
            w.Put(size, 4);
            w.Put(4, 4);
            w.Put(align, 4);
        }
    };
    segment(1, 0, notesAt + notes.size(), 4096);
    if (shape.WithNoteSegment) segment(4, notesAt, noteSize, shape.Align);
    w.Raw(notes);
    std::string bytes = w.Bytes();
    // Cutting comes last, so the headers still describe the whole file.
    if (shape.CutAt) bytes.resize(shape.CutAt);
    return bytes;
}

// Serves the bytes as a file would: a read across the end comes back short and one past it empty,
// both as success. The offset is checked first because substr throws when it lies beyond the end.
uint64_t VersionOf(const std::string& bytes) {
    return FileVersion::Read([&bytes](uint64_t offset, size_t length, std::string& out) {
        out = offset < bytes.size() ? bytes.substr(offset, length) : std::string();
        return true;
    });
}

// A 64-bit header that claims entries program headers of entrySize bytes,
// then that table: every entry a note segment of noteSize bytes at offset 0.
std::string ClaimingElf(uint16_t entrySize, uint16_t entries, uint64_t noteSize) {
    Writer w(false);
    w.Raw(std::string("\x7f" "ELF", 4));
    w.Put(2, 1);
    w.Put(1, 1);
    w.Put(1, 1);
    w.Raw(std::string(9, '\0'));
    w.Put(3, 2);
    w.Put(62, 2);
    w.Put(1, 4);
    w.Put(0, 8);
    w.Put(64, 8);  // program headers right after this header
    w.Put(0, 8);
    w.Put(0, 4);
    w.Put(64, 2);
    w.Put(entrySize, 2);
    w.Put(entries, 2);
    w.Raw(std::string(6, '\0'));
    for (uint16_t i = 0; i < entries; ++i) {
        const size_t start = w.Bytes().size();
        w.Put(4, 4);  // PT_NOTE
        w.Put(4, 4);
        w.Put(0, 8);  // offset
        w.Put(0, 8);
        w.Put(0, 8);
        w.Put(noteSize, 8);
        w.Put(noteSize, 8);
        w.Put(4, 8);
        // Pads the 56 bytes just written to the claimed entry size, so the next entry starts where
        // a reader stepping by entrySize looks for it. An entrySize below 56 would cut the entry
        // instead.
        w.Bytes().resize(start + entrySize, '\0');
    }
    return w.Bytes();
}

constexpr uint64_t Expected = 0xFFFF000200030004ull;  // 65535.2.3.4: parts are unsigned

std::string BinFile(const std::string& name) { return std::string(std::getenv("TESSALY_BIN_DIR")) + "/" + name; }

// Folds the parts into one number, first part highest: 1, 2, 3, 4 would give 0x0001000200030004.
// It takes four parts to fill the number the way Expected is laid out.
uint64_t ProjectVersion() {
    const uint16_t parts[] = {TESSALY_VERSION_PARTS};
    uint64_t version = 0;
    for (const uint16_t part : parts) version = (version << 16) | part;
    return version;
}
}  // namespace

TEST(FileVersionTest, ReadsTheNoteOfEveryShape) {
    // The flag must match the BigEndian of the shape the note goes into.
    const auto ours = [](bool bigEndian) { return Note{"Tessaly", FileVersion::NoteType, VersionDesc(bigEndian, 65535, 2, 3, 4)}; };
    const Note buildId{"GNU", 3, std::string(20, '\x5a')};
    const Note property{"GNU", 5, std::string(16, '\0')};
    struct Case {
        const char* Name;
        ElfShape Shape;
        uint64_t Version;
    };
    // In the last case 64 + 2 * 56 + 20 keeps the note's 12 bytes of sizes and type and its 8-byte
    // name, and loses the whole description. The cut at 80 ends 16 bytes into the first program
    // header.
    const Case cases[] = {
        {"64-bit little-endian", {true, false, 4, {ours(false)}}, Expected},
        {"32-bit big-endian", {false, true, 4, {ours(true)}}, Expected},
        {"32-bit little-endian", {false, false, 4, {ours(false)}}, Expected},
        {"after a build id", {true, false, 4, {buildId, ours(false)}}, Expected},
        {"8-aligned segment after a property note", {true, false, 8, {property, ours(false)}}, Expected},
        {"another type", {true, false, 4, {{"Tessaly", 2, VersionDesc(false, 1, 2, 3, 4)}}}, 0},
        {"another owner", {true, false, 4, {{"Tessal", 1, VersionDesc(false, 1, 2, 3, 4)}}}, 0},
        {"a short description", {true, false, 4, {{"Tessaly", 1, std::string(4, '\1')}}}, 0},
        {"no note segment", {true, false, 4, {ours(false)}, false}, 0},
        {"a note segment larger than the file", {true, false, 4, {ours(false)}, true, 1u << 30}, 0},
        {"cut inside the program headers", {true, false, 4, {ours(false)}, true, 0, 80}, 0},
        {"cut inside the note", {true, false, 4, {ours(false)}, true, 0, 64 + 2 * 56 + 20}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionOf(MakeElf(c.Shape)), c.Version) << c.Name;
}

// Headers that claim a huge table or many large note segments cost a bounded
// read, whatever the file holds: each request would otherwise be read in full
// over SFTP, or allocated at once for a local file.
TEST(FileVersionTest, HeadersThatClaimMuchAreReadBoundedly) {
    struct Case {
        const char* Name;
        uint16_t EntrySize;
        uint16_t Entries;
        uint64_t NoteSize;
    };
    // Read in full, either case would come to about 32 MiB: 512 * 65535 bytes of table, or 512
    // segments of 64 KiB. The limit checked below is 512 KiB.
    const Case cases[] = {
        {"512 entries of 65535 bytes", 0xFFFF, 512, 16},
        {"512 note segments of 64 KiB", 56, 512, 64u << 10},
    };
    for (const Case& c : cases) {
        const std::string bytes = ClaimingElf(c.EntrySize, c.Entries, c.NoteSize);
        uint64_t asked = 0;
        const uint64_t version = FileVersion::Read([&](uint64_t offset, size_t length, std::string& out) {
            // Counts what is requested, not what comes back, since the file of the second case is
            // smaller than a single one of its claimed segments.
            asked += length;
            out = offset < bytes.size() ? bytes.substr(offset, length) : std::string();
            return true;
        });
        EXPECT_EQ(version, 0u) << c.Name;
        EXPECT_LE(asked, 512u << 10) << c.Name;
    }
}

TEST(FileVersionTest, TheBuiltProgramsCarryTheProjectVersion) {
    // A file without a readable note also gives 0, so with a project version of 0 the comparisons
    // below could pass without any note.
    ASSERT_NE(ProjectVersion(), 0u);
    for (const char* name : {"QAVClient", "QAVServer", "libTessalyTools.so"})
        EXPECT_EQ(FileVersion::ReadLocalFile(BinFile(name)), ProjectVersion()) << name;
}

TEST(FileVersionTest, FilesWithoutTheNoteGiveZero) {
    TempDir folder;
    // The unnamed stream is closed at the end of the statement, so the text is on disk before it
    // is read. It has the right first four bytes, but text where the header fields should be.
    std::ofstream(folder / "notes.txt") << "\x7f" "ELF is how an ELF file starts, but this is text\n";
    std::ofstream(folder / "empty");
    for (const std::string& path : {folder / "notes.txt", folder / "empty", std::string("/usr/bin/env"), folder / "missing", folder.Path()})
        EXPECT_EQ(FileVersion::ReadLocalFile(path), 0u) << path;
}
