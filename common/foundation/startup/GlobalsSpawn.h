#pragma once
// Starting another program and logging the outcome ("Spawned ..." or
// "Error spawning ..." with the error code and text). The program is started
// from an argument vector, never through a shell: a command line given as one
// text is split into its parameters first (Util::SplitCommandLine). A
// password given with the /pwd switch never reaches the log in clear.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Globals {
struct SpawnedProcess {
    int32_t ProcessId = 0;
    int32_t ThreadId = 0;
    // With keepHandles: a pidfd of the process (the caller closes it and reaps
    // the child with waitpid); -1 otherwise. There is no separate thread handle.
    int ProcessHandle = -1;
};

bool SpawnProcess(const std::string& commandLine, SpawnedProcess* started = nullptr, bool keepHandles = false);
// secretArgs: the positions in argv of the values that must not be logged,
// for a caller that built the vector and knows them; without them the
// argument after each "/pwd" is masked, as MaskCommandLineSecrets does.
bool SpawnProcessArgs(const std::vector<std::string>& argv, SpawnedProcess* started = nullptr,
                      bool keepHandles = false, const std::vector<size_t>& secretArgs = {});

// Starts a step that must outlive this service's stop (the self-update's),
// logged as SpawnProcess logs. Where systemd runs the service, the step runs
// as a unit of its own ("<service>-update-<pid>"): a stop of the service's
// unit ends every process in it. Elsewhere it is spawned as SpawnProcess does.
bool SpawnBeyondService(const std::string& commandLine);

// The command line as it may be logged: the parameter after each "/pwd" (any
// letter case) replaced by asterisks, judged on the parameters as given, so a
// value that reads "/pwd" cannot unmask the password after it; unchanged when
// there is none.
std::string MaskCommandLineSecrets(const std::string& commandLine);
}  // namespace Globals
