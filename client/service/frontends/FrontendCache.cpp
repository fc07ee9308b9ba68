#include "FrontendCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "AccountFiles.h"
#include "ConfinedPaths.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsParsers.h"
#include "LocalLink.h"
#include "LoopWorker.h"
#include "Md5Digest.h"
#include "UniqueFd.h"
#include "ErrorRecord.h"
#include "UtilClient.h"
#include "UtilDigest.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"

namespace FrontendCache {
namespace {
std::string UserClause(const std::string& username) { return username.empty() ? " Is Null" : " = ?"; }
Jet::Params WithUser(Jet::Params params, const std::string& username) {
    if (!username.empty()) params.push_back(username);
    return params;
}

// The keys of the rows the query finds (its first two columns the key and
// Username) that are the user's own: the database matches names without
// case, and Linux names that differ in case are different accounts.
std::vector<int64_t> KeysOfUser(const std::string& sql, const Jet::Params& params, const std::string& username) {
    std::vector<int64_t> keys;
    auto rows = Globals::OpenRecordset(sql, params);
    for (; !rows->IsEOF(); rows->MoveNext())
        if (username.empty() || Jet::ToText(rows->Field(1)) == username) keys.push_back(Jet::ToLong(rows->Field(0)));
    rows->Close();
    return keys;
}

// A regular file (not a link) at a path the server may name.
bool IsConfinedFile(const std::string& path) {
    std::string root;
    struct stat info {};
    return ConfinedPaths::FindRoot(ConfinedPaths::FrontendRoots(), path, root) && ::lstat(path.c_str(), &info) == 0 &&
           S_ISREG(info.st_mode);
}

// Deletes a file of the frontend root as root, never through a link; the
// root is found on the loop thread (it reads the settings).
bool DeleteConfined(const std::string& root, const std::string& path) {
    ConfinedPaths::Located located;
    if (ConfinedPaths::OpenParent(root, path, false, located) != 0 || located.Name.empty()) return false;
    return ::unlinkat(located.Folder.Get(), located.Name.c_str(), 0) == 0;
}

// Removes the folder of a frontend root when it is empty, then each folder
// above it that this leaves empty, up to but never including bound; never
// through a link.
void RemoveEmptyConfinedFolders(const std::string& root, std::string folder, const std::string& bound) {
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    while (ConfinedPaths::IsWithin(bound, folder) && !ConfinedPaths::IsWithin(folder, bound)) {
        ConfinedPaths::Located located;
        if (ConfinedPaths::OpenParent(root, folder, false, located) != 0 || located.Name.empty()) return;
        if (::unlinkat(located.Folder.Get(), located.Name.c_str(), AT_REMOVEDIR) != 0) return;
        folder.resize(folder.rfind('/'));
    }
}

// The folder that holds the frontend folders, when a copy's folder lies where
// deployments put it: <base><FrontendID>/<FrontendVersionID>/ for a user's
// copy, or a further copy beside it in _<n>/ there, and
// <base><FrontendID>/_template/<FrontendVersionID>/ for the cached version;
// "" for a folder laid out otherwise, which is then left in place.
std::string CopyBase(const std::string& folder, int32_t frontendID, const std::string& versionID, bool isTemplate) {
    std::vector<std::string> parts;
    if (!ConfinedPaths::SplitClean(folder, parts)) return {};
    auto take = [&parts](const std::string& name) {
        if (parts.empty() || parts.back() != name) return false;
        parts.pop_back();
        return true;
    };
    const std::string last = parts.empty() ? std::string() : parts.back();
    const bool furtherCopy =
        last.size() > 1 && last[0] == '_' && last.find_first_not_of("0123456789", 1) == std::string::npos;
    if (!isTemplate && furtherCopy) parts.pop_back();
    if (!take(versionID) || (isTemplate && !take("_template")) || !take(std::to_string(frontendID))) return {};
    std::string base = "/";
    for (const std::string& part : parts) base += part + "/";
    return base;
}

// One file of a removal, or the copy's folder: planned on the loop thread,
// deleted by the work.
struct Deletion {
    std::string Path;
    // The folder above which no emptied folder is removed.
    std::string Bound;
    // Path is the copy's folder, removed when its files have left it empty.
    bool Folder = false;
    // Inside the user's home: deleted by a child of the user's.
    bool AsOwner = false;
    // Else the frontend root holding it ("": outside every root, left alone).
    std::string Root;
};

// One recorded copy of a removal: its row and the files to delete.
struct RemovedCopy {
    int64_t Key = 0;
    std::string VersionId;
    int32_t FrontendID = 0;
    std::vector<Deletion> Deletions;
};

// A removal of one or more copies of a user (or templates). The loop thread
// reads the rows and plans the deletions; the work (on the worker when there
// is one) deletes the files and touches nothing else; the loop thread then
// deletes the rows and answers. A child of the user's killed at its deadline
// stops the removal: the rows of that copy and of those after it stay, so
// nothing half-removed passes for removed and a later removal goes on.
struct Removal {
    std::string Username;
    AsUser::Account Account;
    AsUser::Limits Limits;
    std::vector<RemovedCopy> Copies;
    // Set by the work: 1460 when a child ran out of time, 1223 when
    // cancelled; Done counts the copies whose files all went.
    int32_t Failure = 0;
    size_t Done = 0;

