/*
 * Lifts the process's soft descriptor limit to its hard one, leaving it alone when already there.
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
}  // namespace DescriptorLimit
