#pragma once
// Reads one zstd frame of FrameEncoder's back into the file it was made
// from, in an output whose size is fixed beforehand (a writable MappedFile
// of the announced size), with the base it was made from as its prefix.
//
// Whatever the frame says, nothing is written beyond the output: a frame
// that would make more (a longer file, a "bomb" of a few bytes that unfolds
// into gigabytes) fails as soon as it would pass the end, and the work done
// is bounded by the output's size. The decoder writes straight into the
// output (no window of its own), so its heap is its context and one block
// of input (HeapBound), whatever the frame's window. The frame must end
// exactly at the end of its bytes and fill the output exactly; its content
// checksum is checked by the library. Only frames of the library's current
// format are read (those of its earliest releases would make the library hold
// a window as large as their header asks).
//
// Runs on whatever thread calls it; shares nothing; watches cancel (when
// given) between pieces of input.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class FrameDecoder {
public:
    // Small, so that what is made is seen in steps (a patch's 16 KiB may
    // make megabytes): a digest taken beside the making follows closely.
    static constexpr size_t InputPiece = size_t{16} << 10;
    static constexpr int64_t HeapBound = int64_t{1} << 20;

    // Called with each stretch of output as it is made, in order.
    using OutputSeen = std::function<void(std::string_view made)>;

    // Makes the file from frame and base into out (of exactly its size);
    // empty when the output holds the whole file, else why not.
    static std::string Decode(std::string_view frame, std::string_view base, char* out, size_t outSize,
                              const OutputSeen& seen = {}, const std::atomic<bool>* cancel = nullptr);
};