    void DeleteFiles() {
        for (; Done < Copies.size(); ++Done) {
            for (const Deletion& deletion : Copies[Done].Deletions) {
                if (deletion.AsOwner) {
                    const int32_t code =
                        deletion.Folder
                            ? AccountFiles::RemoveEmptyFolders(Account, deletion.Path, deletion.Bound, Limits)
                            : AccountFiles::DeleteFileAndEmptyFolders(Account, deletion.Path, deletion.Bound, Limits);
                    if (code == AsUser::TimedOut || code == AsUser::Cancelled) {
                        Failure = code;
                        return;
                    }
                } else if (deletion.Root.empty()) {
                    continue;
                } else if (deletion.Folder) {
                    RemoveEmptyConfinedFolders(deletion.Root, deletion.Path, deletion.Bound);
                } else if (DeleteConfined(deletion.Root, deletion.Path)) {
                    Util::RemoveEmptyDirectories(Util::GetDirectory(deletion.Path), deletion.Bound);
                }
            }
        }
    }
};

// Where the files of a row are deleted: in the user's home as that user,
// elsewhere as root inside the frontend roots.
class Remover {
public:
    explicit Remover(const std::string& username, Removal& removal) : m_username(username) {
        if (!username.empty() && AccountFiles::AccountOf(username, removal.Account) == 0)
            m_home = removal.Account.Home + "/";
        removal.Limits = AccountFiles::ChildLimits();
    }
    // The copy whose files the next calls plan.
    void For(RemovedCopy& copy) { m_copy = &copy; }
    bool InHome(const std::string& path) const { return !m_home.empty() && ConfinedPaths::IsWithin(m_home, path); }
    // A file of the copy, then the folders it leaves empty below the bound.
    void RemoveFile(const std::string& path, const std::string& bound) const {
        Globals::LogMessage("Removing " + path);
        Deletion deletion;
        deletion.Path = path;
        deletion.Bound = bound;
        deletion.AsOwner = InHome(path);
        if (!deletion.AsOwner) (void)ConfinedPaths::FindRoot(ConfinedPaths::FrontendRoots(), path, deletion.Root);
        m_copy->Deletions.push_back(std::move(deletion));
    }
    // The copy's folder once its files have gone, and the version and
    // frontend folders above it that this leaves empty.
    void RemoveFolder(const std::string& folder, const std::string& base) const {
        if (base.empty()) return;
        Deletion deletion;
        deletion.Path = folder;
        deletion.Bound = base;
        deletion.Folder = true;
        deletion.AsOwner = InHome(folder);
        if (!deletion.AsOwner) (void)ConfinedPaths::FindRoot(ConfinedPaths::FrontendRoots(), folder, deletion.Root);
        m_copy->Deletions.push_back(std::move(deletion));
    }
    // A shortcut of a user's copy: only ever deleted as the user.
    void RemoveShortcut(const std::string& path) const {
        if (path.empty() || !Util::FileExists(path)) return;
        Globals::LogMessage("Removing " + path);
        if (!InHome(path)) return;
        Deletion deletion;
        deletion.Path = path;
        deletion.Bound = ShortcutBound(path);
        deletion.AsOwner = true;
        m_copy->Deletions.push_back(std::move(deletion));
    }

private:
    // The user's desktop or Start menu folder that holds the shortcut: the
    // folders emptied below it go, the folder itself stays.
    std::string ShortcutBound(const std::string& path) const {
        auto paths = Globals::OpenRecordset("SELECT DesktopPath, StartMenuPath FROM UserPaths WHERE FullUsername = ?",
                                            {m_username});
        std::string bound;
        if (!paths->IsEOF()) {
            for (const char* column : {"DesktopPath", "StartMenuPath"}) {
                const std::string folder = Jet::ToText(paths->Field(column));
                if (!folder.empty() && ConfinedPaths::IsWithin(folder, path)) bound = folder;
            }
        }
        paths->Close();
        return bound;
    }

