#pragma once
// Moving the repository to another folder, using a repository that is there,
// or making a new one there, without any window: the checks of the new
// folder, then the change itself in an order that never leaves the service
// or the panel on a half-moved repository.
//
// Only a folder root's own is taken (FolderTrust: it and every folder above
// it root's or the administrators', writable by no one else, no link on the
// way), so that no other user can swap it, or a folder above it, during the
// change; both folders are then worked on through their descriptors.
//
// The change (Apply), step by step:
//  1. the record's lock is taken (one change at a time) and the repository's
//     (RepositoryLock: a backup or a check that runs ends first), then the server
//     service stopped when it runs, and waited for; it may then write to
//     both folders (a move killed midway is finished or undone by the
//     service's next start);
//  2. let go of the database (the window's lists, the cached recordsets, the
//     program's connection) and refuse when another program still holds it;
//  3. full control for the administrators and the system on both folders;
//  4. moving or creating: a record of the change is written beside the hive
//     (see RepositoryMoveRecord) listing the new folder's entries, then each
//     goes to the trash and the record says where; moving: the record lists
//     the old folder's entries too, and on one volume each is renamed into
//     the new folder; across volumes the content is copied, every file's
//     size and MD5 compared with the digest taken while copying, and the
//     database's quick check run; the new folder is flushed to the disk and
//     the record says the content has moved;
//  5. the database is opened at the new place (created from the template for
//     a new repository), a moved one's stored paths rewritten in one
//     transaction, and only then the setting "Repository Path" stored and
//     the record of the move removed; the window binds its lists again;
//  6. the service may write to the new folder only, and is started again
//     when it ran;
//  7. the old repository removed (moving), or the question whether to delete
//     it (using an existing one).
// A failure before the setting is stored undoes what was done (renames
// reversed, a partial copy removed, stored paths pointed back, cleared items
// back from the trash),
// reopens the old database, starts the service again when it ran (one whose
// stop outlasted the wait once it has ended), and names the failed step with
// its error: the old location stays in force.
// A start that fails at the new place is reported; the new location stays in
// force and the old repository is kept.
//
// A program killed during a move leaves its record: the service or the panel,
// at its next start, finishes the move when the content had moved and undoes
// it otherwise (RepositoryMoveRecovery).
//
// Folders compare as resolved paths, exactly.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "LocalFileSystemRule.h"
#include "FileDigests.h"
#include "RepositoryLock.h"
#include "RepositoryMoveRecord.h"
#include "RepositoryRelocationHost.h"
#include "UniqueFd.h"

class RepositoryRelocation {
public:
    enum Choice : int32_t { Cancelled = 0, Move = 1, UseExisting = 2, CreateNew = 3 };

    // The service's operations (ServiceControl by default): status 0 not
    // installed, 1 stopped, 4 running; Windows error codes.
    struct ServiceOperations {
        std::function<int32_t()> Status;
        std::function<int32_t()> Stop;
        std::function<int32_t()> Start;
        std::function<std::string()> StartFailureReport;
        // Lets the service write to these folders (a sandboxed service
        // writes only where its unit says); 0 or a Windows code.
        std::function<int32_t(const std::vector<std::string>&)> AllowWrites;
        // The stop asked for is no longer wanted (the wait for it gave up).
        std::function<int32_t()> WithdrawStop;
    };

    struct Outcome {
        bool Closes = false;   // the options dialog may close
        std::string Message;   // for the administrator, with the critical icon; empty for none
    };

    static constexpr int64_t StopWaitMs = 30000;  // scaled by TESSALY_TIME_SCALE
    static constexpr const char* NoLocationText = "You must specify a repository location.";
    static constexpr const char* NotLocalText = "The repository must be stored on a local file system.";
    static constexpr const char* MissingText = "The repository location you specified does not exist.";
    static constexpr const char* NestedText =
        "The new repository location cannot be inside the current repository or contain it.";
    static constexpr const char* InUseText = "The repository database is in use by another program.";
    static constexpr const char* UntrustedText =
        "The folder and every folder above it must belong to root or the administrators group and be writable by "
        "no one else.";

    explicit RepositoryRelocation(RepositoryRelocationHost& host);

    // The checks of a chosen folder against the current one, in order: the
    // refusal's text, or empty when the folder may be used.
    std::string Check(const std::string& oldPath, const std::string& newPath) const;
    // The same folder once both are resolved (links, "..", a trailing "/").
    static bool SameFolder(const std::string& oldPath, const std::string& newPath);
    // 2 the folder holds Frontends.mdb, 1 it exists and is empty, else 0.
    static int32_t GetRepositoryState(const std::string& path);

    // Carries out a choice (Move, UseExisting or CreateNew) for a folder
    // that passed Check and is not the same folder.
    Outcome Apply(const std::string& oldPath, const std::string& newPath, Choice choice);

    LocalFileSystemRule& FileSystemRule() { return m_rule; }
    void SetServiceOperations(ServiceOperations operations) { m_service = std::move(operations); }
    // The database a new repository starts from (the program's template by default).
    void SetTemplateDatabase(std::string path) { m_templateDatabase = std::move(path); }

private:
    struct Failure {
        std::string Step;
        std::string Error;
    };
    void Begin(const std::string& step);
    void TakeLock();
    void OpenFolders();
    void WriteRecord();
    [[noreturn]] void Fail(const std::string& error) const;
    void StopServiceAndWait();
    void AllowServiceWrites();
    void StartServiceOnceStopped();
    void ReleaseDatabase();
    void SetPermissions();
    void SecureMovedContent();
    void ClearNewFolder();
    void RecordStep(RepositoryMoveRecord::Step step);
    void EndMoveRecord();
    void MoveContent();
    void RenameEntries();
    void CopyAndVerify();
    void VerifyCopiedFile(const CopiedFile& file, const FileDigests::Result& copy) const;
    void QuickCheck(const std::string& databaseFile) const;
    void OpenAtNewPlace();
    void StoreLocation();
    Outcome StartServiceAgain();
    void RemoveOldRepository();
    void Undo();
    void CloseProgramDatabase();

    RepositoryRelocationHost& m_host;
    LocalFileSystemRule m_rule;
    ServiceOperations m_service;
    std::string m_templateDatabase;

    // The run in progress.
    std::string m_old;  // with a trailing separator
    std::string m_new;
    Choice m_choice = Cancelled;
    std::string m_step;
    bool m_serviceRan = false;
    bool m_stopAsked = false;  // the service took the stop control
    bool m_sameVolume = false;
    RepositoryMoveRecord m_moveRecord;  // held from before the service stops to the setting stored
    RepositoryLock m_repositoryLock;    // the old folder's, for as long
    bool m_recorded = false;            // a record of the change is written
    RepositoryMoveRecord::Content m_content;  // what the record says
    UniqueFd m_oldFolder;
    UniqueFd m_newFolder;
    std::function<std::string()> m_savedDatabasePath;
};
