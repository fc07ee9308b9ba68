#include "FrontendDeploy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "AccountFiles.h"
#include "ConfinedPaths.h"
#include "ErrorRecord.h"
#include "FileDownload.h"
#include "FolderListing.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "LoopWorker.h"
#include "Md5Digest.h"
#include "NoFollowWalk.h"
#include "OrphanCopies.h"
#include "ProgramIcons.h"
#include "ReplacementFile.h"
#include "UniqueFd.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "Win32System.h"
#include "cShellLink.h"
#include "platform/acl/AccessList.h"

namespace FrontendDeploy {
namespace {
constexpr int32_t kInvalidData = 13;
constexpr int32_t kInvalidParameter = 87;
constexpr int32_t kNoneMapped = 1332;
constexpr int32_t kOperationAborted = 995;
constexpr uint32_t kFull = Acl::PermRead | Acl::PermWrite | Acl::PermExecute;
constexpr uint32_t kReadWrite = Acl::PermRead | Acl::PermWrite;
constexpr const char* kFrontendsFolder = "Access Tessaly/Client/Frontends/";

// Why a deployment stopped: the code and text the server is told.
struct Failure {
    int32_t Code = 0;
    std::string Text;
};
Failure FailureOf(int32_t code, const std::string& detail = {}) {
    return {code, Win32::GetErrorString(code) + detail};
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string CopyingText(const std::string& source, const std::string& target) {
    return " while copying " + Quoted(source) + " to " + Quoted(target);
}

// A name relative to a folder with no empty, "." or ".." part.
bool IsCleanRelative(const std::string& name) {
    std::vector<std::string> parts;
    return !name.empty() && name[0] != '/' && name.back() != '/' && ConfinedPaths::SplitClean("/" + name, parts) &&
           !parts.empty() && name.find("//") == std::string::npos;
}

// ---------------------------------------------------------------- permissions

// The access lists of a user's file or folder in its home, written by the
// user's own process (which cannot give the file away): nothing inherited or
// earlier, the user (the owner) and the admin group the rights, nobody else.
struct UserLists {
    std::string Access;
    std::string Default;
};
UserLists HomeLists(uint32_t adminGid, uint32_t perms, bool folder) {
    UserLists lists;
    lists.Access = Acl::EncodeXattr(perms, 0, 0, {{true, adminGid, perms}});
    if (folder) lists.Default = lists.Access;
    return lists;
}

// A file or folder of a user's copy in a shared base, on a descriptor: owned
// by the system account and the admin group, which keep the rights with the
// user, and nobody else; a folder passes the same on to what is made in it.
int32_t SetUserFilePerms(int fd, uint32_t uid, uint32_t adminGid, uint32_t perms, bool folder) {
    if (::fchown(fd, 0, adminGid) != 0) return Acl::FromErrno(errno);
    const std::string list = Acl::EncodeXattr(perms, perms, 0, {{false, uid, perms}});
    if (::fsetxattr(fd, Acl::AccessXattr, list.data(), list.size(), 0) != 0) return Acl::FromErrno(errno);
    if (folder && ::fsetxattr(fd, Acl::DefaultXattr, list.data(), list.size(), 0) != 0) return Acl::FromErrno(errno);
    return 0;
}

// ---------------------------------------------------------------- folders

// True in holds when the folder's tree holds anything but folders (a link
// counts as a file); walked without following links.
int32_t TreeHoldsFile(int folder, bool& holds) {
    int error = 0;
    const std::vector<std::string> names = FolderListing::NamesIn(folder, &error);
    if (error != 0) return Acl::FromErrno(error);
    for (const std::string& name : names) {
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) {
            holds = true;
            return 0;
        }
        const UniqueFd sub(NoFollowWalk::OpenSubfolder(folder, name.c_str()));
        if (!sub.Valid()) return Acl::FromErrno(errno);
        if (const int32_t rc = TreeHoldsFile(sub.Get(), holds); rc != 0 || holds) return rc;
    }
    return 0;
}

// The first free folder for the copy: the version folder itself (not in a
// shared base), else _1, _2 ... A folder is free when no file lies in its tree.
// In a home, root is the user's home, looked at only.
std::string ChooseCopyFolder(const std::string& root, const std::string& versionFolder, bool shared) {
    for (int n = shared ? 1 : 0;; ++n) {
        const std::string candidate = n == 0 ? versionFolder : versionFolder + "_" + std::to_string(n) + "/";
        UniqueFd folder;
        const int32_t rc = shared ? ConfinedPaths::OpenFolder(root, candidate, false, folder)
                                  : ConfinedPaths::OpenFolderInHome(root, candidate, folder);
        if (rc == Accounts::Win::FileNotFound || rc == Accounts::Win::PathNotFound) return candidate;
        if (rc != 0) throw FailureOf(rc);
        bool holds = false;
        const int32_t walked = TreeHoldsFile(folder.Get(), holds);
        if (walked != 0) throw FailureOf(walked);
        if (!holds) return candidate;
    }
}

// ---------------------------------------------------------------- copying

// A template file, opened by the service without following links.
int32_t OpenTemplateFile(const std::string& path, UniqueFd& out, struct stat& info) {
    std::string root;
    if (!ConfinedPaths::FindRoot(ConfinedPaths::FrontendRoots(), path, root)) return ConfinedPaths::Refused;
    ConfinedPaths::Located located;
    int32_t rc = ConfinedPaths::OpenParent(root, path, false, located);
    if (rc == 0) rc = ConfinedPaths::OpenEntry(located, O_RDONLY, out);
    if (rc == 0 && (::fstat(out.Get(), &info) != 0 || !S_ISREG(info.st_mode))) rc = Accounts::Win::FileNotFound;
    return rc;
}

// What a copy of one file gave.
struct Copied {
    int32_t Error = 0;
    int64_t Size = -1;
    std::string Md5;
};

// Copies from a descriptor into a shared base, hashing on the way: a
// temporary file with the user's permissions, then its name.
Copied CopyIntoShared(int source, const std::string& root, const std::string& target, uint32_t uid,
                      uint32_t adminGid) {
    Copied copied;
    ConfinedPaths::Located located;
    copied.Error = ConfinedPaths::OpenParent(root, target, true, located);
    if (copied.Error == 0) copied.Error = SetUserFilePerms(located.Folder.Get(), uid, adminGid, kFull, true);
    if (copied.Error != 0) return copied;
    const std::string temporary = FileDownload::PartialName(located.Name);
    ReplacementFile out;
    if (!out.Create(located.Folder.Get(), located.Name.c_str(), temporary.c_str(), 0600,
                    ReplacementFile::Leftover::Remove)) {
        copied.Error = Acl::FromErrno(errno);
        return copied;
    }
    int32_t rc = SetUserFilePerms(out.Fd(), uid, adminGid, kReadWrite, false);
    Md5Digest digest;
    int64_t done = 0;
    if (rc == 0) {
        std::vector<char> buffer(1 << 20);
        done = AsUser::CopyContent(source, out.Fd(), buffer.data(), buffer.size(), digest);
        if (done < 0) rc = errno != 0 ? Acl::FromErrno(errno) : Accounts::Win::GenFailure;
    }
    if (rc == 0 && !out.Commit(ReplacementFile::Flush::Skip)) rc = Acl::FromErrno(errno);
    if (rc != 0) {
        copied.Error = rc;
        return copied;
    }
    digest.Finish();
    copied.Size = done;
    copied.Md5 = digest.HexDigest();
    return copied;
}

// ---------------------------------------------------------------- the deployment

// A file to copy: where from, where to, and what its template row says.
struct FileCopy {
    std::string Filename;
    std::string Source;
    std::string Target;
    int64_t Size = -1;
    std::string Md5;  // "" for the icon, which is not checked against a row
    UniqueFd SourceFd;
    Copied Result;
};

// What the copying work gives back to the loop thread.
struct Outcome {
    std::optional<Failure> Stopped;  // the copy could not be made (a folder, the child, a file)
    int32_t ShortcutError = 0;
};

// A deployment in three steps: what to copy is read and opened on the loop
// thread (Prepare), the copy and the shortcuts are made away from it (Work:
// files, descriptors and child processes only), and the rows, the reply
// and the removal of earlier copies follow on the loop thread (Finish).
class Deployment : public std::enable_shared_from_this<Deployment> {
public:
    Deployment(int32_t versionId, std::string username, bool copyFiles, std::string command,
               FrontendCache::Events events)
        : m_versionId(versionId),
          m_username(std::move(username)),
          m_copyFiles(copyFiles),
          m_command(std::move(command)),
          m_events(std::move(events)) {}

