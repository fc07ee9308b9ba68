/*
 * Carries out single orders of the server on this workstation: shortcuts, folders, access lists,
 * file details and digests. Dispatch picks the handler by the command; the handler checks its
 * parameters, confines the path to the frontend roots, works through the descriptors it opened
 * there and answers through the reply sink in the order's context. Raised errors are not caught
 * here and reach the caller. No state is kept between orders, and GetFileMD5 alone may answer
 * after Dispatch has returned, so its callbacks hold copies of what they need.
 */
#include "WorkstationCommands.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

#include "ConfinedPaths.h"
#include "ErrorRecord.h"
#include "FolderListing.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "Md5Digest.h"
#include "NTFSPermissions.h"
#include "ReplacementFile.h"
#include "RuntimeError.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilSQL.h"
#include "UtilText.h"
#include "cShellLink.h"
#include "platform/acl/AccessList.h"

namespace WorkstationCommands {
namespace {

constexpr int32_t kInvalidParameter = 87;
constexpr const char* kInvalidParameters = "Invalid parameters";

// File attributes as the server reads them.
constexpr uint32_t kReadOnly = 0x01;
constexpr uint32_t kHidden = 0x02;
constexpr uint32_t kDirectory = 0x10;
constexpr uint32_t kNormal = 0x80;

bool Has(const Order& order, size_t count) { return order.Params.size() >= count; }
// Numbers start at 1, so Param(order, 2) reads Params[1]. The index is not checked: each handler
// first calls Has with the highest number it uses.
const std::string& Param(const Order& order, size_t number) { return order.Params[number - 1]; }

void ReplyFailure(const Order& order, const ReplySink& reply, int32_t code) {
    ReplyError(order, reply, code, Win32::GetErrorString(code));
}

constexpr const char* kLinkOnTheWay = "a symbolic link or a special file is in the way";

void LogRefusal(const Order& order, const std::string& path, const std::string& why) {
    Globals::LogMessage("Refused " + order.Command + " for \"" + path + "\": " + why);
}

// The root that holds path; "" (after logging the refusal) when none does.
std::string ConfinedRoot(const Order& order, const std::string& path) {
    const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
    std::string root;
    if (!ConfinedPaths::FindRoot(roots, path, root)) LogRefusal(order, path, ConfinedPaths::OutsideRootsReason(roots));
    return root;
}

// Confines path and opens the folder that holds it. A refusal is logged.
int32_t Locate(const Order& order, const std::string& path, bool createFolders, ConfinedPaths::Located& out) {
    const std::string root = ConfinedRoot(order, path);
    if (root.empty()) return ConfinedPaths::Refused;
    const int32_t rc = ConfinedPaths::OpenParent(root, path, createFolders, out);
    // Only a refusal is logged. Other codes, such as that of a missing folder, go back to the
    // caller, which decides what they mean for its order.
    if (rc == ConfinedPaths::Refused) LogRefusal(order, path, kLinkOnTheWay);
    return rc;
}

// The file or folder itself, for a change of its owner or access list: any
// other kind of entry (a link, a device) is refused.
int32_t OpenFileOrFolder(const Order& order, const std::string& path, UniqueFd& out) {
    ConfinedPaths::Located located;
    const int32_t rc = Locate(order, path, false, located);
    // Locate has already logged a refusal of its own, so returning here keeps it from being logged
    // twice.
    if (rc != 0) return rc;
    int32_t opened = ConfinedPaths::OpenEntry(located, O_RDONLY, out);
    struct stat info {};
    // The type comes from the open descriptor, so the entry that is judged is also the one that is
    // changed.
    if (opened == 0 && (::fstat(out.Get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)))) {
        opened = ConfinedPaths::Refused;
    }
    if (opened == ConfinedPaths::Refused) LogRefusal(order, path, kLinkOnTheWay);
    return opened;
}

// An internal account name replaced by the local name of its account.
struct InternalName {
    const char* Name;  // upper case
    std::string (*LocalName)();
    const char* LogPrefix;
};
const InternalName kInternalNames[] = {
    {"ADMINISTRATORS", NTFSPermissions::AdministratorsGroupName, "Administrators group is "},
    {"EVERYONE", NTFSPermissions::EveryoneGroupName, "Everyone group is "},
    {"SYSTEM", NTFSPermissions::LocalSystemUsername, "Local System users is "},
};

// The account the order names, internal names replaced; false (after the
// reply) for an internal name outside the table.
bool ResolveAccount(const Order& order, const ReplySink& reply, const std::string& account, bool logName,
                    std::string& resolved) {
    // An account without the internal prefix is passed on unchanged, to be looked up by its own
    // name.
    resolved = account;
    if (account.rfind(InternalPrefix, 0) != 0) return true;
    const std::string name = account.substr(std::string(InternalPrefix).size());
    for (const InternalName& internal : kInternalNames) {
        // The table's names are in upper case, so the order may write the name in any case:
        // "System" finds "SYSTEM".
        if (Util::UCase(name) == internal.Name) {
            resolved = internal.LocalName();
            if (logName) Globals::LogMessage(internal.LogPrefix + resolved);
            return true;
        }
    }
    ReplyError(order, reply, kInvalidParameter, "Invalid parameter, unrecognised internal name: " + name);
    return false;
}

void ReplyResult(const Order& order, const ReplySink& reply, int32_t rc) {
    if (rc == 0) {
        ReplySuccess(order, reply);
    } else {
        ReplyFailure(order, reply, rc);
    }
}

// Looks the account up and, when it exists, applies the change to the path.
template <typename Change>
void ChangePermissions(const Order& order, const ReplySink& reply, const std::string& path,
                       const std::string& account, Change change) {
    Accounts::Principal who;
    // The account is looked up first, so an unknown one is answered without the path being opened.
    // Each step runs only while rc is 0, and one reply reports the first code that is not.
    int32_t rc = Accounts::LookupAccountName(Util::MachineNaming(), account, who);
    UniqueFd entry;
    if (rc == 0) rc = OpenFileOrFolder(order, path, entry);
    if (rc == 0) rc = change(entry.Get(), who);
    ReplyResult(order, reply, rc);
}

std::string UtcDate(int64_t seconds) {
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    ::gmtime_r(&time, &utc);
    // Dates go out in UTC, whatever the workstation's time zone.
    return Util::SQLDate(utc);
}

// The "FILE_INFO" fields of one entry of the folder; false when it is gone.
bool FileInfoOf(int folder, const std::string& name, std::vector<std::string>& fields) {
    struct statx info {};
    // A symbolic link is described itself and not followed, so the answer tells nothing about what
    // it points to.
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) {
        return false;
    }
    uint32_t attributes = 0;
    if (S_ISDIR(info.stx_mode)) attributes |= kDirectory;
    // Only the owner's write permission decides this flag; the bits of group and others are not
    // looked at.
    if ((info.stx_mode & S_IWUSR) == 0) attributes |= kReadOnly;
    if (!name.empty() && name[0] == '.') attributes |= kHidden;
    // The normal flag stands only alone. A writable "a.txt" gets 0x80 and is sent as "128"; a
    // writable folder ".cache" gets 0x10 + 0x02 = 0x12 and is sent as "18".
    if (attributes == 0) attributes = kNormal;
    // Not every file system records a creation time. The mask says whether it was filled in; if
    // not, the time of the last status change takes its place.
    const statx_timestamp created = (info.stx_mask & STATX_BTIME) != 0 ? info.stx_btime : info.stx_ctime;
    fields = {name,
              std::to_string(info.stx_size),
              std::to_string(attributes),
              UtcDate(created.tv_sec),
              UtcDate(info.stx_mtime.tv_sec),
              UtcDate(info.stx_atime.tv_sec)};
    return true;
}

