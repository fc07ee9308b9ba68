/*
 * Pauses in short sleeps and handles pending Qt events between them, until the scaled interval has
 * passed.
 */
#include "UtilWait.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

#include "UtilTime.h"
#include "UtilTimeScale.h"

namespace Util {
namespace {
constexpr int64_t kStepMs = 50;
}

void Wait(int32_t milliseconds) {
    if (milliseconds <= 0) return;
    const int64_t start = GetTickCountEx();
    const auto limit = static_cast<int32_t>(std::min<int64_t>(ScaledInterval(milliseconds), INT32_MAX));
    const int64_t step = ScaledInterval(kStepMs);
    while (!CheckTickCountEx(start, limit)) {
        const int64_t left = start + limit - GetTickCountEx();
        // The time left can reach 0 after the loop's check; the clamp makes that a 1 ms sleep, and
        // caps longer ones.
        QThread::msleep(static_cast<unsigned long>(std::clamp<int64_t>(left, 1, step)));
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
    }
}
}  // namespace Util
