/*
 * Chains console switches onto the program hooks: each Add wraps the handlers it finds in new ones
 * that answer for its own switch and pass other command lines to those before. The switch added
 * last is therefore asked first. Main_Normal returns nothing, so a switch's result leaves through
 * Globals::StartupExitCode().
 */
#include "ConsoleSwitches.h"

#include <cstdio>

#include "GlobalsLog.h"
#include "GlobalsMain.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "UtilCommandLine.h"

namespace ConsoleSwitches {
namespace {
bool Names(const ConsoleSwitch& command, const std::vector<std::string>& tokens) {
    return !tokens.empty() && tokens.front() == command.Name;
}

// Needs at least one token, as begin() + 1 on an empty list is undefined; callers ask Names first,
// which is false for an empty list.
std::vector<std::string> ArgumentsOf(const std::vector<std::string>& tokens) {
    return {tokens.begin() + 1, tokens.end()};
}
}  // namespace

void Add(const ConsoleSwitch& command) {
    ProgramHooks& hooks = Globals::Hooks();
    // Copied before the assignment below: a lambda that read hooks.TakesArguments when called
    // would find itself there and recurse without end.
    auto takes = hooks.TakesArguments;
    hooks.TakesArguments = [command, takes](const std::vector<std::string>& tokens) {
        if (Names(command, tokens)) return command.Takes(ArgumentsOf(tokens));
        return takes && takes(tokens);
    };
    auto onConsole = hooks.RunsOnConsole;
    hooks.RunsOnConsole = [command, onConsole](const std::string& commandLine) {
        return Names(command, Util::SplitCommandLine(commandLine)) || (onConsole && onConsole(commandLine));
    };
    auto normal = hooks.Main_Normal;
    hooks.Main_Normal = [command, normal](std::string& commandLine) {
        const std::vector<std::string> tokens = Util::SplitCommandLine(commandLine);
        if (!Names(command, tokens)) {
            if (normal) normal(commandLine);
            return;
        }
        // Set before Run, so that what Run logs carries the switch's role already.
        Globals::Role() = command.Role;
        const int32_t code = command.Run(ArgumentsOf(tokens));
        Globals::StartupExitCode() = code;
        Globals::LogMessage(command.Name + (code == 0 ? " done" : " failed") + ", terminating");
    };
    hooks.OwnSwitches += command.Usage;
}

void Note(const std::string& name, const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), text.c_str());
    std::fflush(stderr);
}

int32_t Refuse(const std::string& name, const std::string& text) {
    Note(name, text);
    return 1;
}

void Say(const std::string& line) {
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
}
}  // namespace ConsoleSwitches
