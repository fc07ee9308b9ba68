#pragma once
// A file the server sends encoded (see CompressedTransfers): what its
// "FILE_BEGIN" announces, the names of its partial files beside the target,
// and the apply that makes the file from the frame once the frame is in.
//
// The frame arrives into ".<name>.<8 digits of its digest>.qavwire", so that
// a cut transfer resumes only into the frame it began (another frame, from
// another base, gets another name and the old one goes). The apply runs on
// the file worker with descriptors opened on the loop thread:
//   1. the file is made into ".<name>.qavmade", of exactly the announced
//      size, its blocks reserved first (FrameDecoder: nothing is written
//      beyond it, whatever the frame says), from the base when it is a patch;
//      the frame's digest and the made file's are taken meanwhile, each on a
//      thread of its own (TrailingMd5), so that the apply takes about the
//      time of the making alone;
//   2. the frame must match its digest (a resumed frame too), and the made
//      file's MD5 must be the repository's digest of the file;
//   3. only then it is renamed over the target and the frame goes.
// The base is checked against the repository's digest the server sent when
// the made file fails, to say why (it changed since it arrived): no other
// base makes a file of the repository's digest, so a changed base never
// puts a file in place, and a good one is not read twice.
// Any failure leaves the target as it was, removes the made file, and says
// why; the caller then asks the server for the whole file. A kill at any
// step leaves at most the two partial files, which the next transfer of the
// file takes up again (the frame) or writes anew (the made file).
//
// Heap: FrameDecoder's bound and the digests; the base, the frame and the
// made file are mapped, not read into memory.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "UniqueFd.h"

class EncodedFile {
public:
    struct Announced {
        std::string encoding;
        int64_t size = 0;
        int64_t wireSize = 0;
        std::string fileMD5, wireMD5;
        std::string basePath, baseMD5;  // empty for a file compressed on its own
        bool IsPatch() const;
        // The announcement in an encoded "FILE_BEGIN"'s fields; none (with
        // why) when the fields are not an encoded announcement of a known
        // encoding with well-formed numbers and digests.
        static std::optional<Announced> Parse(const std::vector<std::string>& fields, std::string& why);
        // Whether the fields are an encoded announcement at all (enough of
        // them, a known encoding).
        static bool IsEncoded(const std::vector<std::string>& fields);
    };

    // What the apply works on, opened on the loop thread.
    struct Inputs {
        UniqueFd folder;  // the target's folder
        std::string name;  // the target's name in it
        UniqueFd frame;   // the complete frame, for reading
        UniqueFd base;    // the base, for reading (none for a compressed file)
        Announced announced;
    };

    struct Outcome {
        std::string why;  // empty when the file took its place
        uint64_t device = 0, inode = 0;
    };

    // Makes the file and puts it in place (see above). Any thread.
    static Outcome Apply(const Inputs& inputs, const std::atomic<bool>* cancel = nullptr);

    static std::string FrameName(const std::string& name, const std::string& wireMD5);
    static std::string MadeName(const std::string& name);
    // Removes the made file and every frame of name but keep (may be empty).
    static void RemoveLeftovers(int folder, const std::string& name, const std::string& keep);
};
