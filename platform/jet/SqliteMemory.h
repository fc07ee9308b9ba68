#pragma once
// SQLite's memory: the allocator's, with a small cache in front of it for
// the larger blocks and one for the small blocks of each size.
//
// A write inside a transaction (the service groups a pass's writes in one)
// opens a statement journal whose first chunk is a block of 64 KiB, freed
// again when the statement ends: a dozen of them for each login of a logon
// storm. The allocator keeps no cache of its own for blocks that large: each
// one is searched for among the heap's free blocks of its size class and
// merged back into its neighbours when freed, and in the heap of a service
// that holds thousands of links those searches walk cold memory, so a login
// cost more the larger the site. A few such blocks kept by each thread are
// handed out again as they are.
//
// Install sets the methods for the whole process; it must come before
// SQLite's first use (the programs call it first thing at their start).

#include <cstddef>
#include <cstdint>

namespace Jet::SqliteMemory {
// Blocks up to this size are kept by size (SmallClasses); larger ones, up to
// LargestKeptBytes, among the few KeptBlocks.
constexpr size_t SmallBytes = 1032;
// Larger blocks than this go back to the allocator at once: they are rare,
// and the memory of a large one must not stay held by a thread.
constexpr size_t LargestKeptBytes = size_t{256} << 10;
// Blocks kept per thread.
constexpr int KeptBlocks = 4;
// Small blocks (up to SmallBytes) kept per thread, by size: at most this
// many of one size, and this many bytes in all.
constexpr size_t SmallClasses = (SmallBytes - 8) / 16;
constexpr uint16_t SmallKeptOfClass = 32;
constexpr size_t SmallKeptBytes = size_t{64} << 10;

// Sets SQLite's memory methods; false when SQLite is in use already (it
// keeps its own then).
bool Install();

// Gives the calling thread's kept blocks back to the allocator (a thread
// gone idle needs none of them until its next burst of writes).
void ReleaseKept();
// How many blocks the calling thread keeps now.
int KeptCount();

// The methods themselves, as SQLite calls them.
void* Allocate(int bytes);
void Free(void* block);
void* Reallocate(void* block, int bytes);
int SizeOf(void* block);
}  // namespace Jet::SqliteMemory
