/*
 * Counts living HourglassCursor objects in one shared counter and tells Util::SetOtherBusyHolders
 * when it rises to one or falls to zero.
 */
#include "HourglassCursor.h"

#include <limits>

#include "RuntimeError.h"
#include "UtilForms.h"

namespace {
int32_t g_count = 0;
}  // namespace

HourglassCursor::HourglassCursor() {
    // Tested before the increment, since signed overflow is undefined.
    if (g_count == std::numeric_limits<int32_t>::max())
        RuntimeError::Raise(RuntimeError::Overflow, "HourglassCursor.Class_Initialize");
    ++g_count;
    if (g_count == 1) Util::SetOtherBusyHolders(g_count);
}

HourglassCursor::~HourglassCursor() {
    --g_count;
    if (g_count == 0) Util::SetOtherBusyHolders(0);
}

int32_t HourglassCursor::Count() { return g_count; }
