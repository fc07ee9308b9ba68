/*
 * Raises the process's soft descriptor limit and reports how much of it links may use.
 */
#include "DescriptorLimit.h"

#include <sys/resource.h>

namespace DescriptorLimit {
void RaiseToHard() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

size_t ForLinks() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY) return static_cast<size_t>(-1);
    // Compared before subtracting, since the unsigned difference would wrap: 1024 gives 960, 64
    // gives 0.
    return limit.rlim_cur > OwnUse ? static_cast<size_t>(limit.rlim_cur) - OwnUse : 0;
}
}  // namespace DescriptorLimit
