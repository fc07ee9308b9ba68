#include "UtilRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <utility>

#include "ErrorRecord.h"

namespace Util {
namespace {
// Words of the kernel's source, drawn a batch at a time: a challenge of 16
// characters takes some 32 words, and a system call for each was most of
// what a login's challenge cost. The words live only as long as the draw
// that needs them (nothing random is kept between calls).
class RandomWords {
public:
    uint32_t Next() {
        if (m_next == kBatch) Refill();
        return m_words[m_next++];
    }

private:
    static constexpr size_t kBatch = 64;

    void Refill() {
        auto* at = reinterpret_cast<unsigned char*>(m_words);
        size_t got = 0;
        while (got < sizeof(m_words)) {
            const ssize_t n = ::getrandom(at + got, sizeof(m_words) - got, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                RaiseError(5, "Util.RandomLong", "The system's random source failed");
            }
            got += static_cast<size_t>(n);
        }
        m_next = 0;
    }

    uint32_t m_words[kBatch] = {};
    size_t m_next = kBatch;
};

// Uniform in 0..range-1 without modulo bias.
uint32_t RandomBelow(RandomWords& words, uint64_t range) {
    if (range == 0 || range > 0xFFFFFFFFull) return words.Next();
    const uint32_t bound = static_cast<uint32_t>(range);
    const uint32_t limit = static_cast<uint32_t>(0x100000000ull - (0x100000000ull % bound));
    while (true) {
        const uint32_t word = words.Next();
        if (limit == 0 || word < limit) return word % bound;
    }
}

int32_t RandomLong(RandomWords& words, int32_t low, int32_t high) {
    if (high < low) std::swap(low, high);
    const uint64_t range = static_cast<uint64_t>(static_cast<int64_t>(high) - low + 1);
    return static_cast<int32_t>(low + static_cast<int64_t>(RandomBelow(words, range)));
}

char RandomAlphanumericChar(RandomWords& words) {
    switch (RandomLong(words, 1, 3)) {
        case 1:
            return static_cast<char>('0' + RandomLong(words, 0, 9));
        case 2:
            return static_cast<char>('A' + RandomLong(words, 0, 25));
        default:
            return static_cast<char>('a' + RandomLong(words, 0, 25));
    }
}
}  // namespace

int32_t RandomLong(int32_t low, int32_t high) {
    RandomWords words;
    return RandomLong(words, low, high);
}

char RandomAlphanumericChar() {
    RandomWords words;
    return RandomAlphanumericChar(words);
}

std::string RandomString(int32_t length) {
    std::string text;
    if (length <= 0) return text;
    text.reserve(static_cast<size_t>(length));
    RandomWords words;
    for (int32_t i = 0; i < length; ++i) text += RandomAlphanumericChar(words);
    return text;
}
}  // namespace Util