// The names in the folder that match the pattern, sorted.
std::vector<std::string> Matches(int folder, const std::string& pattern) {
    std::vector<std::string> names = FolderListing::NamesIn(folder);
    // fnmatch returns 0 for a match, so everything else is dropped. Without flags it respects
    // case, and "*" matches a leading dot as well.
    std::erase_if(names, [&pattern](const std::string& name) { return ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0; });
    // The order matters to GetFileInfo: when a single answer is asked for, it is the first name in
    // this order that still exists.
    std::sort(names.begin(), names.end());
    return names;
}

// Writes the file under a temporary name beside it and renames it into place.
int32_t WriteWhole(const ConfinedPaths::Located& located, const std::string& bytes, mode_t mode) {
    // "App.desktop" is written as ".App.desktop.tmp" in the same folder, so that putting it in
    // place is a rename within one folder.
    const std::string temporary = "." + located.Name + ".tmp";
    ReplacementFile file;
    // The chain stops at the first step that fails, and Commit comes last, so a failed write does
    // not replace an existing file. The fchmod sets the exact mode, which the umask may have cut
    // down when the file was created.
    const bool written = file.Create(located.Folder.Get(), located.Name.c_str(), temporary.c_str(), mode,
                                     ReplacementFile::Leftover::Remove) &&
                         file.Write(bytes.data(), bytes.size()) && ::fchmod(file.Fd(), mode) == 0 &&
                         file.Commit(ReplacementFile::Flush::Skip);
    // The error is read while file is still in scope, before its destructor can make calls that
    // change it.
    return written ? 0 : Win32::LastError();
}

