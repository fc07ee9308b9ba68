#pragma once
// The special folders the system asks for by their shell numbers (CSIDL),
// and where each one lies here. This table is the one place that decides
// them:
//
//   CSIDL                            folder
//   0x00 DESKTOP, 0x10 DESKTOPDIRECTORY  the user's desktop: XDG_DESKTOP_DIR of
//                                    $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Desktop
//   0x02 PROGRAMS                    the user's start menu programs: the menu's
//                                    entries, $XDG_DATA_HOME/applications
//   0x1A APPDATA                     the user's application data: $XDG_CONFIG_HOME
//   0x1C LOCAL_APPDATA               the user's local application data: $XDG_DATA_HOME
//   0x23 COMMON_APPDATA              application data of all users and
//   0x26 PROGRAM_FILES               installed programs: both the workstation's
//                                    machine data, <root>/var/lib/access-tessaly
//                                    (Places.h): what the system keeps there is
//                                    the workstation's state (its database, the
//                                    versions it keeps, copies all users share),
//                                    never a program
//
// <root> is the machine root (MachineRoot.h). XDG_CONFIG_HOME and
// XDG_DATA_HOME default to $HOME/.config and $HOME/.local/share; a relative
// value is ignored, as the XDG rules ask. The user's home is $HOME, else the
// account's home folder. Every other number (the desktop of all users among
// them: this system has none) has no folder.

#include <cstdint>
#include <string>

namespace KnownFolders {
inline constexpr int32_t CSIDL_DESKTOP = 0x00;
inline constexpr int32_t CSIDL_PROGRAMS = 0x02;
inline constexpr int32_t CSIDL_DESKTOPDIRECTORY = 0x10;
inline constexpr int32_t CSIDL_COMMON_DESKTOPDIRECTORY = 0x19;
inline constexpr int32_t CSIDL_APPDATA = 0x1A;
inline constexpr int32_t CSIDL_LOCAL_APPDATA = 0x1C;
inline constexpr int32_t CSIDL_COMMON_APPDATA = 0x23;
inline constexpr int32_t CSIDL_PROGRAM_FILES = 0x26;

// The folder's absolute path with a trailing "/"; "" for a number without a
// folder, or a user folder when the user's home cannot be told. The folder
// need not exist.
std::string FolderPath(int32_t csidl);
}  // namespace KnownFolders