    std::string m_username;
    std::string m_home;
    RemovedCopy* m_copy = nullptr;
};
}  // namespace

void AddFrontendVersion(const Version& version) {
    try {
        const int64_t id = version.FrontendVersionID;
        Globals::ExecuteSQL("DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND Username Is Null", {id});
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, Username, FrontendName, FrontendLocation, "
            "FrontendFilename, AllowedAccessVersions, MDWPath, FriendlyVersionNumber, IconFile, DesktopIconPath, "
            "MenuIconPath, DestinationLocation, CustomDestinationLocation, FileCount) "
            "VALUES (?, ?, NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {int64_t{version.FrontendID}, id, version.FrontendName, version.FrontendLocation, version.FrontendFilename,
             Util::NullIfEmpty(version.AllowedAccessVersions.ToString(",")), Util::NullIfEmpty(version.MDWPath),
             version.FriendlyVersionNumber, Util::NullIfEmpty(version.IconFile),
             Util::NullIfEmpty(version.DesktopIconPath), Util::NullIfEmpty(version.MenuIconPath),
             int64_t{version.DestinationLocation}, Util::NullIfEmpty(version.CustomDestinationLocation),
             int64_t{version.FileCount}});
    } catch (...) {
        Globals::HandleError("frmClientService.AddFrontendVersion");
    }
}

namespace {
// What hashing a template file gives: its size and digest, or the error.
struct FileDigest {
    int32_t Error = 0;
    int64_t Size = 0;
    std::string Md5;
};

// Reads the whole file from its descriptor; files, memory and the descriptor only.
FileDigest DigestOf(int fd) {
    FileDigest digest;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    Md5Digest md5;
    std::vector<char> chunk(size_t{1} << 20);
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            digest.Error = Win32::ErrnoToWindows(errno);
            return digest;
        }
        if (n == 0) break;
        md5.Append(chunk.data(), static_cast<size_t>(n));
        digest.Size += n;
    }
    md5.Finish();
    digest.Md5 = md5.HexDigest();
    return digest;
}

void RecordFileDigest(const Jet::Value& key, const std::string& filename, const FileDigest& digest) {
    try {
        if (digest.Error != 0) RaiseError(digest.Error, "Util.MD5SumOfFile", Win32::GetErrorString(digest.Error));
        Globals::ExecuteSQL(
            "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize, MD5Hash) VALUES (?, ?, ?, ?)",
            {key, filename, digest.Size, digest.Md5});
    } catch (...) {
        Globals::HandleError("frmClientService.AddFrontendVersionFile");
    }
}
}  // namespace

void AddFrontendVersionFile(int32_t /*FrontendID*/, int32_t FrontendVersionID, const std::string& filename,
                            const Events& events, LoopWorker* worker) {
    try {
        const std::string id = std::to_string(FrontendVersionID);
        auto row = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendVersionID = ? AND Username Is Null", {int64_t{FrontendVersionID}});
        if (row->IsEOF()) {
            const LocalLink::Message error =
                LocalLink::GeneralErrorMessage(87, "Unable to locate frontend version #" + id);
            events.Reply(error.Command, error.Params);
            return;
        }
        const Jet::Value key = row->Field("DeployedFrontendID");
        const std::string path = Util::AddBackslash(Jet::ToText(row->Field("FrontendLocation"))) + filename;
        row->Close();
        Globals::ExecuteSQL("DELETE FROM DeployedFrontendFiles WHERE DeployedFrontendID = ? AND Filename = ?",
                            {key, filename});
        if (!IsConfinedFile(path)) {
            const LocalLink::Message error =
                LocalLink::GeneralErrorMessage(87, "Unable to locate file \"" + path + "\"");
            events.Reply(error.Command, error.Params);
            return;
        }
        const auto file = std::make_shared<UniqueFd>(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!file->Valid()) {
            const int32_t code = Win32::ErrnoToWindows(errno);
            RaiseError(code, "Util.MD5SumOfFile", Win32::GetErrorString(code));
        }
        const auto digest = std::make_shared<FileDigest>();
        auto hash = [file, digest] {
            *digest = DigestOf(file->Get());
            file->Reset();
        };
        auto record = [key, filename, digest] { RecordFileDigest(key, filename, *digest); };
        LoopWorker::StartOrRunHere(worker, hash, record);
    } catch (...) {
        Globals::HandleError("frmClientService.AddFrontendVersionFile");
    }
}

