#pragma once
// The workstation's folders and file times as the client asks for them. Every
// folder ends in "/".

#include <ctime>
#include <string>

#include "Variant.h"

namespace Win32 {
// The folder of the operating system: the machine root.
std::string WindowsDirectory();
// A file time (UTC) as a date, still UTC; fractions of a second are dropped.
Variant FileTimeToDate(const timespec& fileTime);
// The folder above the common application data folder (the profile of all
// users), else the folder above the common desktop, else the Windows folder
// + "Profiles/All Users/".
std::string AllUsersPath();
// The current user's local application data folder, else the user's
// application data folder, else the common application data folder.
std::string UserLocalSettingsAppDataPath();
}  // namespace Win32
