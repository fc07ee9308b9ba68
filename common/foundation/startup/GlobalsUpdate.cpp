/*
 * Coordinates a program's self-update through two registry values, swaps the installed executable
 * for a new one and removes the temporary one afterwards. ReplaceExecutable writes a copy beside
 * the installed file, compares it with its source and only then renames it into place. In the
 * restarted service RunAfterUpdate first clears the updating flag, then keeps the temporary path
 * in a process-wide string that UpgradeCleanup reads. UpgradeCleanup deletes that file only after
 * InUpdatePlace has accepted its path, and forgets the path once nothing is left to do.
 */
#include "GlobalsUpdate.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsState.h"
#include "PathParts.h"
#include "RegistryKeys.h"
#include "ReplacementFile.h"
#include "UtilCommandLine.h"
#include "UtilDigest.h"
#include "UtilMessage.h"
#include "Registry.h"
#include "UtilPaths.h"
#include "cRegistry.h"

namespace Globals {
namespace {
// Returns an accessor that is only positioned on the value; each caller adds its own default
// before reading, or a value type before writing.
cRegistry ProgramKey(const char* valueName) {
    cRegistry reg;
    reg.ClassKey(cRegistry::HKEY_LOCAL_MACHINE);
    reg.SectionKey(std::string(RegistryKeys::AccessTessaly) + "\\" + ProgramTag());
    reg.ValueKey(valueName);
    return reg;
}

void DeleteValueIfPresent(const char* valueName) {
    cRegistry reg = ProgramKey(valueName);
    // The empty default makes an absent value come back as empty, so DeleteValue runs only for a
    // value that exists.
    reg.Default(cRegistry::Variant{});
    if (!cRegistry::IsEmpty(reg.Value())) reg.DeleteValue();
}

// Only a regular file of the installed program's own folder, named like a
// temporary executable and not the running program, may be deleted: a changed
// registry value or command line cannot point the clean-up at another file.
bool InUpdatePlace(const std::string& path) {
    // The folder test below compares text, so a path must be absolute and free of "/../" and
    // "/./", which could lead elsewhere than the text suggests. A trailing ".." gets through here
    // and is refused by the name check.
    if (path.empty() || path.front() != '/' || path.find("/../") != std::string::npos ||
        path.find("/./") != std::string::npos)
        return false;
    // The folders must be equal, so a file in a subfolder of the program's folder is refused as
    // well.
    if (PathParts::FolderOf(path) != Util::AppPath()) return false;
    const std::string name = PathParts::NameOf(path);
    if (name.empty() || name == "." || name == ".." || path == Util::Self()) return false;
    struct stat info{};
    // lstat looks at a symbolic link itself, so a link is refused as not being a regular file. A
    // path with nothing there passes, which lets UpgradeCleanup report it as missing rather than
    // as misplaced.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    return true;
}

// Because lstat does not follow links, a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0;
}
}  // namespace

std::string& UpdateTargetPath() {
    static std::string path;
    return path;
}

std::string& TempBinaryPath() {
    static std::string path;
    return path;
}

// Accepts the flag as a 32-bit or 16-bit number or as text: "1" gives true, "0" and "abc" give
// false. In the text case strtol leaves end at the start when it finds no digits. An absent value
// reads as the default 0, hence false.
bool IsUpdating() {
    cRegistry reg = ProgramKey(RegistryKeys::Updating);
    reg.Default(int32_t{0});
    const cRegistry::Variant value = reg.Value();
    if (const auto* number = std::get_if<int32_t>(&value)) return *number != 0;
    if (const auto* small = std::get_if<int16_t>(&value)) return *small != 0;
    const std::string text = cRegistry::ToText(value);
    char* end = nullptr;
    const long number = std::strtol(text.c_str(), &end, 10);
    return end != text.c_str() && number != 0;
}

void SetUpdating(bool flag) {
    if (flag) {
        cRegistry reg = ProgramKey(RegistryKeys::Updating);
        reg.ValueType(Reg::REG_DWORD);
        reg.Value(int32_t{1});
    } else {
        // Clearing removes the value instead of writing 0; IsUpdating reads an absent value as
        // false.
        DeleteValueIfPresent(RegistryKeys::Updating);
    }
}

std::string GetTempBinaryPath() {
    cRegistry reg = ProgramKey(RegistryKeys::TempBinaryPath);
    reg.Default(std::string());
    return cRegistry::ToText(reg.Value());
}

void SetTempBinaryPath(const std::string& path) {
    if (path.empty()) {
        DeleteValueIfPresent(RegistryKeys::TempBinaryPath);
        return;
    }
    cRegistry reg = ProgramKey(RegistryKeys::TempBinaryPath);
    reg.ValueType(Reg::REG_SZ);
    reg.NoExpandStrings(true);
    reg.Value(path);
}

