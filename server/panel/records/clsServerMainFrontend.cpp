/*
 * Moves one frontend between its database rows and memory, and checks it against the disk and its
 * source database. Loading reads the main row first, because the FrontendID found there keys the
 * later queries, and ends with the checks. Saving also starts with the main row, then writes
 * permissions, versions and extra files inside the same transaction. m_LoadedVersionIDs links the
 * two: the load fills it, and the save consults it before deleting a version row. The checks stop
 * at the first failure and leave its field name in m_ErrorField.
 */
#include "clsServerMainFrontend.h"

#include <map>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsPasswords.h"
#include "GlobalsServerRules.h"
#include "MDBTools.h"
#include "RecordFields.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilText.h"
#include "clsDatabaseConnection.h"
#include "platform/jet/JetError.h"

namespace {
const char* const kLoadSource = "clsServerMainFrontend.LoadFromRecordset";
const char* const kSaveSource = "clsServerMainFrontend.SaveToRecordset";

// The order of the stored text is not kept: "15,12,14" becomes 12, 14, 15, and the next save
// writes the list back in that order.
LongVector SortedList(const std::string& text) {
    LongVector list;
    list.FromString(text, ",");
    list.Sort();
    return list;
}

LongVector ToLongVector(const std::vector<int32_t>& values) {
    LongVector list;
    for (int32_t value : values) list.Add(value);
    return list;
}

// The text without its first n characters ("" when it is shorter).
std::string WithoutPrefix(const std::string& text, size_t n) { return n < text.size() ? text.substr(n) : ""; }
}  // namespace

// Going through Reset gives a new record and a reset one the same defaults; they replace the
// initial values written in the class.
clsServerMainFrontend::clsServerMainFrontend() { Reset(); }

// ---------------------------------------------------------------- loading

bool clsServerMainFrontend::LoadFromRecordset(const Jet::Recordset& rs) {
    try {
        ReadColumns(rs);
        ReadListsAndVersions();
    } catch (...) {
        // The record is not put back: fields read before the failure hold the new row's values,
        // the others what they held before.
        Globals::HandleError(kLoadSource);
        return false;
    }
    // False here does not mean that reading failed. The record is fully loaded, but a check did
    // not pass, for example because the source file is gone; ErrorMessage(false) tells which one.
    return IsValid(false);
}

void clsServerMainFrontend::ReadColumns(const Jet::Recordset& rs) {
    using namespace RecordFields;
    FrontendID = RequiredLong(rs, "FrontendID", kLoadSource);
    Name = RequiredText(rs, "FrontendName", kLoadSource);
    Description = TextOrEmpty(rs, "FrontendDescription");
    Notes = TextOrEmpty(rs, "FrontendNotes");
    SourcePath = RequiredText(rs, "SourcePath", kLoadSource);
    // The row holds the file relative to its folder, and the two are joined to a full path here:
    // "/src/app/" and "main.mdb" become "/src/app/main.mdb". WriteColumns takes them apart again.
    SourceFilename = Util::AddBackslash(SourcePath) + RequiredText(rs, "SourceFilename", kLoadSource);
    MDWPath = TextOrEmpty(rs, "MDWPath");
    AdminUsername = TextOrEmpty(rs, "AdminUsername");
    AdminPassword = Globals::DecryptPassword(TextOrEmpty(rs, "AdminPassword"));
    CompileFrontend = RequiredBool(rs, "CompileFrontend", kLoadSource);
    CompileFrontendVersions = SortedList(TextOrEmpty(rs, "CompileFrontendVersions"));
    DestinationLocation = RequiredLong(rs, "DestinationLocation", kLoadSource);
    CustomDestinationLocation = TextOrEmpty(rs, "CustomDestinationLocation");
    AllowedAccessVersions = SortedList(TextOrEmpty(rs, "AllowedAccessVersions"));
    IsAvailable = RequiredBool(rs, "IsAvailable", kLoadSource);
    UnavailableMessage = TextOrEmpty(rs, "UnavailableMessage");
    OnDemandUpdate = RequiredBool(rs, "OnDemandUpdate", kLoadSource);
    DesktopIconEnabled = RequiredBool(rs, "DesktopIconName_Enabled", kLoadSource);
    // Read from the _Name column and not from DesktopIconName, which is Null while the shortcut is
    // disabled. The name therefore survives switching the shortcut off and on again; the menu icon
    // works the same way.
    DesktopIconName = TextOrEmpty(rs, "DesktopIconName_Name");
    MenuIconEnabled = RequiredBool(rs, "MenuIconName_Enabled", kLoadSource);
    MenuIconName = TextOrEmpty(rs, "MenuIconName_Name");
    IconFile = TextOrEmpty(rs, "IconFile");
}

