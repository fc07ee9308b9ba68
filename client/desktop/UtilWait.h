#pragma once
// A pause during which the process goes on handling its events: socket
// events and timers keep running while the caller waits.

#include <cstdint>

namespace Util {
// Returns once `milliseconds` (a documented interval, scaled by
// TESSALY_TIME_SCALE) have passed since the call; 0 or less returns at once.
// Meanwhile it sleeps in steps of at most 50 ms (scaled) and handles the
// pending events after each. Handlers run inside the wait may end the
// caller's object: check it after the call.
void Wait(int32_t milliseconds);
}  // namespace Util
