#pragma once
// The system room: facts about the running system (Win32System), the names of
// the program, the machine and the user (UtilIdentity) and the system's ports
// (UtilPorts).
//
// Facts about the running system that the rest of the code asks for, in their
// Linux meaning: the system family (always the "NT" family here: one user per
// process, real services), a one-line description of the system for the log,
// the machine's program and shared-data folders under the machine root, and
// small conversions of packed values. The display metrics live with the
// widgets (Win32Display.h), because they need the GUI.

#include <cstdint>
#include <string>

namespace Win32 {
bool IsWinNT();
// "Linux " + major.minor + " (Build " + kernel release + ") " + the
// distribution's PRETTY_NAME, trimmed; for example
// "Linux 6.1 (Build 6.1.0-18-amd64) Debian GNU/Linux 12 (bookworm)".
std::string OSVersionString();
// The folder of the system's own programs, with a trailing "/".
std::string SystemDirectory();
// The special folders of installed programs and of all users' application
// data (ShellFolders): both the workstation's machine data folder,
// <root>/var/lib/access-tessaly/ (Places.h; TESSALY_ROOT, default "/").
std::string ProgramFilesPath();
std::string CommonAppDataPath();
std::string StripTerminator(const std::string& text);
int16_t LoWord(int32_t value);
int16_t HiWord(int32_t value);
}  // namespace Win32