// Must run after ReadColumns, since the queries here are bound to the FrontendID it has just set.
void clsServerMainFrontend::ReadListsAndVersions() {
    const Jet::Params id{int64_t{FrontendID}};
    SelectedGroups = ToLongVector(Globals::GetRecordsetAsLongVector(
        "SELECT GroupID FROM FrontendGroups WHERE FrontendID = ?", id));
    SelectedUsers = ToLongVector(Globals::GetRecordsetAsLongVector(
        "SELECT UserID FROM FrontendUsers WHERE FrontendID = ?", id));
    SelectedWorkstations = ToLongVector(Globals::GetRecordsetAsLongVector(
        "SELECT WorkstationID FROM FrontendWorkstations WHERE FrontendID = ?", id));

    // The file names of all versions in one query: a frontend may have
    // hundreds of versions, and the versions pane loads it at each selection.
    std::map<int32_t, StringVector> filenames;
    auto rsVersionFiles = Globals::OpenRecordset(
        "SELECT FrontendVersionID, Filename FROM FrontendVersionFiles WHERE FrontendVersionID IN "
        "(SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ?)",
        id);
    for (; !rsVersionFiles->IsEOF(); rsVersionFiles->MoveNext())
        filenames[static_cast<int32_t>(Jet::ToLong(rsVersionFiles->Field(0)))].Add(
            Jet::ToText(rsVersionFiles->Field(1)));
    rsVersionFiles->Close();

    // In the order of publication: the last one is the newest.
    Versions.clear();
    // Emptied and refilled together with Versions, so after a completed load both hold the same
    // ids. An id that is later missing from Versions marks a row for SaveVersions to delete.
    m_LoadedVersionIDs.Clear();
    auto rsVersions =
        Globals::OpenRecordset("SELECT * FROM FrontendVersions WHERE FrontendID = ? ORDER BY FrontendVersionID", id);
    for (; !rsVersions->IsEOF(); rsVersions->MoveNext()) {
        const auto versionID = static_cast<int32_t>(Jet::ToLong(rsVersions->Field("FrontendVersionID")));
        m_LoadedVersionIDs.Add(versionID);
        clsServerMainFrontendVersion version;
        // A version without file rows still gets a list: operator[] creates an empty one for an id
        // the map does not hold.
        version.LoadFromRecordset(*rsVersions, filenames[versionID]);
        Versions.push_back(std::move(version));
    }
    rsVersions->Close();

    SourceFiles = StringVector();
    auto rsFiles = Globals::OpenRecordset("SELECT Filename FROM FrontendFiles WHERE FrontendID = ?", id);
    for (; !rsFiles->IsEOF(); rsFiles->MoveNext()) SourceFiles.Add(Jet::ToText(rsFiles->Field(0)));
    rsFiles->Close();
}

// ----------------------------------------------------------------- saving