// The digest of the file, or the error code of a read that failed: reads
// the descriptor and nothing else, so it may run off the loop thread.
struct FileDigest {
    int32_t Error = 0;
    std::string Md5;
};
FileDigest DigestOf(int fd) {
    FileDigest result;
    Md5Digest digest;
    // Reads in pieces of 64 KB, so memory use does not grow with the file. Reading starts at the
    // descriptor's current position, which is the beginning for a freshly opened file.
    std::string buffer(65536, '\0');
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Converted at once and on this thread: errno belongs to the thread, and the result
            // may be looked at on another one.
            result.Error = Win32::ErrnoToWindows(errno);
            return result;
        }
        // An empty file comes here on the first read and gets the digest of no bytes, not an
        // error.
        if (got == 0) break;
        digest.Append(buffer.data(), static_cast<size_t>(got));
    }
    digest.Finish();
    result.Md5 = digest.HexDigest();
    return result;
}

}  // namespace

// Params is split from the member Data, as the argument has been moved away. Data must therefore
// be declared before Params in the class, since members are initialised in that order.
Order::Order(std::string context, std::string command, std::string data)
    : Context(std::move(context)), Command(std::move(command)), Data(std::move(data)), Params(Util::SplitParams(Data)) {}

// Repeats the command and all its parameters, so the server can tell which order succeeded: MKDIR
// for "/a/b" is answered with GENERAL_SUCCESS, "MKDIR", "/a/b".
void ReplySuccess(const Order& order, const ReplySink& reply) {
    std::vector<std::string> params{order.Command};
    params.insert(params.end(), order.Params.begin(), order.Params.end());
    reply(order.Context, "GENERAL_SUCCESS", params);
}

void ReplyError(const Order& order, const ReplySink& reply, int32_t code, const std::string& text) {
    std::vector<std::string> about{order.Command};
    about.insert(about.end(), order.Params.begin(), order.Params.end());
    const LocalLink::Message error = LocalLink::GeneralErrorMessage(code, text, about);
    reply(order.Context, error.Command, error.Params);
}

void ReplyInvalid(const Order& order, const ReplySink& reply) {
    ReplyError(order, reply, kInvalidParameter, kInvalidParameters);
}

// True means that the command is known, not that it succeeded; the handler has reported that
// itself or will. For an unknown command nothing is sent and the caller decides.
bool Dispatch(const Order& order, const ReplySink& reply, const Offload& offload) {
    // Kept out of the table because its handler takes the worker as a third argument.
    if (order.Command == "GET_FILE_MD5") {
        GetFileMD5(order, reply, offload);
        return true;
    }
    using Handler = void (*)(const Order&, const ReplySink&);
    static const std::pair<const char*, Handler> kHandlers[] = {
        {"CREATE_SHORTCUT", CreateShortcut}, {"ACL_REMOVE_ALL", AclRemoveAll},
        {"ACL_ADD", AclAdd},                 {"CREATE_DIRECTORY", CreateDirectory},
        {"ACL_OWNER", AclOwner},             {"GET_FILE_INFO", GetFileInfo},
        {"MKDIR", CreateDirectory},
    };
    for (const auto& [command, handler] : kHandlers) {
        // The text must match exactly, including case.
        if (order.Command == command) {
            handler(order, reply);
            return true;
        }
    }
    return false;
}

void CreateDirectory(const Order& order, const ReplySink& reply) {
    // Both commands share this handler, but only MKDIR reports an empty path as invalid
    // parameters. For CREATE_DIRECTORY an empty path goes on to the check against the roots.
    const bool needsName = order.Command == "MKDIR";
    if (!Has(order, 1) || (needsName && Param(order, 1).empty())) return ReplyInvalid(order, reply);
    const std::string& path = Param(order, 1);
    const std::string root = ConfinedRoot(order, path);
    // Starts as refused, so a path outside every root, already logged by ConfinedRoot, is answered
    // without a further step.
    int32_t rc = ConfinedPaths::Refused;
    UniqueFd folder;
    if (!root.empty()) {
        rc = ConfinedPaths::OpenFolder(root, path, true, folder);
        if (rc == ConfinedPaths::Refused) LogRefusal(order, path, kLinkOnTheWay);
    }
    ReplyResult(order, reply, rc);
}

