#pragma once
// Shell commands as the package tests run them: quoting, and a command's exit
// code with both its output streams.

#include <map>
#include <string>
#include <vector>

#include "support/ChildProcess.h"

inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A shell command's exit code and its output, both streams together.
inline ChildResult Shell(const std::string& command, const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> argv{"env"};
    for (const auto& [name, value] : env) argv.push_back(name + "=" + value);
    for (const char* arg : {"sh", "-c"}) argv.emplace_back(arg);
    argv.push_back(command + " 2>&1");
    return RunChild(argv);
}

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