int32_t clsServerMainFrontend::SaveToRecordset(Jet::Recordset& rs, bool IsAdd) {
    Globals::InitializeDatabase();
    Jet::Database& db = *Globals::Database();
    // The save changes the record as it goes, such as the FrontendID of a new row and the one its
    // versions carry. The copy has to be taken before the first of these steps, as the catch block
    // restores the record from it.
    const clsServerMainFrontend before = *this;
    db.BeginTrans();
    try {
        WriteFrontendRow(rs, IsAdd);
        SavePermissions("Group", SelectedGroups);
        SavePermissions("User", SelectedUsers);
        SavePermissions("Workstation", SelectedWorkstations);
        SaveVersions(IsAdd);
        SaveSourceFiles();
        db.CommitTrans();
    } catch (...) {
        // Nothing of a failed save stays: not in the tables, not in the
        // caller's recordset, not in the record (no id of a row that is gone).
        if (rs.GetEditMode() != Jet::EditMode::None) {
            // An error during the clean-up is swallowed, so that the throw at the end of the block
            // still raises the one that made the save fail.
            try {
                rs.CancelUpdate();
            } catch (...) {
            }
        }
        // Has a try block of its own, so a CancelUpdate that fails does not keep the rollback from
        // being tried.
        try {
            db.Rollback();
        } catch (...) {
        }
        *this = before;
        throw;
    }
    // Done only after the commit, so a failed save keeps the old list. The same object can then be
    // saved again: a version removed from now on is recognised as one of its own and its row
    // deleted.
    m_LoadedVersionIDs.Clear();
    for (const auto& version : Versions) m_LoadedVersionIDs.Add(version.FrontendVersionID);
    return FrontendID;
}

void clsServerMainFrontend::WriteFrontendRow(Jet::Recordset& rs, bool IsAdd) {
    if (IsAdd) {
        rs.AddNew();
        // A record without an id takes the one the new row holds right after AddNew; the
        // permission, version and file rows written next are keyed by it. An id set beforehand,
        // such as 12, is written into the row instead.
        if (FrontendID < 1)
            FrontendID = static_cast<int32_t>(Jet::ToLong(rs.Field("FrontendID")));
        else
            rs.SetField("FrontendID", int64_t{FrontendID});
    } else {
        // Writing on over another frontend's row would mix two frontends.
        if (Jet::ToLong(rs.Field("FrontendID")) != FrontendID)
            RaiseError(ErrNum::AssertFailed, kSaveSource, "Assert failed: Wrong frontend selected during save");
        rs.Edit();
    }
    WriteColumns(rs);
    rs.Update();
}

void clsServerMainFrontend::WriteColumns(Jet::Recordset& rs) const {
    using Util::NullIfEmpty;
    const std::string folder = SourceFolder();
    rs.SetField("FrontendName", Name);
    rs.SetField("FrontendDescription", NullIfEmpty(Description));
    rs.SetField("FrontendNotes", NullIfEmpty(Notes));
    rs.SetField("SourcePath", folder);
    // Cuts the folder off by its length without comparing any text: "/src/app/" has 9 characters,
    // so "/src/app/main.mdb" is stored as "main.mdb". SourceFilename must therefore lie inside the
    // folder, which FirstFailingCheck(false) tests.
    rs.SetField("SourceFilename", WithoutPrefix(SourceFilename, folder.size()));
    rs.SetField("MDWPath", NullIfEmpty(MDWPath));
    rs.SetField("AdminUsername", NullIfEmpty(AdminUsername));
    rs.SetField("AdminPassword", NullIfEmpty(Globals::EncryptPassword(AdminPassword)));
    rs.SetField("CompileFrontend", CompileFrontend);
    rs.SetField("CompileFrontendVersions", NullIfEmpty(CompileFrontendVersions.ToString(",")));
    rs.SetField("DestinationLocation", int64_t{DestinationLocation});
    rs.SetField("CustomDestinationLocation", NullIfEmpty(CustomDestinationLocation));
    rs.SetField("AllowedAccessVersions", AllowedAccessVersions.ToString(","));
    rs.SetField("IsAvailable", IsAvailable);
    rs.SetField("UnavailableMessage", NullIfEmpty(UnavailableMessage));
    rs.SetField("OnDemandUpdate", OnDemandUpdate);
    rs.SetField("DesktopIconName_Enabled", DesktopIconEnabled);
    rs.SetField("DesktopIconName_Name", NullIfEmpty(DesktopIconName));
    // An enabled shortcut named "Orders" puts the name into both columns; a disabled one puts it
    // into DesktopIconName_Name only, from where ReadColumns gets it back.
    rs.SetField("DesktopIconName", DesktopIconEnabled ? NullIfEmpty(DesktopIconName) : Jet::Value{});
    rs.SetField("MenuIconName_Enabled", MenuIconEnabled);
    rs.SetField("MenuIconName_Name", NullIfEmpty(MenuIconName));
    rs.SetField("MenuIconName", MenuIconEnabled ? NullIfEmpty(MenuIconName) : Jet::Value{});
    rs.SetField("IconFile", NullIfEmpty(IconFile));
}

