/*
 * Fills the database and the disk with what a deployment reads, and turns what it leaves behind
 * into text a test can compare. Calls build on each other: AddFrontend returns the id that
 * AddVersion takes, and AddFile needs both ids because they form the version folder. Grants are
 * separate rows, so a new frontend is allowed to nobody until one is added. A new id is read back
 * as the highest in its table, so rows must be added one after the other and not from two threads.
 */
#pragma once
// A repository to deploy from: frontends, versions and their files in the
// version folders, as the control panel writes them, and what the scripted
// workstations received.
#include <filesystem>
#include <string>
#include <vector>

#include "Md5Digest.h"
#include "GlobalsServerRules.h"
#include "ScriptedWorkstation.h"

// A draft with usable defaults, of which a test changes only what matters to it. The setters
// return the draft itself, so calls can be chained on a temporary, and nothing is stored until
// AddFrontend gets it.
struct NewFrontend {
    std::string name = "App";
    std::string main = "app.mdb";
    int destination = 1;
    std::string custom;
    std::string icon;  // full path on the server, empty for none
    bool onDemand = false;

    // The comma runs the assignment first and then yields the draft as the return value; the other
    // one-line setters work the same way.
    NewFrontend& Name(const std::string& value) { return name = value, *this; }
    NewFrontend& Main(const std::string& value) { return main = value, *this; }
    // Sets both values together: leaving the folder out clears one given earlier. The tests use 1
    // for the user profile, 2 for the program files and 3 for a custom folder.
    NewFrontend& Destination(int value, const std::string& folder = {}) {
        destination = value;
        custom = folder;
        return *this;
    }
    NewFrontend& IconFile(const std::string& value) { return icon = value, *this; }
    NewFrontend& OnDemand() { return onDemand = true, *this; }
};