    // Runs the whole deployment, the copying on the worker when one is given.
    void Run(LoopWorker* worker) {
        m_worker = worker;
        if (!Prepare()) return;
        if (worker != nullptr) {
            m_cancel = &worker->CancelFlag();
            m_childLimits.Cancel = m_cancel;
            const std::shared_ptr<Deployment> self = shared_from_this();
            if (worker->Start([self] { self->Work(); }, [self] { self->Finish(); })) return;
            m_cancel = nullptr;
            m_childLimits.Cancel = nullptr;
        }
        Work();
        Finish();
    }

private:
    bool Prepare() {
        // The journal's entries of the deployment's lines name the user.
        const Globals::LogFields fields({{Globals::UserField, m_username}});
        try {
            if (!ReadTemplate()) return false;
            ResolveAccount();
            ReadUserPaths();
            ChooseFolders();
            CollectCopies();
            PrepareShortcuts();
            return true;
        } catch (const Failure& failure) {
            Fail(failure, true);
        } catch (...) {
            const ErrorRecord record = Globals::CaptureError();
            Globals::ReportError("frmClientService.FrontendVersionDeploy", record);
            Fail({record.Number, Globals::FormatErrorOneLine(record)}, true);
        }
        return false;
    }

    // Away from the loop thread: no database, hive, log or socket here.
    void Work() {
        try {
            Copy(m_copies);
            for (size_t i = m_firstFile; i < m_copies.size() && !m_outcome.Stopped; ++i) {
                const FileCopy& file = m_copies[i];
                const bool matches = file.Result.Size == file.Size && file.Result.Md5 == file.Md5;
                if (file.Result.Error != 0 || !matches) {
                    const int32_t code = file.Result.Error != 0 ? file.Result.Error : kInvalidData;
                    m_outcome.Stopped = FailureOf(code, CopyingText(file.Source, file.Target));
                }
            }
            if (!m_outcome.Stopped) MakeShortcuts();
        } catch (const Failure& failure) {
            m_outcome.Stopped = failure;
        } catch (...) {
            m_outcome.Stopped = FailureOf(Accounts::Win::GenFailure);
        }
        for (FileCopy& file : m_copies) file.SourceFd.Reset();
    }