// Writes only the differences between the wanted and the stored rows, so an
// unchanged list costs one query and no statement.
void clsServerMainFrontend::SavePermissions(const std::string& Kind, const LongVector& vecIDs) const {
    // "Group" gives the table FrontendGroups and the column GroupID. Kind becomes part of the SQL
    // text, because table and column names cannot be bound as parameters, so it must stay one of
    // the fixed words that SaveToRecordset passes.
    const std::string table = "Frontend" + Kind + "s";
    const std::string column = Kind + "ID";
    const Jet::Params id{int64_t{FrontendID}};
    const LongVector stored = ToLongVector(
        Globals::GetRecordsetAsLongVector("SELECT " + column + " FROM " + table + " WHERE FrontendID = ?", id));
    // An empty list needs one DELETE for the whole frontend instead of one for each stored id, and
    // none when nothing is stored.
    if (vecIDs.Count() == 0) {
        if (stored.Count() > 0) Globals::ExecuteSQL("DELETE FROM " + table + " WHERE FrontendID = ?", id);
        return;
    }
    // With 1, 3 and 4 wanted and 1, 2 and 3 stored, 4 is inserted and 2 deleted, while the rows of
    // 1 and 3 are not touched.
    const LongVector toAdd = vecIDs.Subtract(stored);
    const LongVector toRemove = stored.Subtract(vecIDs);
    for (int32_t i = 0; i < toAdd.Count(); ++i)
        Globals::ExecuteSQL("INSERT INTO " + table + " (FrontendID, " + column + ") VALUES (?, ?)",
                            {int64_t{FrontendID}, int64_t{toAdd.Item(i)}});
    for (int32_t i = 0; i < toRemove.Count(); ++i)
        Globals::ExecuteSQL("DELETE FROM " + table + " WHERE FrontendID = ? AND " + column + " = ?",
                            {int64_t{FrontendID}, int64_t{toRemove.Item(i)}});
}

bool clsServerMainFrontend::HaveVersionID(int32_t id) const {
    for (const auto& version : Versions)
        if (version.FrontendVersionID == id) return true;
    return false;
}

