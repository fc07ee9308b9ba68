#pragma once
// The error number a call raises, for tests of procedures that raise errors.

#include <cstdint>
#include <functional>

#include "ErrorRecord.h"

// The number of the QAVError that call raises; 0 when it raises none.
inline int32_t ErrorNumberOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const QAVError& e) {
        return e.Record().Number;
    }
    return 0;
}
