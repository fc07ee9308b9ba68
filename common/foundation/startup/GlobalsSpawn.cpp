/*
 * Turns a command line or argument vector into a running process and logs the outcome, with
 * passwords masked. Each request travels as two values: the real arguments, which are started, and
 * a masked text, which goes only to the log. Both ordinary entry points end in one shared helper;
 * the start that must outlive the service uses a systemd unit when it can and otherwise falls back
 * to the ordinary path. Exceptions from the starting functions are reported and come back as
 * false.
 */
#include "GlobalsSpawn.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "ProgramHooks.h"
#include "ShellProcess.h"
#include "SystemdUnits.h"
#include "UtilCommandLine.h"

namespace Globals {
namespace {
constexpr const char* kMask = "********";

bool IsPasswordSwitch(const std::string& param) {
    // The whole parameter must match, in any letter case. The lambda takes unsigned char because
    // tolower is undefined for negative char values.
    std::string lower = param;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower == "/pwd";
}

// Masks the argument after every "/pwd" of the vector as it was given. The
// switches are judged on the original values, never skipping one: a value
// that reads "/pwd" itself (a user name) masks one argument more, but cannot
// shift the mask off the password that follows it. True when one was masked.
bool MaskArgs(std::vector<std::string>& args) {
    std::vector<bool> secret(args.size(), false);
    // For a, /pwd, /pwd, s the marks fall on positions 2 and 3, so s is masked. A trailing /pwd
    // has nothing after it to mark, and i + 1 keeps an empty vector from wrapping below zero.
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (IsPasswordSwitch(args[i])) secret[i + 1] = true;
    }
    bool masked = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (!secret[i]) continue;
        args[i] = kMask;
        masked = true;
    }
    return masked;
}

bool Spawn(const std::vector<std::string>& argv, const std::string& logLine, SpawnedProcess* started,
           bool keepHandles) {
    // Reset before the attempt, so a failed start leaves the defaults, with ProcessHandle at -1,
    // and no values of an earlier process.
    if (started) *started = SpawnedProcess{};
    const ShellProcess::SpawnResult result = ShellProcess::Spawn(argv, keepHandles);
    if (result.Error != 0) {
        LogMessage("Error spawning " + logLine);
        LogMessage("    Error " + std::to_string(result.Error) + ": " + Win32::GetErrorString(result.Error));
        return false;
    }
    LogMessage("Spawned " + logLine);
    // The handle passes to the caller here; with no one to take it, it is closed below so the
    // descriptor does not leak.
    if (started) {
        started->ProcessId = result.ProcessId;
        started->ThreadId = result.ThreadId;
        started->ProcessHandle = result.ProcessHandle;
    } else if (result.ProcessHandle >= 0) {
        ::close(result.ProcessHandle);
    }
    return true;
}
}  // namespace

std::string MaskCommandLineSecrets(const std::string& commandLine) {
    std::vector<std::string> args = Util::SplitCommandLine(commandLine);
    // Rejoined only when something was masked; otherwise the text keeps its original quoting.
    return MaskArgs(args) ? Util::JoinCommandLine(args) : commandLine;
}

bool SpawnProcess(const std::string& commandLine, SpawnedProcess* started, bool keepHandles) {
    try {
        return Spawn(Util::SplitCommandLine(commandLine), MaskCommandLineSecrets(commandLine), started, keepHandles);
    } catch (...) {
        HandleError("Globals.SpawnProcess");
        return false;
    }
}

bool SpawnProcessArgs(const std::vector<std::string>& argv, SpawnedProcess* started, bool keepHandles,
                      const std::vector<size_t>& secretArgs) {
    try {
        std::vector<std::string> shown = argv;
        // Given positions replace the search for /pwd entirely; one beyond the end is ignored.
        if (secretArgs.empty()) {
            MaskArgs(shown);
        } else {
            for (size_t index : secretArgs) {
                if (index < shown.size()) shown[index] = kMask;
            }
        }
        return Spawn(argv, Util::JoinCommandLine(shown), started, keepHandles);
    } catch (...) {
        HandleError("Globals.SpawnProcess");
        return false;
    }
}

bool SpawnBeyondService(const std::string& commandLine) {
    try {
        if (!ServiceMode() || !Svc::SystemdRoad()) return SpawnProcess(commandLine);
        // The number is this service's own pid, not the step's: pid 4711 gives a name ending in
        // -update-4711.
        const std::string unit = Hooks().ServiceName + "-update-" + std::to_string(::getpid());
        const std::string logLine = MaskCommandLineSecrets(commandLine) + " as the unit " + unit;
        const int32_t result = Svc::RunAsUnit(unit, Util::SplitCommandLine(commandLine));
        if (result != 0) {
            LogMessage("Error spawning " + logLine);
            LogMessage("    Error " + std::to_string(result) + ": " + Win32::GetErrorString(result));
            return false;
        }
        LogMessage("Spawned " + logLine);
        return true;
    } catch (...) {
        HandleError("Globals.SpawnBeyondService");
        return false;
    }
}
}  // namespace Globals