// Sorts the stored rows by what this record knows of them. With 4, 5 and 7 stored, 4 and 5 loaded,
// and Versions now holding 5 and a new one, 5 is rewritten, 4 deleted, 7 left alone and the new
// one added. For a new frontend kept stays empty, so each version is added.
void clsServerMainFrontend::SaveVersions(bool IsAdd) {
    const Jet::Params id{int64_t{FrontendID}};
    LongVector kept;
    if (!IsAdd) {
        const auto stored =
            Globals::GetRecordsetAsLongVector("SELECT FrontendVersionID FROM FrontendVersions WHERE FrontendID = ?", id);
        for (int32_t versionID : stored) {
            if (HaveVersionID(versionID)) {
                kept.Add(versionID);
            } else if (m_LoadedVersionIDs.Contains(versionID)) {
                // Removed from this record since its load; a row this record
                // never read belongs to someone else's work and stays.
                const Jet::Params version{int64_t{versionID}};
                // The file rows go before their version, so that none of them is left naming a
                // version that no longer exists.
                Globals::ExecuteSQL("DELETE FROM FrontendVersionFiles WHERE FrontendVersionID = ?", version);
                Globals::ExecuteSQL("DELETE FROM FrontendVersions WHERE FrontendVersionID = ?", version);
            }
        }
    }
    // Opened after the deletions, so the recordset does not offer a row that has just been
    // removed.
    auto rsVersions = Globals::OpenRecordset("SELECT * FROM FrontendVersions WHERE FrontendID = ?", id);
    for (auto& version : Versions) {
        if (!IsAdd && kept.Contains(version.FrontendVersionID)) {
            rsVersions->FindFirst("[FrontendVersionID] = ?", {int64_t{version.FrontendVersionID}});
            // The id was read from the table a moment ago, so a miss means the row has vanished
            // since. Raising here rolls back the whole save; going on could write the version into
            // whichever row the failed search left current.
            if (rsVersions->NoMatch())
                RaiseError(Jet::Err::RecordDeleted, kSaveSource,
                           "Record is deleted. (FrontendVersionID " + std::to_string(version.FrontendVersionID) + ")");
            version.SaveToRecordset(*rsVersions, false);
        } else {
            // Versions of a record saved as a new frontend may still carry the id of the one they
            // were copied from. On an edit, a new version keeps the FrontendID it came with.
            if (IsAdd) version.FrontendID = FrontendID;
            version.SaveToRecordset(*rsVersions, true);
        }
    }
    rsVersions->Close();
}

// Replaces the whole list instead of comparing it as SavePermissions does. It relies on the
// transaction of SaveToRecordset: if an insert fails, the rollback brings the deleted rows back.
void clsServerMainFrontend::SaveSourceFiles() const {
    Globals::ExecuteSQL("DELETE FROM FrontendFiles WHERE FrontendID = ?", {int64_t{FrontendID}});
    for (int32_t i = 0; i < SourceFiles.Count(); ++i)
        Globals::ExecuteSQL("INSERT INTO FrontendFiles (FrontendID, Filename) VALUES (?, ?)",
                            {int64_t{FrontendID}, SourceFiles.Item(i)});
}

// ------------------------------------------------------------- validation

bool clsServerMainFrontend::IsValid(bool AllowEmpty) const { return ErrorMessage(AllowEmpty).empty(); }

// Runs the checks again to have m_ErrorField set for this AllowEmpty. Asking for both message and
// field therefore means two runs, each of which may open the source database.
std::string clsServerMainFrontend::ErrorField(bool AllowEmpty) const {
    ErrorMessage(AllowEmpty);
    return m_ErrorField;
}

std::string clsServerMainFrontend::ErrorMessage(bool AllowEmpty) const {
    m_ErrorField.clear();
    try {
        const Failure failure = FirstFailingCheck(AllowEmpty);
        m_ErrorField = failure.field;
        return failure.message;
    } catch (...) {
        Globals::HandleError("clsServerMainFrontend.ErrorMessage");
        return {};
    }
}

