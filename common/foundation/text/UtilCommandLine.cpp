#include "UtilCommandLine.h"

#include "GlobalsErrors.h"
#include "UtilText.h"

namespace Util {
std::string GetParam(const std::string& commandLine, int32_t index) {
    try {
        const std::string line = " " + Trim(commandLine) + " ";
        int64_t counter = -1;
        std::string token;
        bool inQuotes = false;
        for (size_t i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c != '"') {
                if (c == ' ' && !inQuotes)
                    ++counter;
                else if (counter == index)
                    token += c;
                if (counter > index) return token;
            } else if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
                if (counter == index) token += '"';
                ++i;
            } else {
                inQuotes = !inQuotes;
                if (!inQuotes) {
                    // A closing quote glued to the next character starts the next parameter.
                    if (i + 1 < line.size() && line[i + 1] != ' ') ++counter;
                } else if (i > 0 && line[i - 1] != ' ') {
                    // So does an opening quote glued to the previous one.
                    ++counter;
                }
            }
        }
        // An unclosed quote runs to the end, through the appended trailing blank.
        if (counter == index && inQuotes && !token.empty()) return token.substr(0, token.size() - 1);
        return {};
    } catch (...) {
        Globals::HandleError("Util.GetParam", false);
        return {};
    }
}

std::string GetFirstParam(const std::string& commandLine) { return GetParam(commandLine, 0); }

std::string RemoveFirstParam(std::string& commandLine) {
    commandLine = Trim(commandLine);
    bool inQuotes = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        const char c = commandLine[i];
        if (c == '"') {
            if (!inQuotes && i > 0 && commandLine[i - 1] != ' ') return commandLine.substr(i);
            inQuotes = !inQuotes;
        } else if (c == ' ' && !inQuotes) {
            return commandLine.substr(i + 1);
        }
    }
    return {};
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i > 0) line += ' ';
        if (!argument.empty() && argument.find_first_of(" \"") == std::string::npos) {
            line += argument;
        } else {
            line += '"' + Replace(argument, "\"", "\"\"") + '"';
        }
    }
    return line;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    // GetParam's walk over " " + trimmed line + " ", collecting every
    // parameter at once: a blank outside quotes starts the next one.
    const std::string trimmed = Trim(commandLine);
    if (trimmed.empty()) return {};
    const std::string s = " " + trimmed + " ";
    std::vector<std::string> params;
    int counter = -1;
    bool inQuotes = false;
    auto next = [&] {
        ++counter;
        if (params.size() <= static_cast<size_t>(counter)) params.resize(static_cast<size_t>(counter) + 1);
    };
    auto append = [&](char c) {
        if (counter >= 0) params[static_cast<size_t>(counter)] += c;
    };
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c != '"') {
            if (c == ' ' && !inQuotes)
                next();
            else
                append(c);
        } else if (inQuotes && i + 1 < s.size() && s[i + 1] == '"') {
            append('"');
            ++i;
        } else {
            inQuotes = !inQuotes;
            if (!inQuotes && i + 1 < s.size() && s[i + 1] != ' ') next();
            if (inQuotes && i > 0 && s[i - 1] != ' ') next();
        }
    }
    if (inQuotes) {
        // An unclosed quote: the last parameter runs to the end, without the
        // blank that the walk appended.
        std::string& last = params[static_cast<size_t>(counter)];
        if (!last.empty()) last.pop_back();
        params.resize(static_cast<size_t>(counter) + 1);
    } else {
        // The final blank opened a parameter that never began.
        params.resize(static_cast<size_t>(counter));
    }
    return params;
}
}  // namespace Util
