// The allocator keeps the memory of freed blocks for the next ones instead of
// returning it to the system at every free.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "HeapThresholds.h"

namespace {
// In a child of its own: the thresholds are the process's.
void FreedTopOfHeapStaysAndExit() {
    if (!HeapThresholds::Apply()) std::_Exit(2);
    // Blocks of a file push's size, enough of them to grow the heap's top
    // by far more than the allocator returns by default.
    std::vector<void*> blocks(64);
    for (void*& block : blocks) block = std::malloc(65536 + 16);
    const void* top = ::sbrk(0);
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) std::free(*block);
    std::_Exit(::sbrk(0) == top ? 0 : 1);
}
}  // namespace

TEST(HeapThresholds, AFreedTopOfTheHeapStaysForTheNextBlocks) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator takes the place of the one whose thresholds these are";
#endif
    EXPECT_EXIT(FreedTopOfHeapStaysAndExit(), testing::ExitedWithCode(0), "");
}