// An empty message in the answer means that no check failed. AllowEmpty leaves out the checks that
// a record still being filled in cannot pass, but what has been entered is still tested: a source
// file name with an extension that Connect opens must open even then. The order decides which of
// several failures is reported.
clsServerMainFrontend::Failure clsServerMainFrontend::FirstFailingCheck(bool AllowEmpty) const {
    if (!AllowEmpty) {
        if (Name.empty()) return {"Name", "You must specify an unique name for the frontend"};
        if (SourcePath.empty()) return {"SourcePath", "You must specify the source path"};
        if (!Util::DirExists(SourcePath)) return {"SourcePath", "The source path does not exist"};
        if (SourceFilename.empty()) return {"SourceFilename", "You must specify the source frontend filename"};
        if (!Util::FileExists(SourceFilename)) return {"SourceFilename", "The source file does not exist."};
        if (!IsSourceFileInSourcePath())
            return {"SourceFilename", "The source file must be in the source path"};
    }
    if (!MDWPath.empty()) {
        if (!Util::FileExists(MDWPath)) return {"MDWPath", "The workgroup file (MDW) does not exist"};
        if (AdminUsername.empty())
            return {"AdminUsername",
                    "An admin login must be specified for Access Tessaly to use when using Access security"};
    }
    std::unique_ptr<clsDatabaseConnection> connection;
    try {
        connection = Connect();
    } catch (...) {
        // Reported under DatabaseFilename and not SourceFilename, so a caller that matches field
        // names must know both. Connect has already written the full report to the log.
        return {"DatabaseFilename", "Cannot open database: " + Globals::CaptureError().Description};
    }
    // A stored row with this flag set is read in full, yet LoadFromRecordset answers false for it.
    if (CompileFrontend) return {"CompileFrontend", "Compiling the frontend is not supported yet"};
    // The field is a plain number read from the row, so it can hold values outside the
    // enumeration's 1 to 3.
    if (DestinationLocation < USER_PROFILE || DestinationLocation > CUSTOM)
        return {"DestinationLocation", "The destination location is not valid."};
    if (DestinationLocation == CUSTOM && !AllowEmpty && !Util::IsValidPathname(CustomDestinationLocation))
        return {"CustomDestinationLocation", "The custom destination location is not valid."};
    if (!AllowEmpty && AllowedAccessVersions.Count() == 0)
        return {"AllowedAccessVersions", "At least one version of Access must be selected."};
    // There is no connection for a kind of file that Connect does not open; the allowed versions
    // are then not compared with anything.
    if (!AllowEmpty && connection) {
        const Failure versions = CheckAccessVersions(*connection);
        if (!versions.message.empty()) return versions;
    }
    connection.reset();  // the source database is closed as soon as it has been looked at
    // The name of a disabled shortcut is not looked at, so it may be empty or invalid as long as
    // the shortcut stays off.
    if (DesktopIconEnabled && !Util::IsValidShortcutName(DesktopIconName, false))
        return {"DesktopIconName", "The desktop icon name is not valid."};
    // The last argument differs from the desktop check because a menu name may contain subfolders.
    if (MenuIconEnabled && !Util::IsValidShortcutName(MenuIconName, true))
        return {"MenuIconName", "The menu icon name is not valid."};
    if (!IconFile.empty() && !Util::FileExists(IconFile)) return {"IconFile", "The icon file does not exist"};
    return {};
}

// An allowed version older than the database's own format cannot open it. A
// database of no known version fails none.
clsServerMainFrontend::Failure clsServerMainFrontend::CheckAccessVersions(
    const clsDatabaseConnection& connection) const {
    // Needs an open db, which a connection made by Connect has, as it is returned only after
    // OpenDB succeeded. For a database of version 12 and the allowed versions 11, 12 and 14, the
    // loop stops at 11 and names it; equal and newer versions pass.
    const int32_t databaseVersion = MDBTools::DatabaseAccessVersion(*connection.db);
    for (int32_t i = 0; i < AllowedAccessVersions.Count(); ++i) {
        const int32_t version = AllowedAccessVersions.Item(i);
        if (version < databaseVersion)
            return {"AllowedAccessVersions",
                    "The database cannot be used in " + MDBTools::AccessVersionString(version)};
    }
    return {};
}

// The trailing "/" keeps the prefix test honest: with the path "/src/app", the file
// "/src/app2/main.mdb" does not count as inside, which it would if the bare path were compared.
std::string clsServerMainFrontend::SourceFolder() const { return Util::AddBackslash(SourcePath); }

// Letter case counts: two folders that differ only in case are two folders.
bool clsServerMainFrontend::IsSourceFileInSourcePath() const {
    return Util::StartsWith(SourceFilename, SourceFolder());
}

// ------------------------------------------------------------ the rest

