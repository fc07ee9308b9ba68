#pragma once
// The log questions every test machine answers about its program's log:
// a machine class derives from MachineLogQueries<itself> and offers Log().

#include <chrono>
#include <string>
#include <vector>

#include "support/ProgramRun.h"
#include "support/TestProcess.h"

template <class Machine>
class MachineLogQueries {
public:
    bool LogHas(const std::string& text) const { return Self().Log().find(text) != std::string::npos; }
    // How many times the text stands in the log.
    size_t LogCount(const std::string& text) const {
        const std::string log = Self().Log();
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    bool WaitLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        return WaitUntil([&] { return LogHas(text); }, timeout);
    }
    // The first message that begins with prefix, once one is logged within
    // the time; "" when none is.
    std::string WaitMessageStarting(const std::string& prefix,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(15)) const {
        std::string found;
        WaitUntil([&] {
            for (const std::string& message : LogMessages())
                if (message.rfind(prefix, 0) == 0) {
                    found = message;
                    return true;
                }
            return false;
        }, timeout);
        return found;
    }
    // The messages of the log's lines, in order.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const auto& line : LogLines(Self().Log())) messages.push_back(LogMessageOf(line));
        return messages;
    }

private:
    const Machine& Self() const { return static_cast<const Machine&>(*this); }
};
