#pragma once
// Documented intervals are scaled by TESSALY_TIME_SCALE (Util::ScaledInterval,
// from the foundation). CTimer scales the interval it is given, so callers pass
// documented values to it; code that compares tick counts against a documented
// time limit scales the limit with ScaledInterval.

#include <cstdint>

#include "UtilTimeScale.h"

namespace Util {
// Milliseconds from a monotonic clock; never 0, so 0 can mean "never".
int64_t MonotonicMs();
}  // namespace Util
