#include "TimeScale.h"

#include <chrono>

namespace Util {
int64_t MonotonicMs() {
    using namespace std::chrono;
    // Offset by one so that the first millisecond after boot is not 0.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}
}  // namespace Util
