/*
 * Turns errno values and refused paths into the numbered errors of a copy run, all raised through
 * RaiseError. ApiErrorText words the failed system calls, while the refusals build their own text
 * around the path. Callers must take errno right after the failed call, before another call
 * changes it.
 */
#include "CopyErrors.h"

#include "ErrorRecord.h"
#include "File.h"
#include "GlobalsErrors.h"

namespace CopyErrors {

std::string ApiErrorText(int err) {
    // The number and the text both come from the translated Windows code, not from errno itself.
    const int32_t code = Win32::ErrnoToWindows(err);
    return "API Error " + std::to_string(code) + ": " + Win32::GetErrorString(code);
}

void RaiseApi(const std::string& source, int err) { RaiseError(ErrNum::APIError, source, ApiErrorText(err)); }

void RaiseFile(const std::string& member, int err) {
    RaiseError(File::ApiErrorNumber, "File." + member, ApiErrorText(err));
}

void RaiseAlreadyExists(const std::string& source, const std::string& path) {
    RaiseError(ErrNum::RepositoryFileExists, source, "\"" + path + "\" already exists");
}

void RaiseDoesNotExist(const std::string& source, const std::string& path) {
    RaiseError(ErrNum::RepositoryFileMissing, source, "\"" + path + "\" does not exist");
}

void RaiseNotAFileOrFolder(const std::string& source, const std::string& path) {
    RaiseError(ErrNum::RepositoryFileMissing, source, "\"" + path + "\" is not a file or folder");
}

// Takes no source, like the two below: they report under "File.OpenFile" whichever method raised
// them.
void RaiseNotARegularFile(const std::string& path) {
    RaiseError(File::ApiErrorNumber, "File.OpenFile", "Not a regular file: " + path);
}

void RaiseChangedSinceListed(const std::string& path) {
    RaiseError(File::ApiErrorNumber, "File.OpenFile", "\"" + path + "\" changed after it was listed");
}

void RaiseLinkOnTheWay(const std::string& path, const std::string& link) {
    RaiseError(File::ApiErrorNumber, "File.OpenFile",
               "\"" + link + "\" is a symbolic link: \"" + path + "\" is not opened through it");
}

}  // namespace CopyErrors