    void Finish() {
        const Globals::LogFields fields({{Globals::UserField, m_username}});
        // The link that gave the order has gone: what was made goes, and
        // nothing is sent on a link that did not ask for it.
        const bool stands = !m_events.OrderStands || m_events.OrderStands();
        try {
            InsertRow();
            RecordCopies();
            if (m_outcome.Stopped) throw *m_outcome.Stopped;
            for (const auto& [path, contents] : m_shortcuts) Globals::LogMessage("Creating " + Quoted(path));
            if (m_outcome.ShortcutError != 0) throw FailureOf(m_outcome.ShortcutError);
            if (!stands) throw FailureOf(kOperationAborted);
        } catch (const Failure& failure) {
            Fail(failure, stands);
            return;
        } catch (...) {
            const ErrorRecord record = Globals::CaptureError();
            Globals::ReportError("frmClientService.FrontendVersionDeploy", record);
            Fail({record.Number, Globals::FormatErrorOneLine(record)}, stands);
            return;
        }
        // The earlier copies go on the worker too; the users hear of the new
        // one once they have.
        const std::shared_ptr<Deployment> self = shared_from_this();
        RemoveEarlierCopies([self](bool) {
            SweepUnnamedCopies();
            if (self->m_events.Deployed) self->m_events.Deployed(self->m_versionId);
        });
    }

    bool ReadTemplate() {
        auto row = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendVersionID = ? AND Username Is Null", {int64_t{m_versionId}});
        if (row->IsEOF()) {
            row->Close();
            const LocalLink::Message error = LocalLink::GeneralErrorMessage(
                87, "Unable to locate template frontend version #" + std::to_string(m_versionId));
            m_events.Reply(error.Command, error.Params);
            return false;
        }
        for (int i = 0; i < row->FieldCount(); ++i) m_template.emplace_back(row->FieldName(i), row->Field(i));
        row->Close();
        m_templateFolder = Util::AddBackslash(Field("FrontendLocation"));
        m_frontendId = static_cast<int32_t>(Jet::ToLong(Value("FrontendID")));
        return true;
    }
    Jet::Value Value(const std::string& name) const {
        for (const auto& [column, value] : m_template)
            if (Util::UCase(column) == Util::UCase(name)) return value;
        return Jet::Null{};
    }
    std::string Field(const std::string& name) const { return Jet::ToText(Value(name)); }

