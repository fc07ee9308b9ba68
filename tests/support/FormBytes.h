#pragma once
// Bytes that compress as a front-end's forms do: runs, tables of small
// numbers, property text. The same engine state gives the same bytes.

#include <random>
#include <string>

inline std::string FormBytes(std::mt19937& random, size_t size) {
    std::string bytes;
    while (bytes.size() < size) {
        switch (random() % 3) {
            case 0: bytes.append(64 + random() % 64, static_cast<char>(random() % 4)); break;
            case 1:
                for (int i = 0; i < 32; ++i) bytes.push_back(static_cast<char>(random() % 16));
                break;
            default: bytes += "Caption=Label" + std::to_string(random() % 300) + ";Left=" + std::to_string(random() % 9000) + ";";
        }
    }
    bytes.resize(size);
    return bytes;
}
