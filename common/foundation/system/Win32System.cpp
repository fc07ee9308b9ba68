/*
 * Gathers system facts from uname and the os-release files, and unpacks 16-bit halves of 32-bit
 * values. ReadVersion raises when uname fails; IsWinNT and OSVersionString catch that, report it
 * through HandleError and return false or an empty text. Nothing is kept between calls, so each
 * description reads the kernel's answer and the distribution file afresh. The two shared folders
 * come straight from ShellFolders.
 */
#include "Win32System.h"

#include <sys/utsname.h>

#include <cstdio>
#include <fstream>

#include "GlobalsErrors.h"
#include "ShellFolders.h"
#include "UtilText.h"

namespace Win32 {
namespace {
struct SystemVersion {
    std::string Release;  // kernel release, "6.1.0-18-amd64"
    // Both numbers stay 0 when the release text does not begin with digits, because sscanf then
    // stores nothing.
    int Major = 0;
    int Minor = 0;
};

SystemVersion ReadVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) RaiseError(ErrNum::APIError, "IsWinNT", "uname failed");
    SystemVersion version;
    version.Release = names.release;
    // "6.1.0-18-amd64": the leading numbers are the major and minor version.
    std::sscanf(names.release, "%d.%d", &version.Major, &version.Minor);
    return version;
}

std::string Unquote(std::string value) {
    // The length test keeps a lone quote character from counting as both its opening and closing
    // quote.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return value;
}

// The distribution's name from os-release (/etc first, then /usr/lib).
std::string DistributionName() {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        std::string name;
        while (std::getline(in, line)) {
            // PRETTY_NAME ends the search at once, while NAME is only remembered, since
            // PRETTY_NAME may still follow it.
            if (line.rfind("PRETTY_NAME=", 0) == 0) return Unquote(line.substr(12));
            if (line.rfind("NAME=", 0) == 0) name = Unquote(line.substr(5));
        }
        // The first file that opens decides, even when it yields no name; the second is tried only
        // if the first cannot be opened.
        return name;
    }
    return {};
}
}  // namespace

bool IsWinNT() {
    try {
        ReadVersion();
        return true;
    } catch (...) {
        Globals::HandleError("Win32.IsWinNT");
        return false;
    }
}

std::string OSVersionString() {
    try {
        const SystemVersion version = ReadVersion();
        // With no distribution name the text would end in a blank, which Trim removes.
        return Util::Trim("Linux " + std::to_string(version.Major) + "." + std::to_string(version.Minor) + " (Build " +
                    version.Release + ") " + StripTerminator(DistributionName()));
    } catch (...) {
        Globals::HandleError("Win32.OSVersionString");
        return {};
    }
}

std::string SystemDirectory() { return "/usr/bin/"; }

// Both folders are special folders that this system always has, so the
// fall-backs for a shell that cannot name them are never needed.
std::string ProgramFilesPath() { return ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_PROGRAM_FILES); }

std::string CommonAppDataPath() { return ShellFolders::GetSpecialFolder(KnownFolders::CSIDL_COMMON_APPDATA); }

std::string StripTerminator(const std::string& text) {
    const size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

int16_t LoWord(int32_t value) { return static_cast<int16_t>(static_cast<uint32_t>(value) & 0xFFFFu); }

// The shift is done unsigned so that no sign bits move in: 0xFFFE0001 gives -2 here and 1 from
// LoWord.
int16_t HiWord(int32_t value) { return static_cast<int16_t>((static_cast<uint32_t>(value) >> 16) & 0xFFFFu); }
}  // namespace Win32
