/*
 * Reads packed file versions and turns them into an order or a text. A local read passes through
 * VS_FIXEDFILEINFO, split into halves and joined again, while a remote read takes the number
 * directly. Each reader hands its failures to Globals::HandleError and falls back to 0, the same
 * value as for no version.
 */
#include "FileVersionModule.h"

#include "FileVersion.h"
#include "GlobalsErrors.h"

namespace FileVersionModule {
VS_FIXEDFILEINFO GetFileVersionData(const std::string& path) {
    VS_FIXEDFILEINFO info;
    try {
        const uint64_t version = FileVersion::ReadLocalFile(path);
        info.dwFileVersionMS = static_cast<uint32_t>(version >> 32);
        info.dwFileVersionLS = static_cast<uint32_t>(version & 0xFFFFFFFFu);
    } catch (...) {
        Globals::HandleError("FileVersionModule.GetFileVersionData");
    }
    return info;
}

uint64_t GetFileVersionNumber(const std::string& path) {
    try {
        const VS_FIXEDFILEINFO info = GetFileVersionData(path);
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
        return (static_cast<uint64_t>(info.dwFileVersionMS) << 32) | info.dwFileVersionLS;
    } catch (...) {
        Globals::HandleError("FileVersionModule.GetFileVersionNumber");
        return 0;
    }
}

uint64_t GetRemoteFileVersionNumber(RemoteShell& shell, const std::string& path) {
    try {
        return FileVersion::ReadRemoteFile(shell, path);
    } catch (...) {
        Globals::HandleError("FileVersionModule.GetRemoteFileVersionNumber");
        return 0;
    }
}

std::string FileVersionNumberToString(uint64_t version) {
    try {
        std::string text;
        for (int shift = 48; shift >= 0; shift -= 16) {
            if (!text.empty()) text += '.';
            text += std::to_string((version >> shift) & 0xFFFFu);
        }
        return text;
    } catch (...) {
        Globals::HandleError("FileVersionModule.FileVersionNumberToString");
        return {};
    }
}

int32_t CompareFileVersionNumber(uint64_t a, uint64_t b) {
    // Parts are unsigned and ordered from major down, which is the order of
    // the unsigned 64-bit numbers themselves.
    if (a < b) return -1;
    return a > b ? 1 : 0;
}
}  // namespace FileVersionModule
