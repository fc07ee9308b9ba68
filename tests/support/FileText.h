#pragma once
// Whole-file reads and writes for assertions and fixtures.

#include <string>

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& bytes);