    // The account must be a user of this machine; its rows must be its own.
    void ResolveAccount() {
        if (AccountFiles::AccountOf(m_username, m_account) != 0) throw FailureOf(kNoneMapped);
        m_adminGid = Util::MachineNaming().AdminGid;
        m_home = m_account.Home + "/";
    }

    void ReadUserPaths() {
        auto row = Globals::OpenRecordset("SELECT * FROM UserPaths WHERE FullUsername = ?", {m_username});
        if (row->IsEOF()) {
            row->Close();
            return;
        }
        const std::string rowName = Jet::ToText(row->Field("FullUsername"));
        const std::string appData = Jet::ToText(row->Field("LocalSettingsAppDataPath"));
        const std::string desktop = Jet::ToText(row->Field("DesktopPath"));
        const std::string startMenu = Jet::ToText(row->Field("StartMenuPath"));
        row->Close();
        if (rowName != m_username && !AccountFiles::NameIsUid(rowName, m_account.Uid)) throw FailureOf(kNoneMapped);
        // Folders the helper reported count only inside the user's home.
        auto inHome = [this](const std::string& folder) {
            return !folder.empty() && ConfinedPaths::IsWithin(m_home, folder) ? Util::AddBackslash(folder)
                                                                               : std::string();
        };
        m_appData = inHome(appData);
        m_desktop = inHome(desktop);
        m_startMenu = inHome(startMenu);
    }

    void ChooseFolders() {
        std::string base;
        switch (Jet::ToLong(Value("DestinationLocation"))) {
            case 1:
                if (!m_appData.empty()) {
                    base = m_appData + kFrontendsFolder;
                    m_inHome = true;
                } else {
                    base = Win32::ProgramFilesPath() + kFrontendsFolder;
                }
                break;
            case 2: base = Win32::ProgramFilesPath() + kFrontendsFolder; break;
            case 3: base = Field("CustomDestinationLocation"); break;
            default: throw FailureOf(kInvalidParameter);
        }
        if (m_inHome) {
            m_root = m_account.Home;
        } else if (const ConfinedPaths::Roots roots = ConfinedPaths::FrontendRoots();
                   base.empty() || !ConfinedPaths::FindRoot(roots, base, m_root)) {
            Globals::LogMessage("Refused " + m_command + " of version " + std::to_string(m_versionId) + " to \"" +
                                base + "\": " +
                                (base.empty() ? std::string("no custom folder is set")
                                              : ConfinedPaths::OutsideRootsReason(roots)));
            throw FailureOf(ConfinedPaths::Refused);
        }
        const std::string versionFolder = Util::AddBackslash(base) + std::to_string(m_frontendId) + "/" +
                                          std::to_string(m_versionId) + "/";
        m_copyFolder = ChooseCopyFolder(m_root, versionFolder, !m_inHome);
        if (const std::string icon = Field("IconFile"); IsCleanRelative(icon)) m_iconPath = m_copyFolder + icon;
        m_desktopShortcut = ShortcutPath(m_desktop, Field("DesktopIconPath"));
        m_menuShortcut = ShortcutPath(m_startMenu, Field("MenuIconPath"));
    }
    static std::string ShortcutPath(const std::string& folder, const std::string& name) {
        if (folder.empty() || name.empty()) return {};
        if (!IsCleanRelative(name)) {
            Globals::LogMessage("Refusing the shortcut name " + Quoted(name));
            return {};
        }
        return folder + name + ".desktop";
    }

    // The row of the copy, once its files have been copied.
    void InsertRow() {
        auto row = Globals::OpenRecordset("SELECT * FROM DeployedFrontends");
        row->AddNew();
        for (const char* column : {"FrontendID", "FrontendVersionID", "FrontendName", "FrontendFilename",
                                   "AllowedAccessVersions", "MDWPath", "FriendlyVersionNumber", "IconFile",
                                   "DestinationLocation", "CustomDestinationLocation", "FileCount"}) {
            row->SetField(column, Value(column));
        }
        row->SetField("Username", m_username);
        row->SetField("FrontendLocation", m_copyFolder);
        row->SetField("DesktopIconPath", Util::NullIfEmpty(m_desktopShortcut));
        row->SetField("MenuIconPath", Util::NullIfEmpty(m_menuShortcut));
        m_key = Jet::ToLong(row->Field("DeployedFrontendID"));
        row->Update();
        row->Close();
    }

