/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and makes repeatable
 * random content.
 */
#include "support/FileText.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFileText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << bytes;
}

std::string RandomBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    // The standard fixes mt19937's sequence, so a seed gives the same bytes with every library.
    for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}
