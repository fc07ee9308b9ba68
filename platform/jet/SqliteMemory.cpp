#include "SqliteMemory.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>

namespace Jet::SqliteMemory {
namespace {
// The blocks one thread freed last. Plain data, so that it is still there
// for SQLite's frees late in the thread's exit (a connection closed by
// another of the thread's objects), which go straight to the allocator.
struct KeptBlocksOfThread {
    std::array<void*, KeptBlocks> blocks;
    int count;
    bool ended;  // the thread's exit gave its blocks back
};
thread_local KeptBlocksOfThread t_kept{};

void FreeKept() {
    for (int i = 0; i < t_kept.count; ++i) std::free(t_kept.blocks[static_cast<size_t>(i)]);
    t_kept.count = 0;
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

int KeptCount() { return t_kept.count; }

void* Reallocate(void* block, int bytes) { return std::realloc(block, static_cast<size_t>(bytes)); }

int SizeOf(void* block) { return block == nullptr ? 0 : static_cast<int>(::malloc_usable_size(block)); }

bool Install() {
    static const sqlite3_mem_methods methods{Allocate, Free, Reallocate, SizeOf, Roundup, Init, Shutdown, nullptr};
    return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}
}  // namespace Jet::SqliteMemory
