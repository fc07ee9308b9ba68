#include "HeapThresholds.h"

#include <malloc.h>

namespace HeapThresholds {
bool Apply() {
    // Setting either threshold also stops the allocator from moving them.
    return ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(TrimBytes)) == 1 &&
           ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(MapBytes)) == 1;
}
}  // namespace HeapThresholds
