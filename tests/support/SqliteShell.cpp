#include "SqliteShell.h"

#include <cstdlib>

#include "NssWrapper.h"

namespace {
// The variables that load the sanitizer's runtime into the shell ("" in a
// normal build). The shell's own leaks are not ours to check, and when it
// unloads the module at its end what the module's libraries set up at load
// time is left unreachable.
std::string SanitizerRuntimeVariables() {
    const std::string runtime = TESSALY_SANITIZER_RUNTIME;
    if (runtime.empty()) return "";
    const char* options = std::getenv("ASAN_OPTIONS");
    return "LD_PRELOAD=" + ShellQuote(runtime) + " ASAN_OPTIONS=" +
           ShellQuote(std::string(options ? options : "") + ":detect_leaks=0") + " ";
}
}  // namespace

std::string SqliteShellCommand() { return SanitizerRuntimeVariables() + "sqlite3"; }

std::string SqliteShellFunction() {
    const std::string variables = SanitizerRuntimeVariables();
    if (variables.empty()) return "";
    return "sqlite3() { " + variables + "command sqlite3 \"$@\"; }\n";
}
