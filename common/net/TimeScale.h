#pragma once
// Documented intervals scaled by TESSALY_TIME_SCALE (1 by default), so that
// tests can run the same code with short waits. CTimer scales the interval it
// is given, so callers pass documented values to it; code that compares tick
// counts against a documented time limit scales the limit with ScaledInterval.

#include <cstdint>

namespace Util {
// The factor from the environment, read once; values <= 0 or unparsable give 1.
double TimeScale();
// ms * TimeScale(), rounded, at least 1 for a positive ms; 0 and negatives unchanged.
int32_t ScaledInterval(int32_t ms);
// Milliseconds from a monotonic clock; never 0, so 0 can mean "never".
int64_t MonotonicMs();
}  // namespace Util
