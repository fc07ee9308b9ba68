#pragma once
// File versions as one 64-bit number (major in bits 63-48, minor 47-32,
// build 31-16, revision 15-0; 0 for none), read from the version note of a
// program or library (FileVersion), compared and shown as text. The
// deployment copies a program to a workstation only when the copy there is older.

#include <cstdint>
#include <string>

#include "RemoteShell.h"

namespace FileVersionModule {
// The version fields of a file; only the file version is filled (the product
// version is not used), all 0 when the file has no version note.
struct VS_FIXEDFILEINFO {
    uint32_t dwSignature = 0;
    uint32_t dwStrucVersion = 0;
    uint32_t dwFileVersionMS = 0;
    uint32_t dwFileVersionLS = 0;
    uint32_t dwProductVersionMS = 0;
    uint32_t dwProductVersionLS = 0;
    uint32_t dwFileFlagsMask = 0;
    uint32_t dwFileFlags = 0;
    uint32_t dwFileOS = 0;
    uint32_t dwFileType = 0;
    uint32_t dwFileSubtype = 0;
    uint32_t dwFileDateMS = 0;
    uint32_t dwFileDateLS = 0;
};

VS_FIXEDFILEINFO GetFileVersionData(const std::string& path);
uint64_t GetFileVersionNumber(const std::string& path);
// The same for a file on a workstation, read over the connection (headers and note only).
uint64_t GetRemoteFileVersionNumber(RemoteShell& shell, const std::string& path);
// "major.minor.build.revision", each part unsigned decimal; 0 gives "0.0.0.0".
std::string FileVersionNumberToString(uint64_t version);
// -1 when a is older than b, 0 when equal, 1 when a is newer.
int32_t CompareFileVersionNumber(uint64_t a, uint64_t b);
}  // namespace FileVersionModule
