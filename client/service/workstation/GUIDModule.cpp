/*
 * Draws 16 random bytes, overwrites the bits that mark version and variant, and writes the result
 * as hexadecimal text.
 */
#include "GUIDModule.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"

namespace GUIDModule {
std::string GenerateGUIDString() {
    uint8_t bytes[16];
    size_t have = 0;
    // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on from
    // have until all 16 are filled.
    while (have < sizeof(bytes)) {
        const ssize_t got = ::getrandom(bytes + have, sizeof(bytes) - have, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) RaiseError(ErrNum::APIError, "GUIDModule.GenerateGUIDString", Win32::GetLastErrorString());
        have += static_cast<size_t>(got);
    }
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "{";
    for (size_t i = 0; i < sizeof(bytes); ++i) {
        // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text + "}";
}
}  // namespace GUIDModule