    // The icon (for both orders) and, when copying, every file of the
    // template, each opened and checked against its row before any copy.
    void CollectCopies() {
        if (!m_iconPath.empty()) {
            FileCopy icon;
            icon.Source = m_templateFolder + Field("IconFile");
            icon.Target = m_iconPath;
            struct stat info {};
            if (OpenTemplateFile(icon.Source, icon.SourceFd, info) == 0) {
                icon.Size = info.st_size;
                m_copies.push_back(std::move(icon));
            }
        }
        m_firstFile = m_copies.size();
        if (m_copyFiles) {
            auto files = Globals::OpenRecordset("SELECT * FROM DeployedFrontendFiles WHERE DeployedFrontendID = ?",
                                                {Value("DeployedFrontendID")});
            for (; !files->IsEOF(); files->MoveNext()) {
                FileCopy file;
                file.Filename = Jet::ToText(files->Field("Filename"));
                file.Source = m_templateFolder + file.Filename;
                file.Target = m_copyFolder + file.Filename;
                file.Size = Jet::IsNull(files->Field("FileSize")) ? -1 : Jet::ToLong(files->Field("FileSize"));
                file.Md5 = Util::LCase(Jet::ToText(files->Field("MD5Hash")));
                m_copies.push_back(std::move(file));
            }
            files->Close();
        } else {
            Globals::LogMessage("Not copying files for this deployment");
        }
        for (size_t i = m_firstFile; i < m_copies.size(); ++i) OpenSource(m_copies[i]);
    }

    // One row per file that arrived, written together, so that a failure
    // removes it with the rest.
    void RecordCopies() {
        if (m_firstFile == 1 && m_copies[0].Result.Error != 0) {
            Globals::LogMessage("Unable to copy " + Quoted(m_copies[0].Source) + " to " + Quoted(m_copies[0].Target) +
                                ".");
        }
        auto db = Globals::Database();
        db->BeginTrans();
        try {
            for (size_t i = m_firstFile; i < m_copies.size(); ++i) {
                const FileCopy& file = m_copies[i];
                if (file.Result.Error != 0 || file.Result.Size < 0) continue;
                Globals::ExecuteSQL(
                    "INSERT INTO DeployedFrontendFiles (DeployedFrontendID, Filename, FileSize, MD5Hash) "
                    "VALUES (?, ?, ?, ?)",
                    {m_key, file.Filename, file.Result.Size, file.Result.Md5});
            }
            db->CommitTrans();
        } catch (...) {
            db->Rollback();
            throw;
        }
    }

    // Opens a template file and checks its size against its row before any
    // copy is made from it; its content is checked while it is copied.
    void OpenSource(FileCopy& file) {
        if (!IsCleanRelative(file.Filename)) throw FailureOf(kInvalidParameter, CopyingText(file.Source, file.Target));
        Globals::LogMessage("Copying " + Quoted(file.Source) + " to " + Quoted(file.Target));
        struct stat info {};
        const int32_t rc = OpenTemplateFile(file.Source, file.SourceFd, info);
        if (rc != 0) throw FailureOf(rc, CopyingText(file.Source, file.Target));
        if (info.st_size != file.Size) throw FailureOf(kInvalidData, CopyingText(file.Source, file.Target));
    }