void RemoveFrontendVersion(int32_t FrontendVersionID, const std::string& username, bool quiet, const Events& events,
                           LoopWorker* worker, const std::string& command) {
    try {
        const std::vector<int64_t> keys = KeysOfUser(
            "SELECT DeployedFrontendID, Username FROM DeployedFrontends WHERE FrontendVersionID = ? AND Username" +
                UserClause(username),
            WithUser({int64_t{FrontendVersionID}}, username), username);
        if (keys.empty()) {
            if (!quiet)
                Globals::LogMessage("Cannot find frontend version #" + std::to_string(FrontendVersionID) +
                                    " to remove" + (username.empty() ? std::string() : " for user " + username));
            return;
        }
        RemoveDeployedFrontend(keys.front(), username, events, {}, worker, command);
    } catch (...) {
        Globals::HandleError("frmClientService.RemoveFrontendVersion");
    }
}

namespace {
// The rows of the copies go once their files have; a removal stopped at a
// child's deadline keeps the rows of what it did not finish and, for an
// order, tells the server why.
void FinishRemoval(const Removal& removal, const Events& events, const std::string& command) {
    try {
        for (size_t i = 0; i < removal.Done && i < removal.Copies.size(); ++i) {
            const RemovedCopy& copy = removal.Copies[i];
            Globals::ExecuteSQL("DELETE FROM DeployedFrontendFiles WHERE DeployedFrontendID = ?", {copy.Key});
            Globals::ExecuteSQL("DELETE FROM DeployedFrontends WHERE DeployedFrontendID = ?", {copy.Key});
            if (events.Removed) events.Removed(copy.FrontendID);
        }
        if (removal.Failure == 0 || removal.Done >= removal.Copies.size()) return;
        Globals::LogMessage("The removal of frontend version #" + removal.Copies[removal.Done].VersionId +
                            (removal.Username.empty() ? std::string() : " for " + removal.Username) +
                            (removal.Failure == AsUser::TimedOut ? " did not finish in time: its process was killed"
                                                                 : " was cancelled: its process was killed"));
        if (command.empty() || (events.OrderStands && !events.OrderStands())) return;
        const LocalLink::Message error =
            LocalLink::GeneralErrorMessage(removal.Failure, Win32::GetErrorString(removal.Failure), {command});
        events.Reply(error.Command, error.Params);
    } catch (...) {
        Globals::HandleError("frmClientService.RemoveFrontendVersion");
    }
}

// Plans the deletion of one recorded copy's files and shortcuts; false when
// no row has the key.
bool PlanCopyRemoval(int64_t DeployedFrontendID, const std::string& username, const KeepPath& keep,
                     Remover& remover, RemovedCopy& copy) {
    auto row = Globals::OpenRecordset("SELECT * FROM DeployedFrontends WHERE DeployedFrontendID = ?",
                                      {DeployedFrontendID});
    if (row->IsEOF()) return false;
    remover.For(copy);
    copy.Key = DeployedFrontendID;
    copy.VersionId = Jet::ToText(row->Field("FrontendVersionID"));
    const std::string& id = copy.VersionId;
    Globals::LogMessage(username.empty() ? "Removing frontend version template #" + id
                                         : "Removing frontend version #" + id + " for user " + username);
    copy.FrontendID = static_cast<int32_t>(Jet::ToLong(row->Field("FrontendID")));
    const std::string location = Jet::ToText(row->Field("FrontendLocation"));
    const std::string folder = Util::AddBackslash(location);
    Globals::LogMessage(Jet::ToText(row->Field("FrontendName")) + " is installed to " + location);
    auto kept = [&keep](const std::string& path) { return keep && keep(path); };

    auto files = Globals::OpenRecordset("SELECT Filename FROM DeployedFrontendFiles WHERE DeployedFrontendID = ?",
                                        {DeployedFrontendID});
    for (; !files->IsEOF(); files->MoveNext()) {
        const std::string path = folder + Jet::ToText(files->Field("Filename"));
        if (!kept(path)) remover.RemoveFile(path, folder);
    }
    files->Close();
    const std::string database = folder + Jet::ToText(row->Field("FrontendFilename"));
    if (!kept(database) && Util::FileExists(database)) remover.RemoveFile(database, folder);
    if (!username.empty()) {
        // A user's copy holds the icon even when no file was copied.
        const std::string icon = Jet::ToText(row->Field("IconFile"));
        const std::string iconPath = folder + icon;
        if (!icon.empty() && icon.find("..") == std::string::npos && !kept(iconPath) && Util::FileExists(iconPath))
            remover.RemoveFile(iconPath, folder);
        for (const char* column : {"DesktopIconPath", "MenuIconPath"}) {
            const std::string shortcut = Jet::ToText(row->Field(column));
            if (!kept(shortcut)) remover.RemoveShortcut(shortcut);
        }
    }
    if (!kept(folder)) remover.RemoveFolder(folder, CopyBase(folder, copy.FrontendID, id, username.empty()));
    row->Close();
    return true;
}

// Removes the copies with these keys: planned here, files deleted on the
// worker when one is free, rows and replies back on the loop thread, then
// `then` with whether every copy went.
void RemoveCopies(const std::vector<int64_t>& keys, const std::string& username, const Events& events,
                  const KeepPath& keep, LoopWorker* worker, const std::string& command, const AfterRemoval& then) {
    const auto removal = std::make_shared<Removal>();
    try {
        removal->Username = username;
        Remover remover(username, *removal);
        for (const int64_t key : keys) {
            RemovedCopy copy;
            if (PlanCopyRemoval(key, username, keep, remover, copy)) removal->Copies.push_back(std::move(copy));
        }
    } catch (...) {
        Globals::HandleError("frmClientService.RemoveFrontendVersion");
        if (then) then(false);
        return;
    }
    auto finish = [removal, events, command, then] {
        FinishRemoval(*removal, events, command);
        if (then) then(removal->Failure == 0);
    };
    if (removal->Copies.empty()) {
        finish();
        return;
    }
    LoopWorker::StartOrRunHere(worker, [removal] { removal->DeleteFiles(); }, finish, &removal->Limits.Cancel);
}
}  // namespace

