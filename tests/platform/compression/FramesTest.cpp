// zstd frames of a file on its own and from a base, and what the way back
// refuses: frames that make more than the announced size, cut frames, bytes
// after the end, corrupt bytes and the wrong base.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "FrameDecoder.h"
#include "FrameEncoder.h"
#include "MappedFile.h"
#include "Md5Digest.h"
#include "support/FormBytes.h"

namespace {

// A file in memory only: the tests write nothing anywhere.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes = {}) : m_fd(::memfd_create("frames-test", MFD_CLOEXEC)) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (put <= 0) break;
            done += static_cast<size_t>(put);
        }
        ::lseek(m_fd, 0, SEEK_SET);
    }
    ~MemoryFile() { ::close(m_fd); }
    int Fd() const { return m_fd; }
    std::string Bytes() const {
        std::string bytes;
        char chunk[65536];
        ssize_t got;
        off_t at = 0;
        while ((got = ::pread(m_fd, chunk, sizeof chunk, at)) > 0) {
            bytes.append(chunk, static_cast<size_t>(got));
            at += got;
        }
        return bytes;
    }

private:
    int m_fd;
};

// Bytes that compress about as a database does: runs of repeated records among noise.
std::string DatabaseLike(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (random() % 3 == 0) {
            for (int i = 0; i < 64 && bytes.size() < size; ++i) bytes.push_back(static_cast<char>(random()));
        } else {
            const std::string record = "row " + std::to_string(random() % 5000) + " name=customer;";
            bytes.append(record.substr(0, size - bytes.size()));
        }
    }
    return bytes;
}

// Forms of size bytes from a seed of their own.
std::string FormLike(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    return FormBytes(random, size);
}

// The same file with a few stretches changed.
std::string Edited(std::string bytes, unsigned seed, int edits) {
    std::mt19937 random(seed);
    for (int i = 0; i < edits && bytes.size() > 100; ++i) {
        const size_t at = random() % (bytes.size() - 100);
        for (size_t k = 0; k < 40; ++k) bytes[at + k] = static_cast<char>(random());
    }
    return bytes;
}

struct Made {
    FrameEncoder::Result result;
    std::string frame;
};

Made Make(const std::string& file, const std::string* base) {
    MemoryFile source(file), out;
    std::unique_ptr<MemoryFile> from;
    if (base) from = std::make_unique<MemoryFile>(*base);
    Made made;
    made.result = FrameEncoder::Encode(source.Fd(), from ? from->Fd() : -1, out.Fd());
    made.frame = out.Bytes();
    return made;
}

// Decodes into an output of outSize bytes; the error, or empty with the bytes in made.
std::string Apply(const std::string& frame, const std::string& base, size_t outSize, std::string* made = nullptr) {
    MemoryFile output;
    MappedFile mapped;
    std::string why;
    if (!mapped.MapForWriting(output.Fd(), static_cast<int64_t>(outSize), why)) return "map: " + why;
    Md5Digest seen;
    why = FrameDecoder::Decode(frame, base, mapped.Writable(), mapped.Size(),
                               [&](std::string_view piece) { seen.Append(piece); });
    if (why.empty() && made) *made = std::string(mapped.View());
    return why;
}

TEST(Frames, AFileComesBackWholeFromItsFrame) {
    const std::string database = DatabaseLike(3 << 20, 1);
    const std::string edited = Edited(database, 2, 30);
    const std::string other = DatabaseLike(1 << 20, 9);
    struct Case {
        const char* name;
        std::string file;
        bool fromBase;
        std::string base;
        double largestShare;  // of the file's size, for the frame
    };
    const std::vector<Case> cases = {
        {"empty file on its own", "", false, "", 1e9},
        {"a file on its own", database, false, "", 0.7},
        {"an edited file from its old version", edited, true, database, 0.01},
        {"the same file from itself", database, true, database, 0.001},
        {"a file from an empty base", database, true, "", 0.7},
        {"an empty file from a base", "", true, database, 1e9},
        {"a file from an unrelated base", database, true, other, 0.7},
    };
    for (const Case& c : cases) {
        const Made made = Make(c.file, c.fromBase ? &c.base : nullptr);
        ASSERT_EQ(made.result.error, "") << c.name;
        EXPECT_EQ(made.result.fileSize, static_cast<int64_t>(c.file.size())) << c.name;
        EXPECT_EQ(made.result.frameSize, static_cast<int64_t>(made.frame.size())) << c.name;
        EXPECT_EQ(made.result.fileMD5, Md5Digest::HexOf(c.file)) << c.name;
        EXPECT_EQ(made.result.frameMD5, Md5Digest::HexOf(made.frame)) << c.name;
        EXPECT_EQ(made.result.baseMD5, c.fromBase ? Md5Digest::HexOf(c.base) : "") << c.name;
        if (!c.file.empty()) {
            EXPECT_LE(static_cast<double>(made.frame.size()), c.largestShare * static_cast<double>(c.file.size()))
                << c.name;
        }
        std::string back;
        EXPECT_EQ(Apply(made.frame, c.base, c.file.size(), &back), "") << c.name;
        EXPECT_TRUE(back == c.file) << c.name;
    }
}

