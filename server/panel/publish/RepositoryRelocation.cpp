#include "RepositoryRelocation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QThread>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "DatabaseHolders.h"
#include "DesktopTrash.h"
#include "FileSync.h"
#include "FolderListing.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "NTFSPermissions.h"
#include "ProgramHooks.h"
#include "FileDigests.h"
#include "RepositoryMoveRecovery.h"
#include "RepositoryPathRewrite.h"
#include "ServiceControl.h"
#include "TreeRemoval.h"
#include "Util.h"
#include "UtilIdentity.h"
#include "UtilPaths.h"
#include "UtilTimeScale.h"

namespace {
namespace fs = std::filesystem;

// A step that failed, with what went wrong.
struct StepFailed {
    std::string Error;
};

std::string Resolved(const std::string& path) {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(fs::path(path), error);
    if (error) resolved = fs::path(path).lexically_normal();
    std::string text = resolved.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// True when inner lies strictly inside outer (both resolved).
bool Inside(const std::string& inner, const std::string& outer) {
    const std::string prefix = outer == "/" ? outer : outer + "/";
    return inner.size() > prefix.size() && inner.compare(0, prefix.size(), prefix) == 0;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " \"" + path + "\": " + std::strerror(errno);
}

std::string CodeText(int32_t code) { return "Error " + std::to_string(code) + ": " + Win32::GetErrorString(code); }

std::string UntrustedLocationText(const std::string& folder, const std::string& why) {
    return "The repository location \"" + folder + "\" cannot be used: " + why + ".\n\n" +
           RepositoryRelocation::UntrustedText;
}

// The names in an open folder, a volume's trash left out; raises on failure.
std::vector<std::string> TopLevelNames(int folder, const std::string& path) {
    int error = 0;
    std::vector<std::string> names = FolderListing::NamesIn(folder, &error);
    if (error != 0) {
        errno = error;
        throw StepFailed{ErrnoText("Cannot read", path)};
    }
    std::erase_if(names, RepositoryMoveRecovery::IsVolumeTrash);
    return names;
}

}  // namespace

RepositoryRelocation::RepositoryRelocation(RepositoryRelocationHost& host) : m_host(host) {
    m_service.Status = [] { return ServiceControl::GetServiceStatus(); };
    m_service.Stop = [] { return ServiceControl::StopService(); };
    m_service.WithdrawStop = [] { return ServiceControl::WithdrawStop(); };
    m_service.Start = [] { return ServiceControl::StartService(); };
    m_service.StartFailureReport = [] { return ServiceControl::StartFailureReport(); };
    m_service.AllowWrites = [](const std::vector<std::string>& folders) {
        return ServiceControl::SetWritableFolders("repository", folders);
    };
}

std::string RepositoryRelocation::Check(const std::string& oldPath, const std::string& newPath) const {
    if (newPath.empty()) return NoLocationText;
    if (!m_rule.IsLocalFileSystem(newPath)) {
        // A missing folder on a local path is reported as missing, not as remote.
        std::error_code error;
        if (newPath.front() == '/' && !fs::exists(newPath, error)) return MissingText;
        return NotLocalText;
    }
    std::error_code error;
    if (!fs::is_directory(newPath, error)) return MissingText;
    if (const std::string why = Util::MachineFolderTrust().WhyUntrusted(newPath); !why.empty())
        return UntrustedLocationText(newPath, why);
    const std::string oldResolved = Resolved(oldPath);
    const std::string newResolved = Resolved(newPath);
    if (Inside(newResolved, oldResolved) || Inside(oldResolved, newResolved)) return NestedText;
    return {};
}

bool RepositoryRelocation::SameFolder(const std::string& oldPath, const std::string& newPath) {
    return Resolved(oldPath) == Resolved(newPath);
}

int32_t RepositoryRelocation::GetRepositoryState(const std::string& path) {
    if (GlobalsServer::IsOkayRepositoryDir(path, true)) return 2;
    if (GlobalsServer::IsOkayRepositoryDir(path, false)) return 1;
    return 0;
}

void RepositoryRelocation::Begin(const std::string& step) {
    m_step = step;
    Globals::LogMessage("Repository change: " + step);
    m_host.BeforeStep(step);
}

void RepositoryRelocation::Fail(const std::string& error) const { throw StepFailed{error}; }

RepositoryRelocation::Outcome RepositoryRelocation::Apply(const std::string& oldPath, const std::string& newPath,
                                                          Choice choice) {
    m_old = Util::AddBackslash(Resolved(oldPath));
    m_new = Util::AddBackslash(Resolved(newPath));
    m_choice = choice;
    m_serviceRan = false;
    m_stopAsked = false;
    m_recorded = false;
    m_content = {m_old, m_new, RepositoryMoveRecord::Step::Moving, {}, {}, {}};
    m_savedDatabasePath = Globals::Hooks().DatabasePath;
    bool released = false;
    try {
        TakeLock();
        StopServiceAndWait();
        released = true;
        AllowServiceWrites();
        ReleaseDatabase();
        OpenFolders();
        SetPermissions();
        if (choice == Move || choice == CreateNew) ClearNewFolder();
        if (choice == Move) {
            MoveContent();
            SecureMovedContent();
            RecordStep(RepositoryMoveRecord::Step::Moved);
        }
        OpenAtNewPlace();
        StoreLocation();
        GlobalsServer::SecureRepositoryFiles();
        EndMoveRecord();
    } catch (...) {
        std::string error;
        try {
            throw;
        } catch (const StepFailed& failed) {
            error = failed.Error;
        } catch (const std::exception& e) {
            error = e.what();
        } catch (...) {
            error = "Unknown error";
        }
        const std::string step = m_step;
        Globals::LogMessage("Repository change failed while " + step + ": " + error);
        if (released) {
            Undo();
        } else {
            EndMoveRecord();
            if (m_serviceRan) StartServiceOnceStopped();
        }
        return {false, "The repository location was not changed: the step \"" + step + "\" failed.\n\n" + error};
    }
    Globals::Hooks().DatabasePath = m_savedDatabasePath;
    m_host.ReopenDatabase();
    if (const int32_t code = m_service.AllowWrites({m_new}))
        Globals::LogMessage("The service may still write to \"" + m_old + "\": " + CodeText(code));
    Outcome started = StartServiceAgain();
    if (!started.Closes) return started;
    RemoveOldRepository();
    return {true, {}};
}

// Before the service stops: a second panel's change, or a start that would
// finish or undo one, waits for this one to end.
void RepositoryRelocation::TakeLock() {
    Begin("Taking the lock of the repository change");
    if (!m_moveRecord.TryLock()) Fail("Another program is moving the repository.");
    // A backup or a check of the repository ends before anything moves, and
    // none begins until the setting names the folder in force.
    std::string why;
    const UniqueFd old = Util::MachineFolderTrust().Open(m_old, why);
    if (old.Valid() && !m_repositoryLock.Take(old.Get(), RepositoryLock::Kind::Exclusive,
                                              RepositoryLock::LoggedWait("Moving the repository")))
        Fail(ErrnoText("Cannot lock the repository", m_old));
}

// Both folders once, as root's own: every later step works from these.
void RepositoryRelocation::OpenFolders() {
    Begin("Opening the folders");
    std::string why;
    m_oldFolder = Util::MachineFolderTrust().Open(m_old, why);
    if (!m_oldFolder.Valid()) Fail(why);
    m_newFolder = Util::MachineFolderTrust().Open(m_new, why);
    if (!m_newFolder.Valid()) Fail(UntrustedLocationText(m_new, why));
}

void RepositoryRelocation::StopServiceAndWait() {
    Begin("Stopping the service");
    if (m_service.Status() != 4) return;
    m_serviceRan = true;
    const int32_t code = m_service.Stop();
    if (code != 0 && code != 1062)
        throw StepFailed{"Unable to stop the service:\n\n" + CodeText(code)};
    m_stopAsked = true;
    const int64_t deadline = Util::GetTickCountEx() + Util::ScaledInterval(StopWaitMs);
    while (m_service.Status() == 4) {
        if (Util::GetTickCountEx() > deadline) {
            if (m_service.WithdrawStop) m_service.WithdrawStop();
            throw StepFailed{"Unable to stop the service:\n\n" + CodeText(1053)};
        }
        QThread::msleep(50);
    }
}

void RepositoryRelocation::AllowServiceWrites() {
    Begin("Letting the service write to the new location");
    if (const int32_t code = m_service.AllowWrites({m_old, m_new}))
        Fail("The service's unit could not be given the new location:\n\n" + CodeText(code));
}

// A stop that did not end within its wait is withdrawn: a service that has
// not taken it yet (stopped by a signal, or too busy to read its controls)
// serves on once it reads both. One that took it may end later (closing
// thousands of links): it gets as long again, and once it has ended it is
// started again, so that a refused change never leaves the site without its
// server.
void RepositoryRelocation::StartServiceOnceStopped() {
    const int64_t deadline = Util::GetTickCountEx() + Util::ScaledInterval(StopWaitMs);
    while (m_stopAsked && m_service.Status() == 4 && Util::GetTickCountEx() <= deadline) QThread::msleep(50);
    if (m_service.Status() == 4) return;
    const int32_t code = m_service.Start();
    if (code != 0) Globals::LogMessage("The service could not be started again: " + CodeText(code));
}

void RepositoryRelocation::CloseProgramDatabase() {
    GlobalsServer::CloseRecordsets();
    Globals::CloseDatabase();
}

void RepositoryRelocation::ReleaseDatabase() {
    Begin("Releasing the database");
    m_host.ReleaseDatabase();
    CloseProgramDatabase();
    const auto holders = DatabaseHolders::Find(m_old + GlobalsServer::DatabaseFileName);
    if (!holders.empty()) Fail(std::string(InUseText) + "\n\n" + DatabaseHolders::Describe(holders.front()));
}

void RepositoryRelocation::SetPermissions() {
    Begin("Setting permissions");
    if (!NTFSPermissions::SetAdminAndSystemACLs(m_old))
        Fail("The permissions of \"" + m_old + "\" could not be set.");
    if (!NTFSPermissions::SetAdminAndSystemACLs(m_new)) Fail("The permissions of \"" + m_new + "\" could not be set.");
}

// What arrived by copy was made by this process: its group is the panel's,
// not the administrators'. The tree is theirs and root's alone again.
void RepositoryRelocation::SecureMovedContent() {
    Begin("Setting permissions of the moved repository");
    if (!NTFSPermissions::SetAdminAndSystemACLs(m_new)) Fail("The permissions of \"" + m_new + "\" could not be set.");
}

// The change is recorded beside the hive before the first entry is cleared
// or moved, with every entry it will touch, so that a program killed in the
// middle leaves it to be finished or undone at the next start
// (RepositoryMoveRecovery) instead of half in each folder, and the undo
// brings back what the new folder held.
void RepositoryRelocation::ClearNewFolder() {
    Begin("Recording the change");
    if (m_choice == Move) m_content.Moved = TopLevelNames(m_oldFolder.Get(), m_old);
    if (m_choice == CreateNew) m_content.Made = {GlobalsServer::DatabaseFileName};
    for (const std::string& name : TopLevelNames(m_newFolder.Get(), m_new)) m_content.ClearedEntries.push_back({name, {}});
    WriteRecord();
    m_recorded = true;
    Begin("Clearing the new folder");
    // Each entry's place in the Trash is recorded before it moves there.
    for (auto& cleared : m_content.ClearedEntries) {
        const std::string entry = m_new + cleared.Name;
        cleared.InTrash = DesktopTrash::ReservePlace(entry);
        if (cleared.InTrash.empty()) Fail("\"" + entry + "\" cannot be moved to the Trash.");
        WriteRecord();
        if (::renameat2(m_newFolder.Get(), cleared.Name.c_str(), AT_FDCWD, cleared.InTrash.c_str(), RENAME_NOREPLACE) !=
            0) {
            const std::string failed = ErrnoText("Cannot move to the Trash", entry);
            DesktopTrash::ReleasePlace(cleared.InTrash);
            Fail(failed);
        }
    }
}

void RepositoryRelocation::WriteRecord() {
    if (!RepositoryMoveRecord::Write(m_content))
        Fail(ErrnoText("Cannot write the record of the move", RepositoryMoveRecord::Path()));
}

void RepositoryRelocation::RecordStep(RepositoryMoveRecord::Step step) {
    m_content.Reached = step;
    WriteRecord();
}

void RepositoryRelocation::EndMoveRecord() {
    if (m_recorded && !RepositoryMoveRecord::Remove())
        Globals::LogMessage(ErrnoText("Cannot remove the record of the move", RepositoryMoveRecord::Path()));
    m_recorded = false;
    m_moveRecord.Unlock();
    m_repositoryLock.Release();
}

void RepositoryRelocation::MoveContent() {
    m_sameVolume = RepositoryMoveRecovery::SameVolume(m_oldFolder.Get(), m_newFolder.Get());
    if (m_sameVolume) RenameEntries();
    else CopyAndVerify();
    // Everything at the new place is on the disk before the move counts as
    // done: from then on it is finished forward and the old copy may go.
    if (FileSync::SyncTree(m_new) != 0 || (m_sameVolume && ::fsync(m_oldFolder.Get()) != 0))
        Fail(ErrnoText("Cannot flush", m_new));
}

void RepositoryRelocation::RenameEntries() {
    Begin("Moving the repository");
    for (const std::string& name : m_content.Moved) {
        if (::renameat2(m_oldFolder.Get(), name.c_str(), m_newFolder.Get(), name.c_str(), RENAME_NOREPLACE) != 0)
            Fail(ErrnoText("Cannot move", m_old + name));
    }
}

void RepositoryRelocation::CopyAndVerify() {
    Begin("Copying the repository");
    std::vector<CopiedFile> copied;
    std::string error;
    if (!m_host.CopyRepository(m_old, m_new, copied, error)) Fail(error);
    Begin("Verifying the copy");
    // The copies are read back on a few threads at once; the verdicts follow
    // the copy's order, so the first file that fails is the one named.
    std::vector<const CopiedFile*> files;
    std::vector<std::string> paths;
    std::vector<int64_t> sizes;
    for (const CopiedFile& file : copied) {
        if (file.How != CopiedFile::Way::Copied) continue;
        files.push_back(&file);
        paths.push_back(file.DestinationPath);
        sizes.push_back(file.BytesWritten);
    }
    const std::vector<FileDigests::Result> readBack = FileDigests::Of(paths, sizes);
    for (size_t i = 0; i < files.size(); ++i) VerifyCopiedFile(*files[i], readBack[i]);
    QuickCheck(m_new + GlobalsServer::DatabaseFileName);
}

void RepositoryRelocation::VerifyCopiedFile(const CopiedFile& file, const FileDigests::Result& copy) const {
    std::error_code error;
    const auto size = fs::file_size(file.DestinationPath, error);
    if (error || static_cast<int64_t>(size) != file.BytesWritten || file.BytesWritten != file.SourceBefore.Size)
        Fail("The copy of \"" + file.SourcePath + "\" has not the size of the original.");
    if (!copy.Regular || copy.Error != 0 || copy.Size != file.BytesWritten || copy.Md5 != file.Md5)
        Fail("The copy of \"" + file.SourcePath + "\" differs from the bytes that were written.");
}

void RepositoryRelocation::QuickCheck(const std::string& databaseFile) const {
    std::error_code error;
    if (!fs::exists(databaseFile, error)) return;
    auto db = Jet::Database::Open(databaseFile);
    std::string verdict;
    db->ForEachRow("PRAGMA quick_check", {}, [&](const std::vector<Jet::Value>& row) {
        verdict += (verdict.empty() ? "" : "; ") + Jet::ToText(row.at(0));
        return true;
    });
    db->Close();
    if (verdict != "ok") Fail("The copied database fails its check: " + verdict);
}

void RepositoryRelocation::OpenAtNewPlace() {
    Begin("Opening the database at the new location");
    const std::string databaseFile = m_new + GlobalsServer::DatabaseFileName;
    if (m_choice == CreateNew) {
        // The program's opening makes it from the template, but ends the
        // process when that fails; a failed copy here can still be undone.
        const std::string templateFile =
            m_templateDatabase.empty() ? Globals::TemplateDatabasePath() : m_templateDatabase;
        try {
            Globals::CopyTemplate(templateFile, databaseFile);
        } catch (...) {
            Fail("Cannot create \"" + databaseFile + "\" from \"" + templateFile + "\": " +
                 Globals::CaptureError().Description);
        }
    } else {
        // The program's opening ends the process on failure: open it once here.
        Jet::Database::Open(databaseFile)->Close();
    }
    Globals::Hooks().DatabasePath = [databaseFile] { return databaseFile; };
    Globals::InitializeDatabase();
    if (m_choice == Move) {
        Begin("Rewriting the stored paths");
        std::string newPath = m_new;
        RepositoryPathRewrite::UpdateRepositoryPaths(m_old, newPath);
    }
}

void RepositoryRelocation::StoreLocation() {
    Begin("Storing the repository location");
    GlobalsServer::SetRepositoryPath(m_new);
    if (GlobalsServer::RepositoryPath() != m_new) Fail("The setting \"Repository Path\" could not be stored.");
}

RepositoryRelocation::Outcome RepositoryRelocation::StartServiceAgain() {
    if (!m_serviceRan) return {true, {}};
    Begin("Starting the service");
    const int32_t code = m_service.Start();
    if (code == 0) return {true, {}};
    std::string message = "Unable to start the service:\n\n" + CodeText(code);
    const std::string report = m_service.StartFailureReport();
    if (!report.empty()) message += "\n\n" + report;
    return {false, message};
}

void RepositoryRelocation::RemoveOldRepository() {
    const std::string folder = Resolved(m_old);
    int error = 0;
    if (m_choice == Move) {
        Begin("Removing the old repository");
        // A volume without a trash: the copy has been verified.
        if (!m_sameVolume && DesktopTrash::MoveToTrash(folder).empty()) error = TreeRemoval::RemoveContent(m_oldFolder.Get());
        if (error == 0 && ::rmdir(folder.c_str()) != 0 && errno != ENOENT) error = errno;
        if (error != 0)
            Globals::LogMessage("The old repository \"" + m_old + "\" could not be removed: " + std::strerror(error));
    } else if (m_choice == UseExisting && m_host.ConfirmDeleteOldRepository(m_old)) {
        if (DesktopTrash::MoveToTrash(folder).empty() && TreeRemoval::RemoveContent(m_oldFolder.Get()) == 0)
            ::rmdir(folder.c_str());
    }
    m_oldFolder.Reset();
    m_newFolder.Reset();
}

void RepositoryRelocation::Undo() {
    CloseProgramDatabase();
    Globals::Hooks().DatabasePath = m_savedDatabasePath;
    if (m_recorded) {
        // A kill while undoing must lead to the undo being finished, not the move.
        m_content.Reached = RepositoryMoveRecord::Step::Moving;
        if (!RepositoryMoveRecord::Write(m_content))
            Globals::LogMessage(ErrnoText("Undo: cannot write the record of the move", RepositoryMoveRecord::Path()));
        GlobalsServer::SetRepositoryPath(m_old);
        RepositoryMoveRecovery::PutBack(m_content);
    }
    m_oldFolder.Reset();
    m_newFolder.Reset();
    try {
        Globals::InitializeDatabase();
        if (m_recorded) RepositoryMoveRecovery::RewritePathsBack(m_content);
    } catch (...) {
        Globals::HandleError("RepositoryRelocation.Undo");
    }
    EndMoveRecord();
    m_host.ReopenDatabase();
    if (const int32_t code = m_service.AllowWrites({m_old}))
        Globals::LogMessage("Undo: the service may still write to \"" + m_new + "\": " + CodeText(code));
    if (m_serviceRan) {
        const int32_t code = m_service.Start();
        if (code != 0) Globals::LogMessage("Undo: the service could not be started again: " + CodeText(code));
    }
}