    void Copy(std::vector<FileCopy>& copies) {
        if (!m_inHome) {
            UniqueFd copyFolder;
            int32_t rc = ConfinedPaths::OpenFolder(m_root, m_copyFolder, true, copyFolder);
            if (rc == 0) rc = SetUserFilePerms(copyFolder.Get(), m_account.Uid, m_adminGid, kFull, true);
            if (rc != 0) throw FailureOf(rc);
            for (FileCopy& file : copies) {
                if (m_cancel != nullptr && m_cancel->load()) throw FailureOf(AsUser::Cancelled);
                file.Result = CopyIntoShared(file.SourceFd.Get(), m_root, file.Target, m_account.Uid, m_adminGid);
            }
            return;
        }
        const UserLists folderLists = HomeLists(m_adminGid, kFull, true);
        const UserLists fileLists = HomeLists(m_adminGid, kReadWrite, false);
        std::vector<AsUser::Item> items;
        auto makeFolder = [&](const std::string& folder) {
            AsUser::Item item;
            item.What = AsUser::Action::MakeFolders;
            item.Path = folder;
            item.Mode = 0700;
            item.Access = folderLists.Access;
            item.DefaultAccess = folderLists.Default;
            items.push_back(std::move(item));
        };
        makeFolder(m_copyFolder);
        std::vector<size_t> copyItems;
        for (const FileCopy& file : copies) {
            makeFolder(Util::GetDirectory(file.Target));
            AsUser::Item item;
            item.What = AsUser::Action::CopyFile;
            item.Path = file.Target;
            item.SourceFd = file.SourceFd.Get();
            item.Access = fileLists.Access;
            copyItems.push_back(items.size());
            items.push_back(std::move(item));
        }
        const std::vector<AsUser::Result> results = AsUser::Run(m_account, items, m_childLimits);
        if (results[0].Error != 0) throw FailureOf(results[0].Error);
        for (size_t i = 0; i < copies.size(); ++i) {
            const AsUser::Result& folder = results[copyItems[i] - 1];
            const AsUser::Result& copied = results[copyItems[i]];
            copies[i].Result.Error = folder.Error != 0 ? folder.Error : copied.Error;
            copies[i].Result.Size = copied.Size;
            copies[i].Result.Md5 = copied.Md5;
        }
    }

    // The launchers' text, with and without the copy's own icon (known only
    // once the copy is made).
    void PrepareShortcuts() {
        // How long a child of the user's may take before it is killed.
        m_childLimits.MinimumWaitMs = AccountFiles::ChildLimits().MinimumWaitMs;
        if (m_desktopShortcut.empty() && m_menuShortcut.empty()) return;
        cShellLink link;
        link.Path(Util::Self());
        link.Arguments("-start_frontend " + std::to_string(m_frontendId) + " \"" +
                       Util::Replace(Field("FrontendName"), "\"", "''") + "\"");
        for (const std::string& path : {m_desktopShortcut, m_menuShortcut}) {
            if (path.empty()) continue;
            ShortcutText text;
            link.SetIconLocation(m_iconPath, 0);
            if (!m_iconPath.empty()) text.WithIcon = link.Contents(path);
            link.SetIconLocation(Util::Self(), ProgramIcons::StandardShortcutGroup);
            text.Washed = link.Contents(path);
            m_shortcuts.emplace_back(path, std::move(text));
        }
    }

    // The desktop and Start menu launchers, written as the user.
    void MakeShortcuts() {
        if (m_shortcuts.empty()) return;
        const bool iconCopied = m_firstFile == 1 && m_copies[0].Result.Error == 0 && m_copies[0].Result.Size > 0;
        const UserLists lists = HomeLists(m_adminGid, kFull, false);
        std::vector<AsUser::Item> items;
        for (const auto& [path, text] : m_shortcuts) {
            AsUser::Item folder;
            folder.What = AsUser::Action::MakeFolders;
            folder.Path = Util::GetDirectory(path);
            folder.Mode = 0755;
            items.push_back(folder);
            AsUser::Item file;
            file.What = AsUser::Action::WriteFile;
            file.Path = path;
            file.Data = iconCopied ? text.WithIcon : text.Washed;
            file.Mode = 0755;
            file.Access = lists.Access;
            items.push_back(std::move(file));
        }
        for (const AsUser::Result& result : AsUser::Run(m_account, items, m_childLimits)) {
            if (result.Error != 0) {
                m_outcome.ShortcutError = result.Error;
                return;
            }
        }
    }

