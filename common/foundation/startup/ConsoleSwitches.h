#pragma once
// The switches a program answers on its standard streams and then ends, never
// with a window (a backup, a check, a setting): each is added to the program
// hooks once, after the program's own hooks are installed, and the start-up's
// door then treats it as one of the program's switches. A command line that
// starts with the switch but gives it arguments it does not take is refused
// at the door (the switch list, exit code 2), before anything is read or made.
//
// What a switch says goes to standard output; refusals and failures go to
// standard error, each line after the switch's name ("-check: ..."). Its
// exit code is 0 when it did what was asked, 1 when it refused or failed.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ConsoleSwitch {
    std::string Name;  // "-check"
    std::string Role;  // the role its log lines carry ("Check")
    // Whether the switch takes these arguments (the tokens after its name).
    std::function<bool(const std::vector<std::string>& arguments)> Takes;
    // Carries it out; the exit code.
    std::function<int32_t(const std::vector<std::string>& arguments)> Run;
    // Its lines of the switch list, each ending with a line break.
    std::string Usage;
};

namespace ConsoleSwitches {
// Adds the switch to the program hooks (TakesArguments, RunsOnConsole,
// Main_Normal and the switch list).
void Add(const ConsoleSwitch& command);

// Writes "<switch>: <text>" on standard error (a note: what the switch waits
// for, what it could not do on the way).
void Note(const std::string& name, const std::string& text);
// The same; returns 1, the exit code of a refusal.
int32_t Refuse(const std::string& name, const std::string& text);
// Writes the line on standard output.
void Say(const std::string& line);
}  // namespace ConsoleSwitches
