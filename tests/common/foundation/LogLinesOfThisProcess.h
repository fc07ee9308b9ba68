#pragma once
// The messages that this test process wrote to the program log (tests of one
// program run in parallel and share its log).
#include <unistd.h>

#include <string>
#include <vector>

#include "GlobalsLog.h"
#include "support/FileText.h"

inline std::vector<std::string> OwnLogMessages() {
    const std::string text = ReadFileText(Globals::LogFilePath());
    const std::string pid = " " + std::to_string(::getpid()) + "] ";
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t at = line.find(pid);
        if (at != std::string::npos) messages.push_back(line.substr(at + pid.size()));
        start = end + 2;
    }
    return messages;
}