void RemoveDeployedFrontend(int64_t DeployedFrontendID, const std::string& username, const Events& events,
                            const KeepPath& keep, LoopWorker* worker, const std::string& command,
                            const AfterRemoval& then) {
    RemoveCopies({DeployedFrontendID}, username, events, keep, worker, command, then);
}

// Every row found is there to remove, so quiet has nothing to leave unsaid.
void RemoveAllFrontendVersions(int32_t FrontendID, const std::string& username, bool /*quiet*/, const Events& events,
                               int64_t exceptKey, const KeepPath& keep, LoopWorker* worker,
                               const AfterRemoval& then) {
    std::vector<int64_t> keys;
    try {
        keys = KeysOfUser(
            "SELECT DeployedFrontendID, Username FROM DeployedFrontends WHERE FrontendID = ? AND "
            "DeployedFrontendID <> ? AND Username" + UserClause(username),
            WithUser({int64_t{FrontendID}, exceptKey}, username), username);
    } catch (...) {
        Globals::HandleError("frmClientService.RemoveAllFrontendVersions");
        if (then) then(false);
        return;
    }
    RemoveCopies(keys, username, events, keep, worker, {}, then);
}

namespace {
void DispatchAdd(const std::vector<std::string>& fields, const Events& events) {
    if (fields.size() < 14) {
        events.Invalid();
        return;
    }
    Version version;
    version.FrontendID = Util::toLong(fields[0]);
    version.FrontendVersionID = Util::toLong(fields[1]);
    version.FrontendName = fields[2];
    version.FrontendLocation = fields[3];
    version.FrontendFilename = fields[4];
    version.AllowedAccessVersions = Globals::StringToLongVector(fields[5], ",");
    version.MDWPath = fields[6];
    version.FriendlyVersionNumber = fields[7];
    version.IconFile = fields[8];
    version.DesktopIconPath = fields[9];
    version.MenuIconPath = fields[10];
    version.DestinationLocation = StringToDestinationLocation(fields[11]);
    version.CustomDestinationLocation = fields[12];
    version.FileCount = Util::toLong(fields[13]);
    AddFrontendVersion(version);
}
}  // namespace

bool Dispatch(const std::string& cmd, const std::string& params, const Events& events, LoopWorker* worker) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    if (cmd == "FRONTEND_REMOVE") {
        const int32_t version = fields.empty() ? 0 : Util::toLong(fields[0]);
        if (fields.size() < 2 || version < 1)
            events.Invalid();
        else
            RemoveFrontendVersion(version, fields[1], false, events, worker, cmd);
    } else if (cmd == "FRONTEND_ADD") {
        DispatchAdd(fields, events);
    } else if (cmd == "FRONTEND_FILE_ADD") {
        if (fields.size() < 3)
            events.Invalid();
        else
            AddFrontendVersionFile(Util::toLong(fields[0]), Util::toLong(fields[1]), fields[2], events, worker);
    } else {
        return false;
    }
    return true;
}
}  // namespace FrontendCache