void AclRemoveAll(const Order& order, const ReplySink& reply) {
    // The default of -1 lets a text that is no number fail the same test as a negative one.
    if (!Has(order, 2) || Param(order, 1).empty() || Util::toLong(Param(order, 2), -1) < 0) {
        return ReplyInvalid(order, reply);
    }
    // Lists never flow down from a folder here, so the inheritance flag needs
    // no step of its own.
    UniqueFd entry;
    int32_t rc = OpenFileOrFolder(order, Param(order, 1), entry);
    if (rc == 0) rc = Acl::RemoveAllEntriesFd(entry.Get());
    ReplyResult(order, reply, rc);
}

void AclAdd(const Order& order, const ReplySink& reply) {
    // Here the default is 0, so an unreadable mask fails together with a mask of 0, which would
    // grant nothing.
    if (!Has(order, 3) || Param(order, 1).empty() || Param(order, 2).empty() || Util::toLong(Param(order, 3), 0) <= 0) {
        return ReplyInvalid(order, reply);
    }
    std::string account;
    // ResolveAccount has already replied when it returns false; another reply here would answer
    // the order twice.
    if (!ResolveAccount(order, reply, Param(order, 2), false, account)) return;
    const auto mask = static_cast<uint32_t>(Util::toLong(Param(order, 3), 0));
    ChangePermissions(order, reply, Param(order, 1), account, [mask](int fd, const Accounts::Principal& who) {
        return Acl::AddAllowEntryFd(fd, who, mask);
    });
}

void AclOwner(const Order& order, const ReplySink& reply) {
    if (!Has(order, 2) || Param(order, 1).empty() || Param(order, 2).empty()) return ReplyInvalid(order, reply);
    std::string account;
    // Passes true, unlike AclAdd, so the local name that replaced an internal one is written to
    // the log.
    if (!ResolveAccount(order, reply, Param(order, 2), true, account)) return;
    PrivilegesModule::EnablePrivilege("SeTakeOwnershipPrivilege", false);
    ChangePermissions(order, reply, Param(order, 1), account,
                      [](int fd, const Accounts::Principal& who) { return Acl::SetOwnerFd(fd, who); });
}

void GetFileInfo(const Order& order, const ReplySink& reply) {
    if (!Has(order, 2) || Param(order, 1).empty() || Util::toLong(Param(order, 2), -1) < 0) {
        return ReplyInvalid(order, reply);
    }
    // Here 0 asks for the first match only, 1 or more for all of them. In the first case the
    // server gets exactly one FILE_INFO, without fields if nothing matched; in the second, one for
    // each entry and then FILE_INFO_END, even if there was none.
    const bool all = Util::toLong(Param(order, 2), -1) >= 1;
    ConfinedPaths::Located located;
    const int32_t rc = Locate(order, Param(order, 1), false, located);
    // Only a refusal is an error. With any other code, such as that of a missing folder, names
    // stays empty and the answer is the same as for a pattern without a match.
    if (rc == ConfinedPaths::Refused) return ReplyFailure(order, reply, rc);
    // A pattern matches the last part of the path only.
    std::vector<std::string> names;
    if (rc == 0 && !located.Name.empty()) names = Matches(located.Folder.Get(), located.Name);
    bool found = false;
    for (const std::string& name : names) {
        std::vector<std::string> fields;
        // An entry may vanish between the listing and this call. It is skipped, so a single answer
        // comes from the next name instead.
        if (!FileInfoOf(located.Folder.Get(), name, fields)) continue;
        reply(order.Context, "FILE_INFO", fields);
        found = true;
        if (!all) return;
    }
    if (all) {
        reply(order.Context, "FILE_INFO_END", {});
    } else if (!found) {
        reply(order.Context, "FILE_INFO", {});
    }
}

