#pragma once
// The README's blocks of commands and files, as an administrator copies them:
// the indented block that starts with a given line.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support/FileText.h"

// The block whose first line starts with first (after its indent), up to the
// first line that is empty or less indented; its indent taken off.
inline std::string ReadmeBlock(const std::string& first) {
    std::istringstream readme(ReadFileText(std::string(TESSALY_BUILD_SOURCE_DIR) + "/README.md"));
    std::string line, block, indent;
    bool inside = false;
    while (std::getline(readme, line)) {
        const size_t start = line.find_first_not_of(' ');
        if (!inside && start != std::string::npos && line.compare(start, first.size(), first) == 0) {
            inside = true;
            indent = line.substr(0, start);
        } else if (inside && (line.rfind(indent, 0) != 0 || line.size() == indent.size())) {
            break;
        }
        if (inside) block += line.substr(indent.size()) + "\n";
    }
    EXPECT_NE(block, "") << "the README has no block starting with \"" << first << "\"";
    return block;
}

inline void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
