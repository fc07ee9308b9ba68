/*
 * Looks up built-in account names, passes owner and access-list changes to one shared COM object,
 * and walks a folder tree giving the files and folders it reaches to the administrators and the
 * system account. The walk sorts a path into a kind, opens it, confirms on the descriptor that the
 * kind still holds, grants through that descriptor and then descends. One failure count is passed
 * by reference through the whole recursion and decides the final result. The last part raises
 * Linux capabilities under Windows privilege names, which the owner change uses before calling the
 * object.
 */
#include "NTFSPermissions.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>

#include "Accounts.h"
#include "AdminAndSystemGrant.h"
#include "ComRuntime.h"
#include "FolderListing.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "TessalyTools.h"
#include "UtilPaths.h"

namespace NTFSPermissions {
namespace {

// Empty until Init fills it, so the wrappers below call Init before they use it. It is returned by
// reference because Init assigns through it.
ComPtr<INTFSPermissions>& ToolsObject() {
    static ComPtr<INTFSPermissions> object;
    return object;
}

std::string AfterLastBackslash(const std::string& name) {
    const auto slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Both the looked-up name and the fallback are cut after the last backslash, so callers get the
// same short form either way: "BUILTIN\Administrators" becomes "Administrators".
std::string WellKnown(uint8_t authority, uint8_t count, int32_t sub0, int32_t sub1, const char* fallback,
                      const char* fallbackLine) {
    std::string name = GetBuiltInName(authority, count, sub0, sub1);
    if (name.empty()) {
        Globals::LogMessage(fallbackLine);
        name = fallback;
    }
    return AfterLastBackslash(name);
}

// Raises on a failed HRESULT, so the wrappers return their result value only after a call that
// succeeded.
int32_t CheckCall(HRESULT hr, const char* source) {
    if (Failed(hr)) {
        RaiseError(ComRuntime::ErrorFromCall(hr, ToolsObject().Get(), IID_INTFSPermissions, source));
    }
    return 0;
}

// What the walk finds at a path. The path given to the walk is looked at
// through a link; below it links are left alone, so one lstat of each entry
// tells all. Every object is then opened without following a link (from its
// folder's descriptor) and changed through that descriptor, so an entry
// swapped for a link after it was looked at leads the grant nowhere else.
enum class EntryKind { Folder, File, Special, Missing };

bool IsSpecial(mode_t mode) { return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

EntryKind KindOfTop(const std::string& path) {
    if (Util::DirExists(path)) return EntryKind::Folder;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return EntryKind::File;
    // lstat judges the path itself here: a FIFO named directly is Special and merely skipped,
    // while a link to a FIFO matches none of the tests and ends as Missing, which counts as a
    // failure.
    if (::lstat(path.c_str(), &info) == 0 && IsSpecial(info.st_mode)) return EntryKind::Special;
    return EntryKind::Missing;
}

EntryKind KindOfEntry(const struct stat& info) {
    if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    return EntryKind::Special;
}

// Opens what was looked at as kind; -1 when it is gone or is something else now.
int OpenEntry(int folder, const char* name, EntryKind kind, int follow) {
    // O_NONBLOCK keeps the open from hanging if a FIFO without a writer has taken the entry's
    // place. follow is 0 for the top path, where a link may be followed, and O_NOFOLLOW below it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow | (kind == EntryKind::Folder ? O_DIRECTORY : 0);
    const int fd = ::openat(folder, name, flags);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || KindOfEntry(info) != kind) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Declared ahead because Walk and WalkFolder call each other. The descriptor stays the caller's,
// who closes it after the return; it is -1 for Special and Missing, which do not use it.
void Walk(int fd, const std::string& path, EntryKind kind, AdminAndSystemGrant& grant, int32_t& failures);

void WalkFolder(int fd, const std::string& path, AdminAndSystemGrant& grant, int32_t& failures) {
    grant.Grant(fd, path, failures);
    int error = 0;
    const std::vector<std::string> names = FolderListing::NamesIn(fd, &error);
    // A folder that cannot be listed counts as one failure however much lies below it, and none of
    // its entries are walked.
    if (error != 0) {
        ++failures;
        Globals::LogMessage("Couldn't enumerate \"" + path + "\" for SetAdminAndSystemACLs");
        return;
    }
    for (const std::string& name : names) {
        const std::string child = Util::AddBackslash(path) + name;
        // A link would lead the grant out of the tree: links are left alone.
        struct stat info {};
        if (::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(info.st_mode)) continue;
        const EntryKind kind = KindOfEntry(info);
        if (kind == EntryKind::Special) {
            Walk(-1, child, kind, grant, failures);
            continue;
        }
        const int opened = OpenEntry(fd, name.c_str(), kind, O_NOFOLLOW);
        if (opened < 0) continue;  // gone, or turned into a link, since it was listed
        Walk(opened, child, kind, grant, failures);
        ::close(opened);
    }
}

void Walk(int fd, const std::string& path, EntryKind kind, AdminAndSystemGrant& grant, int32_t& failures) {
    switch (kind) {
        case EntryKind::Folder:
            WalkFolder(fd, path, grant, failures);
            return;
        case EntryKind::File:
            grant.Grant(fd, path, failures);
            return;
        case EntryKind::Special:
            // A FIFO, socket or device node: nothing stored in it to protect.
            Globals::LogMessage("SetAdminAndSystemACLs: skipping \"" + path + "\", not a file or folder");
            return;
        case EntryKind::Missing:
            ++failures;
            Globals::LogMessage("No such path \"" + path + "\" while trying to SetAdminAndSystemACLs");
            return;
    }
}

void WalkFromTop(const std::string& path, AdminAndSystemGrant& grant, int32_t& failures) {
    EntryKind kind = KindOfTop(path);
    int fd = -1;
    if (kind == EntryKind::Folder || kind == EntryKind::File) {
        fd = OpenEntry(AT_FDCWD, path.c_str(), kind, 0);
        // Below the top a vanished entry is passed over, but here nothing at all would have been
        // granted, so it must count as a failure.
        if (fd < 0) kind = EntryKind::Missing;
    }
    Walk(fd, path, kind, grant, failures);
    if (fd >= 0) ::close(fd);
}

}  // namespace

std::string GetBuiltInName(uint8_t authority, uint8_t subAuthorityCount, int32_t sub0, int32_t sub1) {
    try {
        std::string domain;
        std::string name;
        const Accounts::Naming naming;  // the well-known names do not depend on the machine's
        if (!Accounts::LookupWellKnownSid(authority, subAuthorityCount, static_cast<uint32_t>(sub0),
                                          static_cast<uint32_t>(sub1), naming, domain, name)) {
            Globals::LogMessage("GetBuiltInName: LookupAccountSid failed");
            return {};
        }
        return domain.empty() ? name : domain + "\\" + name;
    } catch (...) {
        Globals::HandleError("NTFSPermissions.GetBuiltInName", false);
        return {};
    }
}

std::string LocalSystemUsername() {
    // S-1-5-18 has a single sub-authority, so the last number is a filler.
    return WellKnown(5, 1, 18, 0, "NT AUTHORITY\\SYSTEM", "Falling back on LocalSystemUsername");
}

std::string AdministratorsGroupName() {
    return WellKnown(5, 2, 32, 544, "BUILTIN\\Administrators", "Falling back on AdministratorsGroupName");
}

std::string EveryoneGroupName() { return WellKnown(1, 1, 0, 0, "Everyone", "Falling back on EveryoneGroupName"); }

void Init() {
    try {
        if (!ToolsObject()) {
            ToolsObject() = ComRuntime::CreateObject<INTFSPermissions>(CLSID_NTFSPermissions, "NTFSPermissions.Init");
        }
    } catch (...) {
        Globals::HandleError("NTFSPermissions.Init", true);
    }
}

int32_t TakeOwnership(const std::string& path, const std::string& newOwner) {
    // Tried without raising and with the result ignored: where the privilege cannot be had, the
    // object's own call decides whether the change succeeds.
    PrivilegesModule::EnablePrivilege("SeTakeOwnershipPrivilege", false);
    Init();
    int32_t result = 0;
    CheckCall(ToolsObject()->TakeOwnership(path, newOwner, &result), "NTFSPermissions.TakeOwnership");
    return result;
}

int32_t AddACEToDACL(const std::string& path, const std::string& principal, int32_t accessMask) {
    Init();
    int32_t result = 0;
    CheckCall(ToolsObject()->AddACEToDACL(path, principal, accessMask, &result), "NTFSPermissions.AddACEToDACL");
    return result;
}

int32_t DeleteDACL(const std::string& path, bool removeInheritance) {
    Init();
    int32_t result = 0;
    CheckCall(ToolsObject()->DeleteDACL(path, removeInheritance ? -1 : 0, &result), "NTFSPermissions.DeleteDACL");
    return result;
}

bool SetAdminAndSystemACLs(const std::string& path) {
    // Kept outside the try so that failures counted before an exception survive it. The exception
    // adds one more and ends the walk, leaving later entries unvisited.
    int32_t failures = 0;
    try {
        AdminAndSystemGrant grant;
        WalkFromTop(path, grant, failures);
    } catch (...) {
        ++failures;
        Globals::HandleError("NTFSPermissions.SetAdminAndSystemACLs", false);
    }
    if (failures > 0) {
        Globals::LogMessage("SetAdminAndSystemACLs: " + std::to_string(failures) + " failure(s) under \"" + path +
                            "\"");
    }
    return failures == 0;
}

}  // namespace NTFSPermissions

namespace PrivilegesModule {
namespace {
// The privileges the system asks for, and the capability that grants the
// same power here.
const std::map<std::string, int>& Capabilities() {
    static const std::map<std::string, int> table = {
        {"SeTakeOwnershipPrivilege", CAP_CHOWN},
        {"SeSecurityPrivilege", CAP_FOWNER},
        {"SeBackupPrivilege", CAP_DAC_READ_SEARCH},
        {"SeRestorePrivilege", CAP_DAC_OVERRIDE},
        {"SeShutdownPrivilege", CAP_SYS_BOOT},
        {"SeDebugPrivilege", CAP_SYS_PTRACE},
    };
    return table;
}
}  // namespace

bool EnablePrivilege(const std::string& name, bool raiseErrors) {
    const auto found = Capabilities().find(name);
    if (found == Capabilities().end()) {
        if (raiseErrors) RaiseError(1313, "PrivilegesModule.EnablePrivilege", "A specified privilege does not exist.");
        return false;
    }
    // Version 3 describes 64 capabilities in two 32-bit words, hence the array of two. Pid 0 means
    // the calling thread, so a raise made here applies to that thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        if (raiseErrors) RaiseError(5, "PrivilegesModule.EnablePrivilege", "Access is denied.");
        return false;
    }
    const int cap = found->second;
    // CAP_SYS_BOOT, number 22, gives bit 22 of word 0; a number of 32 or more would land in word
    // 1.
    const uint32_t bit = 1u << (cap % 32);
    auto& word = data[cap / 32];
    // The kernel refuses an effective bit that is not permitted, so a capability the thread lacks
    // is left unset and the function still returns true. A bit already in effect needs no call.
    if ((word.permitted & bit) != 0 && (word.effective & bit) == 0) {
        word.effective |= bit;
        if (::syscall(SYS_capset, &header, data) != 0) {
            if (raiseErrors) RaiseError(5, "PrivilegesModule.EnablePrivilege", "Access is denied.");
            return false;
        }
    }
    return true;
}
}  // namespace PrivilegesModule