void GetFileMD5(const Order& order, const ReplySink& reply, const Offload& offload) {
    if (!Has(order, 1) || Param(order, 1).empty()) return ReplyInvalid(order, reply);
    const std::string& path = Param(order, 1);
    ConfinedPaths::Located located;
    int32_t rc = Locate(order, path, false, located);
    // A refused path is reported as an error, while other failures lead to the reply without a
    // digest below.
    if (rc == ConfinedPaths::Refused) return ReplyFailure(order, reply, rc);
    UniqueFd file;
    if (rc == 0) rc = ConfinedPaths::OpenEntry(located, O_RDONLY, file);
    struct stat info {};
    // A folder, a link or a missing file has no digest.
    if (rc != 0 || ::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return reply(order.Context, "FILE_MD5", {path});
    }
    // A large file takes long to read: the digest is made away from the
    // loop thread when the caller offers a worker.
    const auto source = std::make_shared<UniqueFd>(std::move(file));
    // Shared by both callbacks: work fills it in and done reads it afterwards.
    const auto digest = std::make_shared<FileDigest>();
    // Touches only the descriptor and the result, neither the order nor the reply sink, so it can
    // run on another thread.
    auto work = [source, digest] {
        *digest = DigestOf(source->Get());
        source->Reset();
    };
    // Holds copies of the context, the path and the sink, because the order may be gone by the
    // time this runs.
    auto done = [context = order.Context, path, reply, digest] {
        // A read error is raised here and not in work, so that it reaches whoever runs done
        // instead of the worker.
        if (digest->Error != 0)
            RaiseError(digest->Error, "WorkstationCommands.GetFileMD5", Win32::GetErrorString(digest->Error));
        reply(context, "FILE_MD5", {path, digest->Md5});
    };
    // Without a worker both parts run here in the same order, and a read error then leaves through
    // Dispatch.
    if (offload) return offload(work, done);
    work();
    done();
}

void CreateShortcut(const Order& order, const ReplySink& reply) {
    if (!Has(order, 4) || Param(order, 1).empty() || Param(order, 2).empty()) return ReplyInvalid(order, reply);
    const std::string& shortcut = Param(order, 1);
    // The shortcut's place is confined before anything is learned about the
    // target, and the target is looked at only as ShortcutTargetVisible says:
    // the answer must not tell the server what lies in /root.
    ConfinedPaths::Located located;
    // Missing folders are not created: the folder for the shortcut must already exist.
    int32_t rc = Locate(order, shortcut, false, located);
    if (rc == 0 && located.Name.empty()) {
        rc = ConfinedPaths::Refused;
        LogRefusal(order, shortcut, "it names a folder");
    }
    if (rc != 0) return ReplyResult(order, reply, rc);
    // A target that may not be seen is reported as a file that was not found, and not as a
    // refusal, which would confirm that something is there.
    if (!ShortcutTargetVisible(Param(order, 2))) {
        RuntimeError::Raise(RuntimeError::FileNotFound, "WorkstationCommands.CreateShortcut");
    }
    cShellLink link;
    link.Path(Param(order, 2));  // a missing target raises 53
    // Arguments and icon may be empty and are then left unset, but the order must still carry all
    // four parameters.
    if (!Param(order, 3).empty()) link.Arguments(Param(order, 3));
    if (!Param(order, 4).empty()) link.SetIconLocation(Param(order, 4), 0);
    // Desktops start only launchers that are marked executable.
    ReplyResult(order, reply, WriteWhole(located, link.Contents(shortcut), 0755));
}

// Follows one of two rules. A target inside the frontend roots must open there as a regular file
// without links on the way; any other is resolved to its real place, and every folder down to it
// must be open to all users.
bool ShortcutTargetVisible(const std::string& target) {
    const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
    std::string root;
    struct stat info {};
    if (ConfinedPaths::FindRoot(roots, target, root)) {
        ConfinedPaths::Located located;
        UniqueFd file;
        // O_PATH gives a descriptor that is enough for fstat without opening the file for reading.
        // The answer for a target inside the roots is final: the rule below is not tried after it.
        return ConfinedPaths::OpenParent(root, target, false, located) == 0 && !located.Name.empty() &&
               ConfinedPaths::OpenEntry(located, O_PATH, file) == 0 && ::fstat(file.Get(), &info) == 0 &&
               S_ISREG(info.st_mode);
    }
    // Resolves links first, so the folders checked are those of the real place: a link in
    // "/usr/bin" to "/root/tool" is judged by "/root". A missing target gives null. The result is
    // allocated by realpath and must be freed.
    char* resolved = ::realpath(target.c_str(), nullptr);
    if (resolved == nullptr) return false;
    const std::string real = resolved;
    std::free(resolved);
    std::vector<std::string> parts;
    // No parts are left when the target is "/" itself, which is no file.
    if (!ConfinedPaths::SplitClean(real, parts) || parts.empty()) return false;
    std::string folder = "/";
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // The search permission for others stands for what an ordinary user can reach. The
        // service's own access would say nothing, since root passes through closed folders too.
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        folder += parts[i] + "/";
    }
    // The loop checks a folder before adding the next part, so the last one is still open. For
    // "/opt/app/run" it has checked "/" and "/opt/"; "/opt/app/" is checked here, and then the
    // file itself, which only has to be a regular one.
    return ::stat(folder.c_str(), &info) == 0 && (info.st_mode & S_IXOTH) != 0 && ::stat(real.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

}  // namespace WorkstationCommands
