#pragma once
// Whole-file reads and writes for assertions and fixtures.

#include <cstddef>
#include <string>

// The whole file; "" when it does not exist or cannot be read.
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& bytes);
// size bytes of every value, the same for the same seed.
std::string RandomBytes(size_t size, unsigned seed);