// The first error stays in result, and each later step runs only while it is 0. The rename at the
// end is therefore reached only by a copy that was fully written, flushed and compared.
int32_t ReplaceExecutable(const std::string& source, const std::string& installedPath) {
    const std::string copyPath = installedPath + ".copying";
    int32_t result = 0;
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Win32::LastError();
    ReplacementFile copy;
    // While it is being filled the copy has mode 0700, so that other accounts cannot run a partial
    // program; the wider rights follow when the writing is done.
    if (!copy.Create(AT_FDCWD, installedPath.c_str(), copyPath.c_str(), 0700, ReplacementFile::Leftover::Remove)) {
        // The error code is fetched before ::close, a further system call that could replace it.
        result = Win32::LastError();
        ::close(in);
        return result;
    }
    const int out = copy.Fd();
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result = Win32::LastError();
            break;
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            // A write may take less than it was given: if 40000 of 65536 bytes are accepted, the
            // next round writes the remaining 25536 from offset 40000.
            const ssize_t written = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                result = written < 0 ? Win32::LastError() : 39;  // the disk is full
                break;
            }
            done += written;
        }
        // The break above leaves only the write loop; this one ends the reading too.
        if (result != 0) break;
    }
    // Read and execute for everyone, full access for the owner, given through
    // the copy's descriptor; the update step then sets the installed file's
    // owner and access list.
    if (result == 0 && ::fchmod(out, 0755) != 0) result = Win32::LastError();
    // Closing has to follow fchmod, which needs the descriptor, and to precede the comparison,
    // which opens the copy by its path.
    if (result == 0 && !copy.Close(ReplacementFile::Flush::ToDisk)) result = Win32::LastError();
    ::close(in);

    if (result == 0) {
        // The copy must be the source, byte for byte.
        struct stat copied{};
        struct stat original{};
        if (::stat(copyPath.c_str(), &copied) != 0 || ::stat(source.c_str(), &original) != 0) {
            result = Win32::LastError();
        } else if (copied.st_size != original.st_size) {
            result = 23;  // data error (cyclic redundancy check)
        } else {
            try {
                // Digests are computed only when the sizes agree. An exception here counts as a
                // mismatch, so a copy that could not be compared is not put in place.
                if (Util::MD5SumOfFile(copyPath) != Util::MD5SumOfFile(source)) result = 23;
            } catch (...) {
                result = 23;
            }
        }
    }
    if (result == 0 && !copy.Publish()) result = Win32::LastError();
    return result;
}

void RunAfterUpdate(const std::string& commandLine) {
    std::string rest = commandLine;
    const std::string first = Util::GetFirstParam(rest);
    DebugMode() = first == "-service_mode-after-update-debug";
    LogMessage("Now running on new binary");
    // The flag goes before the clean-up, so interactive processes waiting in RestartInteractive
    // need not wait for the deletion and the log import.
    SetUpdating(false);
    rest = Util::RemoveFirstParam(rest);
    // With the mode switch removed, the next parameter is the temporary path that
    // StartUpdatedService put on the command line.
    TempBinaryPath() = Util::GetFirstParam(rest);
    UpgradeCleanup();
}

void UpgradeCleanup() {
    try {
        const std::string path = TempBinaryPath();
        if (path.empty()) return;
        if (!InUpdatePlace(path)) {
            LogMessage("Not deleting temporary upgrade outside the program folder: " + path);
            // The registry value is removed only if it still names this file; a different path
            // recorded in the meantime stays.
            if (GetTempBinaryPath() == path) SetTempBinaryPath("");
            TempBinaryPath().clear();
            return;
        }
        if (!Exists(path)) {
            LogMessage("Temporary upgrade does not exist: " + path);
            if (GetTempBinaryPath() == path) SetTempBinaryPath("");
            TempBinaryPath().clear();
            return;
        }
        ::unlink(path.c_str());
        // Still there: the next service start tries again.
        if (Exists(path)) return;
        // Reached only when the file is gone. On the return above, both TempBinaryPath() and the
        // registry value keep the path.
        LogMessage("Temporary upgrade file deleted: " + path);
        if (GetTempBinaryPath() == path) SetTempBinaryPath("");

        // The temporary program logged beside itself under its own name + ".log".
        if (PathParts::NameOf(path).find('.') == std::string::npos) {
            const std::string logPath = path + ".log";
            if (Exists(logPath)) {
                std::string text = Util::ReadFromFile(logPath, true, true);
                // Strips whole CR LF pairs from the end, so "a\r\n\r\n" becomes "a". The size test
                // keeps size() - 2 from wrapping round on a shorter text.
                while (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
                    text.erase(text.size() - 2);
                LogMultilineMessage("Importing log entries from " + logPath + "\r\n" + text);
                LogMessage("Import from " + logPath + " complete");
                ::unlink(logPath.c_str());
            }
        }
        // With the path cleared, a second call returns at the empty check.
        TempBinaryPath().clear();
    } catch (...) {
        HandleError("Globals.UpgradeCleanup");
    }
}
}  // namespace Globals