    // The half-made copy goes with its rows; the shortcuts an earlier copy
    // of the user holds stay where they are. The server hears why, when the
    // link that gave the order is still there.
    void Fail(const Failure& failure, bool reply) {
        if (failure.Code == AsUser::TimedOut || failure.Code == AsUser::Cancelled) {
            Globals::LogMessage("The copy of frontend version #" + std::to_string(m_versionId) + " for " + m_username +
                                (failure.Code == AsUser::TimedOut
                                     ? " did not finish in time: its process was killed"
                                     : " was cancelled: its process was killed"));
        }
        const std::shared_ptr<Deployment> self = shared_from_this();
        auto answer = [self, failure, reply](bool) {
            SweepUnnamedCopies();
            if (!reply) {
                Globals::LogMessage("Deployment of frontend version #" + std::to_string(self->m_versionId) + " for " +
                                    self->m_username + " undone: the server link that ordered it has gone");
                return;
            }
            const LocalLink::Message error = LocalLink::GeneralErrorMessage(failure.Code, failure.Text, {self->m_command});
            self->m_events.Reply(error.Command, error.Params);
        };
        if (m_key == 0) {
            answer(true);
            return;
        }
        // The half-made copy's files go on the worker (a child of the user's
        // may be stopped); the server hears of the failure once they have.
        const auto earlier = std::make_shared<std::set<std::string>>();
        auto rows = Globals::OpenRecordset(
            "SELECT DesktopIconPath, MenuIconPath FROM DeployedFrontends WHERE FrontendID = ? AND Username = ? "
            "AND DeployedFrontendID <> ?",
            {int64_t{m_frontendId}, m_username, m_key});
        for (; !rows->IsEOF(); rows->MoveNext()) {
            earlier->insert(Jet::ToText(rows->Field("DesktopIconPath")));
            earlier->insert(Jet::ToText(rows->Field("MenuIconPath")));
        }
        rows->Close();
        FrontendCache::Events quiet = m_events;
        quiet.Removed = nullptr;
        FrontendCache::RemoveDeployedFrontend(
            m_key, m_username, quiet, [earlier](const std::string& path) { return earlier->count(path) > 0; },
            m_worker, {}, answer);
    }

    // A removal knows only the files a copy recorded: a partial file, or a
    // whole copy whose deployment a kill stopped, goes with the sweep.
    static void SweepUnnamedCopies() {
        try {
            OrphanCopies::Sweep();
        } catch (...) {
            Globals::HandleError("frmClientService.FrontendVersionDeploy");
        }
    }

    // The user's earlier copies of the frontend, except what the new one uses.
    void RemoveEarlierCopies(const FrontendCache::AfterRemoval& then) {
        const std::string copyFolder = m_copyFolder;
        const std::set<std::string> shortcuts{m_desktopShortcut, m_menuShortcut};
        FrontendCache::RemoveAllFrontendVersions(
            m_frontendId, m_username, true, m_events, m_key,
            [copyFolder, shortcuts](const std::string& path) {
                return ConfinedPaths::IsWithin(copyFolder, path) || (!path.empty() && shortcuts.count(path) > 0);
            },
            m_worker, then);
    }

    // A launcher's text for either icon.
    struct ShortcutText {
        std::string WithIcon;
        std::string Washed;
    };

    int32_t m_versionId;
    LoopWorker* m_worker = nullptr;
    std::string m_username;
    bool m_copyFiles;
    std::string m_command;
    const FrontendCache::Events m_events;

    std::vector<std::pair<std::string, Jet::Value>> m_template;
    std::string m_templateFolder;
    int32_t m_frontendId = 0;
    AsUser::Account m_account;
    uint32_t m_adminGid = 0;
    std::string m_home;
    std::string m_appData;
    std::string m_desktop;
    std::string m_startMenu;
    bool m_inHome = false;
    std::string m_root;
    std::string m_copyFolder;
    std::string m_iconPath;
    std::string m_desktopShortcut;
    std::string m_menuShortcut;
    int64_t m_key = 0;

    // Handed to the work and filled by it.
    std::vector<FileCopy> m_copies;
    size_t m_firstFile = 0;
    std::vector<std::pair<std::string, ShortcutText>> m_shortcuts;
    AsUser::Limits m_childLimits;
    const std::atomic<bool>* m_cancel = nullptr;
    Outcome m_outcome;
};
}  // namespace

void FrontendVersionDeploy(int32_t FrontendVersionID, const std::string& username, bool copyFiles,
                           const std::string& command, const FrontendCache::Events& events, LoopWorker* worker) {
    std::make_shared<Deployment>(FrontendVersionID, username, copyFiles, command, events)->Run(worker);
}

bool Dispatch(const std::string& cmd, const std::string& params, const FrontendCache::Events& events,
              LoopWorker* worker) {
    if (cmd != "FRONTEND_DEPLOY" && cmd != "FRONTEND_MAKE_AVAILABLE") return false;
    const std::vector<std::string> fields = Util::SplitParams(params);
    if (fields.size() < 2) {
        events.Invalid();
        return true;
    }
    FrontendVersionDeploy(Util::toLong(fields[0]), fields[1], cmd == "FRONTEND_DEPLOY", cmd, events, worker);
    return true;
}
}  // namespace FrontendDeploy
