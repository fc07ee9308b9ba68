/*
 * Converts between a parameter list and one command line. Joining quotes each parameter where
 * needed and puts one blank between them; splitting walks the text once, with a quote flag and the
 * index of the current parameter as its state.
 */
#include "UtilCommandLine.h"

namespace Util {
std::string QuoteParam(const std::string& param) {
    bool needsQuotes = param.empty();
    for (const char c : param) {
        if (c == ' ' || c == '"' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes) return param;
    std::string quoted = "\"";
    for (const char c : param) {
        // A quote inside is doubled, so a"b becomes "a""b" and the splitter reads one quote back.
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string JoinCommandLine(const std::vector<std::string>& params) {
    std::string line;
    for (size_t i = 0; i < params.size(); ++i) {
        if (i > 0) line += ' ';
        line += QuoteParam(params[i]);
    }
    return line;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    // The tokenizer's walk: over " " + trimmed line + " ", every blank outside
    // quotes starts the next parameter.
    size_t first = commandLine.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    const size_t last = commandLine.find_last_not_of(' ');
    const std::string s = " " + commandLine.substr(first, last - first + 1) + " ";

    std::vector<std::string> params;
    // The leading blank of s raises this to 0 before the first real character arrives.
    int counter = -1;
    bool inQuotes = false;
    auto append = [&](char c) {
        if (counter < 0) return;
        if (params.size() <= static_cast<size_t>(counter)) params.resize(static_cast<size_t>(counter) + 1);
        params[static_cast<size_t>(counter)] += c;
    };
    auto next = [&](int) {
        ++counter;
        if (params.size() <= static_cast<size_t>(counter)) params.resize(static_cast<size_t>(counter) + 1);
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '"') {
            // Each blank counts, so two in a row outside quotes leave an empty parameter between
            // them.
            if (c == ' ' && !inQuotes)
                next(0);
            else
                append(c);
        } else if (inQuotes && i + 1 < s.size() && s[i + 1] == '"') {
            append('"');
            ++i;
        } else {
            inQuotes = !inQuotes;
            // A quote that touches other text also separates: "a"b and a"b" both split into a and
            // b.
            if (!inQuotes && i + 1 < s.size() && s[i + 1] != ' ') next(0);
            if (inQuotes && i > 0 && s[i - 1] != ' ') next(0);
        }
    }
    if (inQuotes) {
        // An unclosed quote: the last parameter runs to the end, without the
        // blank that the walk appended.
        std::string& lastParam = params[static_cast<size_t>(counter)];
        if (!lastParam.empty()) lastParam.pop_back();
        params.resize(static_cast<size_t>(counter) + 1);
    } else {
        // The final blank opened a parameter that never began.
        params.resize(static_cast<size_t>(counter));
    }
    return params;
}
}  // namespace Util
