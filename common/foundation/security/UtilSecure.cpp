#include "UtilSecure.h"

#include <cstddef>

namespace Util {
bool ConstantTimeEquals(std::string_view a, std::string_view b) {
    const size_t n = a.size() > b.size() ? a.size() : b.size();
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
        const unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
        diff = static_cast<unsigned char>(diff | (x ^ y));
    }
    // Read through a volatile so that the loop is not cut short by the optimiser.
    volatile unsigned char result = diff;
    return result == 0;
}
}  // namespace Util
