#pragma once
// What the start-up checks before it touches anything: that the command line
// is one the program understands, and that the environment variables which
// place the machine (TESSALY_ROOT, the ports) say something usable. A
// mistyped switch must not fall through to the interactive role, which would
// open a window or even make a repository.

#include <string>
#include <vector>

namespace Globals {
// The command line without a trailing "-debug" (any case), and whether it had one.
std::string WithoutDebugMarker(const std::string& commandLine, bool& debug);
// True when the arguments are a switch of the program with the arguments it
// takes, or hold no argument that starts with "-" or "/" (the interactive role).
bool ArgumentsAreKnown(const std::vector<std::string>& arguments);
// The switches of the running program, one per line, for standard error.
std::string SwitchList();
// What is wrong with TESSALY_ROOT, TESSALY_SERVER_PORT or TESSALY_LOCAL_PORT,
// "" when nothing is (unset and empty values take their defaults). Run as
// root, the machine root must be a folder root's own (FolderTrust).
std::string EnvironmentProblem();
}  // namespace Globals
