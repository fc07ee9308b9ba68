/*
 * Scales intervals by a factor that is read from the environment anew on every call.
 */
#include "UtilTimeScale.h"

#include <cmath>
#include <cstdlib>

namespace Util {
double TimeScale() {
    const char* text = std::getenv("TESSALY_TIME_SCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    const double factor = std::strtod(text, &end);
    if (end == text || *end != '\0' || !std::isfinite(factor) || factor <= 0) return 1.0;
    return factor;
}

int64_t ScaledInterval(int64_t milliseconds) {
    if (milliseconds <= 0) return milliseconds;
    const double scaled = std::llround(static_cast<double>(milliseconds) * TimeScale());
    // A positive interval never becomes 0: 100 ms at factor 0.001 rounds to 0 and is raised to 1.
    return scaled < 1 ? 1 : static_cast<int64_t>(scaled);
}
}  // namespace Util
