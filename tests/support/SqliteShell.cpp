#include "SqliteShell.h"

#include <cstdlib>

#include "NssWrapper.h"

std::string SqliteShellCommand() {
    const std::string runtime = TESSALY_SANITIZER_RUNTIME;
    if (runtime.empty()) return "sqlite3";
    // The shell's own leaks are not ours to check, and when it unloads the
    // module at its end what the module's libraries set up at load time is
    // left unreachable.
    const char* options = std::getenv("ASAN_OPTIONS");
    return "LD_PRELOAD=" + ShellQuote(runtime) + " ASAN_OPTIONS=" +
           ShellQuote(std::string(options ? options : "") + ":detect_leaks=0") + " sqlite3";
}
