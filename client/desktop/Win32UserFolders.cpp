/*
 * Maps the user's two shortcut folders onto ShellFolders lookups; nothing is cached here.
 */
#include "Win32UserFolders.h"

#include "ShellFolders.h"

namespace Win32 {
std::string UserDesktopPath() { return ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_DESKTOPDIRECTORY); }

std::string UserStartMenuProgramsPath() { return ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_PROGRAMS); }
}  // namespace Win32
