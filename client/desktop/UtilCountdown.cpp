/*
 * Formats the close dialog's countdown and its blink.
 */
#include "UtilCountdown.h"

#include <cstdio>

namespace Util {

std::string MMSS(int32_t seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d", seconds / 60, seconds % 60);
    return text;
}

// On from tick 251 to 749, off from 750 to 1250, then on again.
bool IsBlinkOn(int64_t tick)
{
    int64_t halves = tick / 500;
    const int64_t rest = tick % 500;
    if (rest > 250 || (rest == 250 && halves % 2 != 0)) ++halves;
    return halves % 2 != 0;
}

}  // namespace Util
