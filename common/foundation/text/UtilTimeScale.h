#pragma once
// Test plumbing: TESSALY_TIME_SCALE (a positive decimal factor, 1 when unset
// or invalid) multiplies every documented interval, time limit and pause, so
// that tests need not wait minutes. Delivered programs run with factor 1.

#include <cstdint>

namespace Util {
double TimeScale();
// interval (milliseconds) times the factor, at least 1 ms for a positive interval.
int64_t ScaledInterval(int64_t milliseconds);
}  // namespace Util