class Deploy : public WorkstationService {
protected:
    // An empty custom folder or icon is stored as NULL, not as an empty string, and DeployedRows
    // shows such a folder as "NULL" again.
    int32_t AddFrontend(const NewFrontend& draft) {
        Globals::ExecuteSQL(
            "INSERT INTO Frontends (FrontendName, SourceFilename, DestinationLocation, CustomDestinationLocation, "
            "IconFile, OnDemandUpdate, AllowedAccessVersions, DesktopIconName, MenuIconName) "
            "VALUES (?, ?, ?, ?, ?, ?, '9,11', 'Desk', 'Menu')",
            {draft.name, draft.main, int64_t{draft.destination},
             draft.custom.empty() ? Jet::Value() : Jet::Value(draft.custom),
             draft.icon.empty() ? Jet::Value() : Jet::Value(draft.icon), draft.onDemand});
        return static_cast<int32_t>(CountOf("SELECT MAX(FrontendID) FROM Frontends"));
    }
    int32_t AddVersion(int32_t frontendID, const std::string& friendly = "1.0.0", bool released = true,
                       bool revoked = false) {
        Globals::ExecuteSQL(
            "INSERT INTO FrontendVersions (FrontendID, FriendlyVersionNumber, Released, Revoked) VALUES (?, ?, ?, ?)",
            {int64_t{frontendID}, friendly, released, revoked});
        return static_cast<int32_t>(CountOf("SELECT MAX(FrontendVersionID) FROM FrontendVersions"));
    }
    // Ends in a slash, so a file name can be appended directly: frontend 3 and version 7 give
    // "repository/3/7/" under the test's root.
    std::string VersionFolder(int32_t frontendID, int32_t versionID) {
        return m_root / ("repository/" + std::to_string(frontendID) + "/" + std::to_string(versionID) + "/");
    }
    // A file in the version folder; listed as a further file unless it is only the main file.
    void AddFile(int32_t frontendID, int32_t versionID, const std::string& name, const std::string& bytes,
                 bool listed = true, const std::string& md5 = "same") {
        const std::string path = VersionFolder(frontendID, versionID) + name;
        // The name may contain folders, as "forms/extra.dat" does, and these must exist before the
        // file can be written.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        WriteFileText(path, bytes);
        // "same" stores the digest of the bytes just written. Another text is stored as it is,
        // which lets a test make file and record disagree, and an empty one becomes NULL.
        if (listed) ListFile(versionID, name, md5 == "same" ? Md5Digest::HexOf(bytes) : md5);
    }
    // Adds the record alone and writes nothing to disk, so a test can list a file that is missing
    // or has a forbidden path.
    void ListFile(int32_t versionID, const std::string& name, const std::string& md5 = {}) {
        Globals::ExecuteSQL("INSERT INTO FrontendVersionFiles (FrontendVersionID, Filename, MD5Hash) VALUES (?, ?, ?)",
                            {int64_t{versionID}, name, md5.empty() ? Jet::Value() : Jet::Value(md5)});
    }
    // There is one icon path per test root: a second call overwrites the bytes of the first, and
    // frontends that use it share the file.
    std::string Icon(const std::string& bytes) {
        const std::string path = m_root / "icons/app.ico";
        std::filesystem::create_directories(m_root / "icons");
        WriteFileText(path, bytes);
        return path;
    }
    // A released version with a main file and one further file.
    int32_t Published(int32_t frontendID, const std::string& friendly = "1.0.0") {
        const int32_t vid = AddVersion(frontendID, friendly);
        AddFile(frontendID, vid, "app.mdb", "main of " + friendly);
        AddFile(frontendID, vid, "extra.bin", "extra of " + friendly);
        return vid;
    }
    void GrantEveryone(int32_t frontendID) {
        Globals::ExecuteSQL("INSERT INTO FrontendGroups (FrontendID, GroupID) VALUES (?, ?)",
                            {int64_t{frontendID}, int64_t{GlobalsServer::EveryoneGroupID()}});
    }
    // Creates the user on first use and finds the same row afterwards, so granting to one name
    // repeatedly does not add a second user.
    int32_t UserID(const std::string& username) {
        if (CountOf("SELECT COUNT(*) FROM Users WHERE WindowsUsername = ?", {username}) == 0)
            Globals::ExecuteSQL("INSERT INTO Users (WindowsUsername) VALUES (?)", {username});
        return static_cast<int32_t>(CountOf("SELECT UserID FROM Users WHERE WindowsUsername = ?", {username}));
    }
    void GrantUser(int32_t frontendID, const std::string& username) {
        Globals::ExecuteSQL("INSERT INTO FrontendUsers (FrontendID, UserID) VALUES (?, ?)",
                            {int64_t{frontendID}, int64_t{UserID(username)}});
    }
    void GrantWorkstation(int32_t frontendID, int32_t workstationID) {
        Globals::ExecuteSQL("INSERT INTO FrontendWorkstations (FrontendID, WorkstationID) VALUES (?, ?)",
                            {int64_t{frontendID}, int64_t{workstationID}});
    }
    int64_t EntryCount(const std::string& text, int type) {
        return CountOf("SELECT COUNT(*) FROM ActivityLog WHERE LogText = ? AND LogEntryTypeID = ?",
                       {text, int64_t{type}});
    }
    // The base must end in a slash: "/srv/frontends/" with frontend 3 and version 7 gives
    // "/srv/frontends/3/_template/7/".
    static std::string Template(const std::string& base, int32_t frontendID, int32_t versionID) {
        return base + std::to_string(frontendID) + "/_template/" + std::to_string(versionID) + "/";
    }
    // The version's DeployedFrontends rows: workstation, user, folder, destination, custom folder.
    std::vector<std::string> DeployedRows(int32_t versionID) {
        // Columns are joined with "|" and a NULL reads "NULL". The query sets no order, so compare
        // whole lists only where one row is expected.
        return Rows("SELECT WorkstationID, UserID, FrontendLocation, DestinationLocation, CustomDestinationLocation "
                    "FROM DeployedFrontends WHERE FrontendVersionID = ?",
                    {int64_t{versionID}});
    }
    // Gives for example "2 of 3", and "none" for a null record, so a failed lookup shows up as a
    // mismatch and not as a crash.
    static std::string Counts(const std::shared_ptr<ServerConnClient_CurFE>& record) {
        return record ? std::to_string(record->FileCount_Current) + " of " + std::to_string(record->FileCount_Total)
                      : "none";
    }
};


// Where destination 1 leads for a workstation described by Linux(); Template adds the ids to it.
inline const std::string UserProfileBase = "/var/lib/Access Tessaly/Client/Frontends/";
