#pragma once
// Bytes that differ from seed to seed and from block to block, so that no two
// files of a test, and no two blocks of one file, digest or compress alike.

#include <cstdint>
#include <string>

inline std::string SeededBytes(size_t size, int seed) {
    std::string bytes(size, '\0');
    uint32_t value = 2166136261u ^ static_cast<uint32_t>(seed);
    for (char& c : bytes) {
        value = value * 16777619u + 1u;
        c = static_cast<char>(value >> 24);
    }
    return bytes;
}
