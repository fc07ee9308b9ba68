/*
 * Extends a 32-bit millisecond tick to 64 bits and tests intervals against it. One static
 * TickState holds the last value returned, the sum of the wraps seen so far and the test settings.
 * CheckTickCountEx goes through GetTickCountEx, so its calls also help to notice a wrap.
 */
#include "UtilTime.h"

#include <ctime>

#include "GlobalsErrors.h"

namespace Util {
namespace {
struct TickState {
    int64_t lastValue = 0;
    int64_t offset = 0;
    uint32_t testOffset = 0;
    std::function<uint32_t()> source;
};
TickState& State() {
    static TickState state;
    return state;
}
}  // namespace

uint32_t SystemTick32() {
    TickState& state = State();
    // A replaced source is returned as it is; the test offset applies to the monotonic clock only.
    if (state.source) return state.source();
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms) + state.testOffset;
}

int64_t GetTickCountEx() {
    try {
        TickState& state = State();
        const int64_t t = SystemTick32();
        // After 4294967290 a tick of 5 is smaller than the last value, so 2^32 is added and
        // 4294967301 returned.
        int64_t value = t + state.offset;
        if (value < state.lastValue) {
            // The 32-bit tick wrapped since the last call.
            state.offset += 4294967296LL;
            value += 4294967296LL;
        }
        state.lastValue = value;
        return value;
    } catch (...) {
        Globals::HandleError("Util.GetTickCountEx", false);
        return 0;
    }
}

bool CheckTickCountEx(int64_t start, int32_t interval) {
    try {
        if (interval <= 0 || start == 0) return true;
        return GetTickCountEx() > start + interval;
    } catch (...) {
        Globals::HandleError("Util.CheckTickCountEx", false);
        return false;
    }
}

int32_t TimeZoneBias() {
    ::tzset();
    // timezone: seconds west of UTC for standard time.
    return static_cast<int32_t>(::timezone / 60);
}

void SetTickSource(std::function<uint32_t()> source) { State().source = std::move(source); }
void SetTickTestOffset(uint32_t offset) { State().testOffset = offset; }
// Needed when a test moves the tick backwards, which would otherwise count as a wrap.
void ResetTickCountEx() {
    State().lastValue = 0;
    State().offset = 0;
}
}  // namespace Util
