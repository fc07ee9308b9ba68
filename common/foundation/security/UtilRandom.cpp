#include "UtilRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <utility>

#include "ErrorRecord.h"

namespace Util {
namespace {
uint32_t RandomWord() {
    uint32_t word = 0;
    auto* at = reinterpret_cast<unsigned char*>(&word);
    size_t got = 0;
    while (got < sizeof(word)) {
        const ssize_t n = ::getrandom(at + got, sizeof(word) - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            RaiseError(5, "Util.RandomLong", "The system's random source failed");
        }
        got += static_cast<size_t>(n);
    }
    return word;
}

// Uniform in 0..range-1 without modulo bias.
uint32_t RandomBelow(uint64_t range) {
    if (range == 0 || range > 0xFFFFFFFFull) return RandomWord();
    const uint32_t bound = static_cast<uint32_t>(range);
    const uint32_t limit = static_cast<uint32_t>(0x100000000ull - (0x100000000ull % bound));
    while (true) {
        const uint32_t word = RandomWord();
        if (limit == 0 || word < limit) return word % bound;
    }
}
}  // namespace

int32_t RandomLong(int32_t low, int32_t high) {
    if (high < low) std::swap(low, high);
    const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1);
    return static_cast<int32_t>(low + static_cast<int64_t>(RandomBelow(range)));
}

char RandomAlphanumericChar() {
    switch (RandomLong(1, 3)) {
        case 1:
            return static_cast<char>('0' + RandomLong(0, 9));
        case 2:
            return static_cast<char>('A' + RandomLong(0, 25));
        default:
            return static_cast<char>('a' + RandomLong(0, 25));
    }
}

std::string RandomString(int32_t length) {
    std::string text;
    if (length <= 0) return text;
    text.reserve(static_cast<size_t>(length));
    for (int32_t i = 0; i < length; ++i) text += RandomAlphanumericChar();
    return text;
}
}  // namespace Util
