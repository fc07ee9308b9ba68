/*
 * Supplies the factor that stretches or shrinks waits, and the clock they are measured with.
 */
#include "TimeScale.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace Util {
double TimeScale() {
    // Initialised on the first call, so later changes to the environment have no effect.
    static const double scale = [] {
        const char* text = std::getenv("TESSALY_TIME_SCALE");
        if (!text || !*text) return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        // Written as !(value > 0) so that NaN is rejected too.
        if (end == text || !(value > 0) || !std::isfinite(value)) return 1.0;
        return value;
    }();
    return scale;
}

int32_t ScaledInterval(int32_t ms) {
    if (ms <= 0) return ms;
    const double scaled = std::llround(static_cast<double>(ms) * TimeScale());
    // 20 ms at a factor of 0.01 rounds to 0 and becomes 1, so a positive wait never turns into 0.
    if (scaled < 1) return 1;
    if (scaled > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(scaled);
}

int64_t MonotonicMs() {
    using namespace std::chrono;
    // Offset by one so that the first millisecond after boot is not 0.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}
}  // namespace Util