void clsServerMainFrontend::Reset() {
    FrontendID = 0;
    Name.clear();
    Description.clear();
    Notes.clear();
    SourcePath.clear();
    SourceFilename.clear();
    MDWPath.clear();
    AdminUsername.clear();
    AdminPassword.clear();
    CompileFrontend = false;
    CompileFrontendVersions = LongVector();
    DestinationLocation = USER_PROFILE;
    CustomDestinationLocation.clear();
    AllowedAccessVersions = MDBTools::AllAccessVersions();
    IsAvailable = true;
    UnavailableMessage = DefaultUnavailableMessage;
    OnDemandUpdate = false;
    DesktopIconEnabled = true;
    DesktopIconName.clear();
    MenuIconEnabled = true;
    MenuIconName.clear();
    IconFile.clear();
    SelectedGroups = LongVector();
    // A fresh record is open to this one group and lists no user or workstation. An error raised
    // while the id is read also leaves the constructor, since nothing here catches it.
    SelectedGroups.Add(GlobalsServer::EveryoneGroupID());
    SelectedUsers = LongVector();
    SelectedWorkstations = LongVector();
    Versions.clear();
    SourceFiles = StringVector();
    m_LoadedVersionIDs = LongVector();
}

clsServerMainFrontend clsServerMainFrontend::Clone() const {
    clsServerMainFrontend copy(*this);
    // The name belongs to checks that ran on the original. m_LoadedVersionIDs is copied along,
    // because without it a version removed from the copy would keep its row when the copy is
    // saved.
    copy.m_ErrorField.clear();
    return copy;
}

std::unique_ptr<clsDatabaseConnection> clsServerMainFrontend::Connect() const {
    try {
        // The letter case of the extension does not matter: "Main.MDB" is opened just like
        // "main.mdb".
        const std::string extension = Util::LCase(Util::GetExtension(SourceFilename));
        if (SourceFilename.empty() || (extension != "mdb" && extension != "mde")) return nullptr;
        auto connection = std::make_unique<clsDatabaseConnection>();
        connection->MDBFilename = SourceFilename;
        connection->MDWEnabled = !MDWPath.empty();
        connection->MDWFilename = MDWPath;
        connection->MDWUsername = AdminUsername;
        connection->MDWPassword = AdminPassword;
        // When this raises, the unique_ptr releases the half-opened object on the way out, and its
        // destructor closes the database.
        connection->OpenDB();
        return connection;
    } catch (...) {
        // No dialog: the checks run at every look at the frontend, and their
        // message "Cannot open database: ..." carries the reason to whoever asked.
        const ErrorRecord error = Globals::CaptureError();
        Globals::LogMultilineMessage(Globals::BuildErrorReportText("clsServerMainFrontend.Connect", error, {}, {}));
        throw;
    }
}

std::string clsServerMainFrontend::SourceFilenameRelative() const {
    const std::string folder = SourceFolder();
    // WithoutPrefix only counts characters and would return a meaningless tail for a file in
    // another folder, so the position is asserted before the cut.
    Util::ErrAssert(IsSourceFileInSourcePath(), "SourceFilename not inside SourcePath");
    return WithoutPrefix(SourceFilename, folder.size());
}

// Raises the last group of digits by one and keeps the text around it: "2.4.9 beta" splits into
// "2.4.", 9 and " beta" and gives "2.4.10 beta", with no carry into the group before. It follows
// the last entry of Versions, not the highest number among them.
std::string clsServerMainFrontend::GenerateNewFriendlyVersionNumber() const {
    if (Versions.empty()) return "1.0.0";
    const std::string& last = Versions.back().FriendlyVersionNumber;
    const size_t blank = last.find(' ');
    // Without a blank, find answers npos and substr takes the whole text.
    const std::string number = last.substr(0, blank);
    const std::string suffix = blank == std::string::npos ? "" : last.substr(blank);
    const size_t dot = number.rfind('.');
    const std::string prefix = dot == std::string::npos ? "" : number.substr(0, dot + 1);
    // Text that is not a number comes back as -1, so "1.0.x" gives an empty answer. Without a dot
    // the whole number counts: "7" leads to "8".
    const int32_t value = Util::toLong(dot == std::string::npos ? number : number.substr(dot + 1), -1);
    if (value < 0) return {};
    // Added in 64 bits, so that 2147483647 becomes 2147483648 instead of overflowing.
    return prefix + std::to_string(int64_t{value} + 1) + suffix;
}
