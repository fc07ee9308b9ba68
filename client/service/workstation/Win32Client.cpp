/*
 * Answers folder and file time questions by trying sources in order of preference. An empty string
 * from one source means the next is tried.
 */
#include "Win32Client.h"

#include "MachineRoot.h"
#include "ShellFolders.h"
#include "Win32System.h"

namespace Win32 {
namespace {
// The folder above a folder path that ends in "/"; "" for "" and "/".
std::string ParentFolder(const std::string& folder) {
    if (folder.size() < 2) return {};
    // The search starts before the trailing "/", so "/a/b/" finds the slash at index 2 and gives
    // "/a/".
    const size_t slash = folder.rfind('/', folder.size() - 2);
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}
}  // namespace

std::string WindowsDirectory() { return MachineRoot::Path(); }

Variant FileTimeToDate(const timespec& fileTime) {
    constexpr double kUnixEpochDay = 25569.0;  // 1970-01-01 as a day number
    // Days count from the epoch's day number, with the time as a fraction: 43200 seconds give
    // 25569.5, noon on 1 January 1970.
    return Variant::FromDate(kUnixEpochDay + static_cast<double>(fileTime.tv_sec) / 86400.0);
}

std::string AllUsersPath() {
    std::string path = ParentFolder(ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_COMMON_APPDATA));
    // Also reached when the first folder is known but has no folder above it.
    if (path.empty()) path = ParentFolder(ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_COMMON_DESKTOPDIRECTORY));
    if (path.empty()) path = WindowsDirectory() + "Profiles/All Users/";
    return path;
}

std::string UserLocalSettingsAppDataPath() {
    std::string path = ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_LOCAL_APPDATA);
    if (path.empty()) path = ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_APPDATA);
    if (path.empty()) path = CommonAppDataPath();
    return path;
}
}  // namespace Win32
