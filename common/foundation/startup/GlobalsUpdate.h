#pragma once
// The self-update: a program replaces its own executable in steps carried by
// processes of the program itself, coordinated through two machine-wide
// registry values under "SOFTWARE\Access Tessaly\<ProgramTag>":
//   "Updating" (REG_DWORD 1) while a service update is in progress, and
//   "TempBinaryPath" (REG_SZ) naming the temporary executable that the
//   restarted service deletes.
//
// File names on this system (executables carry no extension):
//   - the temporary executable: any name without an extension in the folder
//     of the installed executable, for example "QAVClient-new" beside
//     "QAVClient"; the restarted service deletes it only there;
//   - its log, which the restarted service imports: the temporary path +
//     ".log" (the name every program gives its log), for example
//     "QAVClient-new.log"; a temporary name with an extension has no log to import;
//   - the copy being written by the update step: the installed path +
//     ".copying", renamed over the installed path once its size and MD5
//     digest match the temporary executable.

#include <string>

namespace Globals {
// The installed executable while this process runs an update step; "" otherwise.
std::string& UpdateTargetPath();
// In a restarted service: the temporary executable to delete; "" otherwise.
std::string& TempBinaryPath();

bool IsUpdating();
void SetUpdating(bool flag);
std::string GetTempBinaryPath();
void SetTempBinaryPath(const std::string& path);

// One update step for the command line "-update-mode ..." (first token
// "-update-mode" or "-update-mode-debug", then the installed path, then the rest).
void RunUpdateMode(const std::string& commandLine);
// The clean-up of "-service_mode-after-update[-debug] <temporary path>" before the
// service role starts.
void RunAfterUpdate(const std::string& commandLine);
// Brings the service up again after an update step.
void StartUpdatedService(const std::string& installedPath);
// Deletes the temporary executable named by TempBinaryPath() and imports its log.
void UpgradeCleanup();

// The installed executable replaced by source without ever leaving the path
// empty or holding a partial file: written beside it, checked, renamed over
// it. 0, or the Windows error code of the step that failed (the installed
// file is then untouched).
int32_t ReplaceExecutable(const std::string& source, const std::string& installedPath);
}  // namespace Globals
