#pragma once
// Makes one zstd frame from a file: the file compressed on its own, or made
// from a base file it resembles (the base as the frame's prefix, with
// long-distance matching and a window that reaches back over the whole base),
// so that a receiver holding the base gets the file from the frame alone.
// The frame carries the file's size and a checksum of its content.
//
// Both files are mapped read-only and read from the mapping; the frame is
// written to a descriptor as it is made, in pieces of OutputPiece bytes. The
// heap one making holds is bounded (HeapBound: the compressor's tables, its
// long-distance table capped at 2^MaxLdmHashLog entries, one output piece);
// the mapped files are the page cache's, not the heap's. A file or base
// larger than LargestPatchInput is not made from a base at all (the window
// could not cover both); the caller compresses it on its own.
//
// A patch of a file and a base of at most LargestMadeBothWays each is made
// with and without long-distance matching, in memory (a frame of at most
// about the file's size each), and the smaller frame is written: at such
// sizes the regular match finder reaches over the whole base, and the
// long-distance matcher's own sequences may cost more than they find (an
// unchanged file of 2 MiB: 313 bytes with it, 206 without).
//
// The digests of the file and the base (MD5) are taken from the same mapped
// bytes the frame is made from, so the frame makes exactly the file of that
// digest from exactly the base of that digest; the frame's own digest is
// taken as it is written.
//
// Runs on whatever thread calls it; shares nothing; watches cancel (when
// given) between pieces.

#include <atomic>
#include <cstdint>
#include <string>

class FrameEncoder {
public:
    static constexpr int Level = 3;
    static constexpr int64_t LargestPatchInput = int64_t{1} << 30;
    static constexpr int MaxLdmHashLog = 22;
    static constexpr size_t OutputPiece = size_t{1} << 20;
    static constexpr int64_t HeapBound = int64_t{48} << 20;
    static constexpr int64_t LargestMadeBothWays = int64_t{4} << 20;

    struct Result {
        std::string error;  // empty when the frame was made
        int64_t fileSize = 0;
        int64_t frameSize = 0;
        std::string fileMD5, baseMD5, frameMD5;  // lower-case hexadecimal
    };

    // The frame of the file behind fileFd, made from the base behind baseFd
    // (-1: none), written to outFd from its current position.
    static Result Encode(int fileFd, int baseFd, int outFd, const std::atomic<bool>* cancel = nullptr);
    // Whether a file and a base of these sizes may be made one from the other.
    static bool FitsPatch(int64_t fileSize, int64_t baseSize) {
        return fileSize <= LargestPatchInput && baseSize <= LargestPatchInput;
    }
    // Whether a patch of a file from a base of these sizes is made both ways.
    static bool MadeBothWays(int64_t fileSize, int64_t baseSize) {
        return fileSize <= LargestMadeBothWays && baseSize <= LargestMadeBothWays;
    }
    // The window (a power of two) a frame from a base of baseSize for a file of fileSize uses.
    static int WindowLogFor(int64_t fileSize, int64_t baseSize);
};
