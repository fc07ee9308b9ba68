#pragma once
// The allocator's thresholds, set once at the start of every program.
//
// Left alone, the allocator adapts them as it goes: it returns the free top
// of the heap to the system as soon as it passes 128 KiB, and it moves the
// size from which blocks are mapped on their own up to whatever was last
// freed. A link that sends or receives blocks of 64 KiB one after another
// then gives memory back and takes it again at every block, and each return
// costs every CPU a flush of its address translations. Fixed thresholds keep
// the memory of such blocks in the heap for the next one; the server's
// HeapTrim gives free pages back once a burst of work is over.

#include <cstddef>

namespace HeapThresholds {
// The free top of the heap that is returned by itself, without a trim.
constexpr size_t TrimBytes = size_t{32} << 20;
// Blocks from this size on get a mapping of their own (returned at once
// when freed): far above a frame or a file block, so only rare large ones.
constexpr size_t MapBytes = size_t{4} << 20;

// Sets both; true when the allocator took them.
bool Apply();
}  // namespace HeapThresholds
