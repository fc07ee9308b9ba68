#pragma once
// One frontend as the panel holds it in memory: its row of Frontends, its
// permissions (FrontendGroups, FrontendUsers, FrontendWorkstations), its
// versions (FrontendVersions) and its extra files (FrontendFiles). The
// frontend editor loads, checks and saves one; the versions pane and the
// publishing steps load one, work on a Clone and save it in one go.
//
// Storage rules: an empty text is stored as Null and Null reads as ""; the
// lists of Access versions are comma-separated text, sorted when loaded; the
// source folder is stored with its trailing "/" and the source file relative
// to it; the admin password is encrypted in the row and plain in memory; the
// shortcut name columns in force (DesktopIconName, MenuIconName) are Null
// while their shortcut is disabled.
//
// The record remembers which version rows its load read. A save deletes only
// those of them that are no longer in Versions, so a version that another
// panel published in the meantime keeps its row. A record filled field by
// field has read none and deletes none.
//
// The record holds no database connection between calls; the checks open
// the source database (read-only) afresh each time they run.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "LongVector.h"
#include "StringVector.h"
#include "clsServerMainFrontendVersion.h"
#include "platform/jet/Recordset.h"

class clsDatabaseConnection;

class clsServerMainFrontend {
public:
    // Where a frontend's copies go on the workstations.
    enum Destination : int32_t { USER_PROFILE = 1, PROGRAM_FILES = 2, CUSTOM = 3 };
    static constexpr const char* DefaultUnavailableMessage =
        "<p>The application is currently undergoing maintenance.</p><p>Please try again in 15 minutes.</p>";

    // Runs Reset, which reads the id of the group "Everyone".
    clsServerMainFrontend();

    int32_t FrontendID = 0;  // 0: not stored yet
    std::string Name;
    std::string Description;
    std::string Notes;
    std::string SourcePath;      // the folder in which new releases are developed
    std::string SourceFilename;  // the full path of the source database
    std::string MDWPath;
    std::string AdminUsername;
    std::string AdminPassword;  // plain text
    bool CompileFrontend = false;
    LongVector CompileFrontendVersions;
    int32_t DestinationLocation = USER_PROFILE;
    std::string CustomDestinationLocation;
    LongVector AllowedAccessVersions;
    bool IsAvailable = true;
    std::string UnavailableMessage;
    bool OnDemandUpdate = false;
    bool DesktopIconEnabled = true;
    std::string DesktopIconName;
    bool MenuIconEnabled = true;
    std::string MenuIconName;  // may name subfolders of the menu
    std::string IconFile;      // "" for the default icon
    LongVector SelectedGroups;
    LongVector SelectedUsers;
    LongVector SelectedWorkstations;
    std::vector<clsServerMainFrontendVersion> Versions;  // in ascending FrontendVersionID when loaded
    StringVector SourceFiles;                            // relative to SourcePath

    // Reads the current row of rs (neither moved nor closed) with the
    // frontend's lists and versions, then answers IsValid(false). A failure is
    // reported and answers false.
    bool LoadFromRecordset(const Jet::Recordset& rs);
    // Adds a row (IsAdd) or writes the current row of rs, which must be this
    // frontend's, with the permissions, versions and extra files, in one
    // transaction. Any failure rolls all of it back, leaves the record as it
    // was and is raised to the caller (3022 for a name that another frontend
    // has). Answers FrontendID.
    int32_t SaveToRecordset(Jet::Recordset& rs, bool IsAdd);

    bool IsValid(bool AllowEmpty) const;
    // The field that the first failing check names; "" when valid.
    std::string ErrorField(bool AllowEmpty) const;
    // The message of the first failing check; "" when valid.
    std::string ErrorMessage(bool AllowEmpty) const;

    void Reset();
    // A copy that shares no list with this record and keeps the version ids
    // its load read.
    clsServerMainFrontend Clone() const;
    // The source database open read-only, or none for a file that is not of
    // a kind that is opened (no file name, .adp, .ade ...). A failure to open
    // is written to the text log and raised.
    std::unique_ptr<clsDatabaseConnection> Connect() const;
    // SourceFilename relative to SourcePath (asserts that it lies inside).
    std::string SourceFilenameRelative() const;
    // The friendly number that follows the last version's: "1.0.0" for the
    // first, "" when the last one's does not end in a number.
    std::string GenerateNewFriendlyVersionNumber() const;

private:
    struct Failure {
        std::string field;
        std::string message;
    };
    Failure FirstFailingCheck(bool AllowEmpty) const;
    Failure CheckAccessVersions(const clsDatabaseConnection& connection) const;
    std::string SourceFolder() const;  // SourcePath with its trailing "/"
    bool IsSourceFileInSourcePath() const;

    void ReadColumns(const Jet::Recordset& rs);
    void ReadListsAndVersions();
    void WriteFrontendRow(Jet::Recordset& rs, bool IsAdd);
    void WriteColumns(Jet::Recordset& rs) const;
    bool HaveVersionID(int32_t id) const;
    void SavePermissions(const std::string& Kind, const LongVector& vecIDs) const;
    void SaveVersions(bool IsAdd);
    void SaveSourceFiles() const;

    mutable std::string m_ErrorField;
    LongVector m_LoadedVersionIDs;  // the version rows the load read
};