// A small file that did not change costs a few bytes per block of the frame
// (128 KiB) beside the frame's header and checksum, whether long-distance
// matching loses to the regular match finder on its contents (forms) or
// wins (a database of 4 MiB).
TEST(Frames, ASmallUnchangedFileCostsAFewBytesPerBlock) {
    constexpr size_t kBlock = 128 << 10, kPerBlock = 16, kFixed = 32;
    struct Case {
        const char* name;
        std::string file;
    };
    const std::vector<Case> cases = {
        {"forms of 2 MiB", FormLike(2 << 20, 3)},
        {"a database of 2 MiB", DatabaseLike(2 << 20, 1)},
        {"a database of 4 MiB", DatabaseLike(4 << 20, 1)},
    };
    for (const Case& c : cases) {
        const Made made = Make(c.file, &c.file);
        ASSERT_EQ(made.result.error, "") << c.name;
        EXPECT_LE(made.frame.size(), kFixed + kPerBlock * (c.file.size() / kBlock)) << c.name;
        std::string back;
        EXPECT_EQ(Apply(made.frame, c.file, c.file.size(), &back), "") << c.name;
        EXPECT_TRUE(back == c.file) << c.name;
    }
}

TEST(Frames, WhatTheWayBackRefuses) {
    const std::string base = DatabaseLike(1 << 20, 3);
    const std::string file = Edited(base, 4, 20);
    const std::string patch = Make(file, &base).frame;
    const std::string zeros(8 << 20, '\0');
    const std::string bomb = Make(zeros, nullptr).frame;
    ASSERT_LT(bomb.size(), 2048u);
    std::string flipped = patch;
    flipped[flipped.size() / 2] ^= 0x55;
    // A whole frame of the library's earliest format: its header asks for a
    // window of 128 MiB, which that format's decoder would hold.
    const std::string earlier = std::string("\x27\xB5\x2F\xFD", 4) + '\0' + static_cast<char>(17 << 3) +
                                std::string("\x40\x00\x04", 3) + "abcd" + std::string("\xC0\x00\x00", 3);
    // A skippable frame: it makes nothing, whatever it holds.
    const std::string skippable = std::string("\x50\x2A\x4D\x18\x04\x00\x00\x00", 8) + "abcd";
    struct Case {
        const char* name;
        std::string frame, base;
        size_t outSize;
        std::string why;  // the start of the reason
    };
    const std::vector<Case> cases = {
        {"a file longer than announced", patch, base, file.size() - 1, "the frame makes more than the announced size"},
        {"a bomb into a small output", bomb, "", 4096, "the frame makes more than the announced size"},
        {"a file shorter than announced", patch, base, file.size() + 1, "the frame makes "},
        {"a frame cut in half", patch.substr(0, patch.size() / 2), base, file.size(), "the frame is cut short"},
        {"a frame without its last byte", patch.substr(0, patch.size() - 1), base, file.size(), "the frame is cut short"},
        {"no frame at all", "", base, file.size(), "the frame is cut short after 0 bytes"},
        {"bytes after the frame", patch + "tail", base, file.size(), "data after the end of the frame (4 bytes)"},
        {"a second frame after the first", patch + patch, base, file.size(), "data after the end of the frame"},
        {"a corrupt byte", flipped, base, file.size(), "the frame is corrupt"},
        {"the wrong base", patch, Edited(base, 8, 50), file.size(), "the frame is corrupt"},
        {"no base for a patch", patch, "", file.size(), "the frame is corrupt"},
        {"not a frame", std::string(4096, 'x'), "", 4096, "the frame is corrupt"},
        {"a frame of an earlier format", earlier, "", 4, "the frame is corrupt: not a frame of this format"},
        {"a skippable frame", skippable, "", 0, "the frame is corrupt: not a frame of this format"},
        {"a frame of three bytes", patch.substr(0, 3), base, file.size(), "the frame is cut short after 3 bytes"},
    };
    for (const Case& c : cases) {
        const std::string why = Apply(c.frame, c.base, c.outSize);
        EXPECT_EQ(why.substr(0, c.why.size()), c.why) << c.name << ": " << why;
    }
}

TEST(Frames, AFileOrBaseBeyondThePatchLimitIsNotMadeFromABase) {
    EXPECT_TRUE(FrameEncoder::FitsPatch(FrameEncoder::LargestPatchInput, FrameEncoder::LargestPatchInput));
    EXPECT_FALSE(FrameEncoder::FitsPatch(FrameEncoder::LargestPatchInput + 1, 10));
    EXPECT_FALSE(FrameEncoder::FitsPatch(10, FrameEncoder::LargestPatchInput + 1));
    // The window reaches over the base and the file together, within zstd's largest.
    EXPECT_EQ(FrameEncoder::WindowLogFor(100 << 20, 100 << 20), 28);
    EXPECT_EQ(FrameEncoder::WindowLogFor(0, 0), 10);
    EXPECT_EQ(FrameEncoder::WindowLogFor(FrameEncoder::LargestPatchInput, FrameEncoder::LargestPatchInput), 31);
}

TEST(Frames, AnOutputIsReservedWholeBeforeItIsWritten) {
    MemoryFile output("stale bytes of an earlier try");
    MappedFile mapped;
    std::string why;
    ASSERT_TRUE(mapped.MapForWriting(output.Fd(), 10, why)) << why;
    EXPECT_EQ(mapped.View(), std::string(10, '\0'));
    EXPECT_FALSE(mapped.MapForWriting(output.Fd(), -1, why));
}

}  // namespace
