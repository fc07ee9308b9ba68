#include "SqliteMemory.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace Jet::SqliteMemory {
namespace {
// The blocks one thread freed last. Plain data, so that it is still there
// for SQLite's frees late in the thread's exit (a connection closed by
// another of the thread's objects), which go straight to the allocator.
//
// Small blocks freed are kept by size in lists of their own (each links to
// the next through its first bytes): a statement's step and its bound texts
// make and free a dozen of them, several of one size, more than the
// allocator's per-thread cache holds of a size, and each past it went
// through the allocator's slower paths.
struct KeptBlocksOfThread {
    std::array<void*, KeptBlocks> blocks;
    int count;
    bool ended;  // the thread's exit gave its blocks back
    // Small blocks by size class: a block of class k has room for at least
    // 16 k + 8 bytes (the allocator's sizes are 24, 40, 56 and so on).
    std::array<void*, SmallClasses + 1> small;
    std::array<uint16_t, SmallClasses + 1> smallCount;
    size_t smallBytes;
};
thread_local KeptBlocksOfThread t_kept{};

// The class whose blocks all have room for bytes; 0 when none serves it.
size_t ClassAsked(size_t bytes) {
    if (bytes > SmallBytes) return 0;
    return bytes <= 24 ? 1 : (bytes - 8 + 15) / 16;
}

// The class of a block of that usable size; 0 when it is kept in none.
size_t ClassOfBlock(size_t usable) {
    if (usable < 24 || usable > SmallBytes) return 0;
    return std::min((usable - 8) / 16, SmallClasses);
}

void*& NextOf(void* block) { return *static_cast<void**>(block); }

void FreeKept() {
    for (int i = 0; i < t_kept.count; ++i) std::free(t_kept.blocks[static_cast<size_t>(i)]);
    t_kept.count = 0;
    for (size_t k = 0; k < t_kept.small.size(); ++k) {
        while (void* block = t_kept.small[k]) {
            t_kept.small[k] = NextOf(block);
            std::free(block);
        }
        t_kept.smallCount[k] = 0;
    }
    t_kept.smallBytes = 0;
}

// Gives the thread's kept blocks back to the allocator at its exit.
struct KeptBlocksReturn {
    ~KeptBlocksReturn() {
        FreeKept();
        t_kept.ended = true;
    }
};

// The thread's blocks, with their return at its exit arranged once.
KeptBlocksOfThread& Kept() {
    static thread_local KeptBlocksReturn giveBack;
    (void)giveBack;
    return t_kept;
}

// A kept block serves a request it fits without wasting more than a quarter of it.
bool Fits(size_t usable, size_t bytes) { return usable >= bytes && usable - bytes <= bytes / 4; }

int Roundup(int bytes) { return (bytes + 7) & ~7; }
int Init(void*) { return SQLITE_OK; }
void Shutdown(void*) {}
}  // namespace

void* Allocate(int bytes) {
    const auto wanted = static_cast<size_t>(bytes);
    if (const size_t k = ClassAsked(wanted); k != 0 && t_kept.small[k] != nullptr) {
        KeptBlocksOfThread& kept = t_kept;
        void* block = kept.small[k];
        kept.small[k] = NextOf(block);
        --kept.smallCount[k];
        kept.smallBytes -= 16 * k + 8;
        return block;
    }
    if (wanted > SmallBytes && wanted <= LargestKeptBytes && t_kept.count > 0) {
        KeptBlocksOfThread& kept = t_kept;
        for (int i = kept.count - 1; i >= 0; --i) {
            void* block = kept.blocks[static_cast<size_t>(i)];
            if (!Fits(::malloc_usable_size(block), wanted)) continue;
            kept.blocks[static_cast<size_t>(i)] = kept.blocks[static_cast<size_t>(kept.count - 1)];
            --kept.count;
            return block;
        }
    }
    return std::malloc(wanted);
}

void Free(void* block) {
    if (block == nullptr) return;
    const size_t usable = ::malloc_usable_size(block);
    if (const size_t k = ClassOfBlock(usable); k != 0 && !t_kept.ended) {
        KeptBlocksOfThread& kept = Kept();
        if (kept.smallCount[k] < SmallKeptOfClass && kept.smallBytes + 16 * k + 8 <= SmallKeptBytes) {
            NextOf(block) = kept.small[k];
            kept.small[k] = block;
            ++kept.smallCount[k];
            kept.smallBytes += 16 * k + 8;
            return;
        }
    }
    if (usable > SmallBytes && usable <= LargestKeptBytes && !t_kept.ended) {
        KeptBlocksOfThread& kept = Kept();
        // The oldest makes room: the sizes freed lately are the ones asked for next.
        if (kept.count == KeptBlocks) {
            std::free(kept.blocks[0]);
            std::copy(kept.blocks.begin() + 1, kept.blocks.end(), kept.blocks.begin());
            --kept.count;
        }
        kept.blocks[static_cast<size_t>(kept.count++)] = block;
        return;
    }
    std::free(block);
}

void ReleaseKept() { FreeKept(); }

int KeptCount() {
    int count = t_kept.count;
    for (const uint16_t blocks : t_kept.smallCount) count += blocks;
    return count;
}

void* Reallocate(void* block, int bytes) { return std::realloc(block, static_cast<size_t>(bytes)); }

int SizeOf(void* block) { return block == nullptr ? 0 : static_cast<int>(::malloc_usable_size(block)); }

bool Install() {
    static const sqlite3_mem_methods methods{Allocate, Free, Reallocate, SizeOf, Roundup, Init, Shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}
}  // namespace Jet::SqliteMemory
