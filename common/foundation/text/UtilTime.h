#pragma once
// The wrap-safe millisecond tick and the time-zone bias.

#include <cstdint>
#include <functional>

namespace Util {
// Milliseconds since the system started as a 64-bit value that survives the
// wrap of the 32-bit tick; never decreases as long as it is called at least
// once every 49.7 days.
int64_t GetTickCountEx();
// True when interval <= 0, when start is 0, or when the current tick is
// strictly greater than start + interval.
bool CheckTickCountEx(int64_t start, int32_t interval);
// The standard bias of the local time zone in minutes (UTC = local + bias),
// without daylight saving.
int32_t TimeZoneBias();

// The 32-bit tick the functions above read: the monotonic clock in
// milliseconds, taken modulo 2^32, plus the test offset.
uint32_t SystemTick32();
// Test seams: replace the 32-bit tick source (an empty function restores the
// monotonic clock), shift the monotonic tick so that a wrap comes soon, and
// forget the remembered tick state.
void SetTickSource(std::function<uint32_t()> source);
void SetTickTestOffset(uint32_t offset);
void ResetTickCountEx();
}  // namespace Util
