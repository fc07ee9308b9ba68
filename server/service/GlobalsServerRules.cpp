/*
 * Decides from the database which frontends a user or workstation may use, whether a frontend is
 * available and which version is the best one. Nothing is kept between calls, so each answer
 * reflects the tables at that moment. A grant is either direct or comes through a group; a group
 * without a WindowsGroupName has its members in the database, while one with such a name has them
 * in the operating system. The grant checks let database errors through to the caller, whereas the
 * simple lookups report them and return 0 or a text. RepositoryMemo answers several of the same
 * questions from memory and falls back on these functions.
 */
#include "GlobalsServerRules.h"

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsServerRepository.h"
#include "NTSecurityModule.h"
#include "StringVector.h"

namespace GlobalsServer {
namespace {
int64_t Count(const std::string& sql, const Jet::Params& params) {
    return Jet::ToLong(Globals::GetSingleValueFromQuery(sql, int64_t{0}, params));
}

// Jet::Value holds integers as int64_t, so a 32-bit ID is widened before it is bound as a
// parameter.
Jet::Value Id(int32_t id) { return int64_t{id}; }

// The default is Null rather than 0, so that EveryoneGroupID can tell a missing group from a
// value.
Jet::Value LookUpEveryone() {
    return Globals::GetSingleValueFromQuery("SELECT GroupID FROM Groups WHERE GroupName = ?", Jet::Value{},
                                            {std::string(EveryoneGroupName)});
}
}  // namespace

// Tries the lookup, brings the database format up to date if the group is missing, and tries once
// more. The error raised after a second miss is caught by this function's own handler, so callers
// get 0 and no exception.
int32_t EveryoneGroupID() {
    try {
        Jet::Value id = LookUpEveryone();
        if (Jet::IsNull(id)) {
            UpdateDatabaseFormat();
            id = LookUpEveryone();
        }
        if (Jet::IsNull(id)) {
            Util::ErrAssert(false, "Unable to determine Everyone group ID");
            RaiseError(Jet::Err::NoCurrentRecord, "GlobalsServer.EveryoneGroupID", "No current record.");
        }
        return static_cast<int32_t>(Jet::ToLong(id));
    } catch (...) {
        Globals::HandleError("GlobalsServer.EveryoneGroupID", false);
        return 0;
    }
}

bool IsFrontendForEveryone(int32_t FrontendID) {
    const int32_t everyone = EveryoneGroupID();
    // Without the group there is nothing to match, and the frontend counts as not open to
    // everyone.
    if (everyone == 0) return false;
    return Count("SELECT COUNT(*) FROM FrontendGroups WHERE FrontendID = ? AND GroupID = ?",
                 {Id(FrontendID), Id(everyone)}) > 0;
}

// Tries three kinds of grant and stops at the first hit: a direct one, one through a group kept in
// the database, and one through a group of the operating system. The last needs more than a count
// query, so it comes last. Rows in GroupUsers count only for groups without a WindowsGroupName.
bool IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    if (Count("SELECT COUNT(*) FROM FrontendUsers INNER JOIN Users ON FrontendUsers.UserID = Users.UserID "
              "WHERE FrontendUsers.FrontendID = ? AND Users.WindowsUsername = ?",
              {Id(FrontendID), Username}) > 0)
        return true;
    if (Count("SELECT COUNT(*) FROM ((FrontendGroups INNER JOIN Groups ON FrontendGroups.GroupID = Groups.GroupID) "
              "INNER JOIN GroupUsers ON Groups.GroupID = GroupUsers.GroupID) "
              "INNER JOIN Users ON GroupUsers.UserID = Users.UserID "
              "WHERE FrontendGroups.FrontendID = ? AND Groups.WindowsGroupName IS NULL AND Users.WindowsUsername = ?",
              {Id(FrontendID), Username}) > 0)
        return true;
    return IsFrontendAllowedForWindowsGroups(FrontendID, Username);
}

// Collects the names of the operating system's groups that hold the frontend, then looks for one
// of them among the user's own groups.
bool IsFrontendAllowedForWindowsGroups(int32_t FrontendID, const std::string& Username) {
    auto rs = Globals::OpenRecordset(
        "SELECT Groups.WindowsGroupName FROM FrontendGroups INNER JOIN Groups ON FrontendGroups.GroupID = "
        "Groups.GroupID WHERE FrontendGroups.FrontendID = ? AND Groups.WindowsGroupName IS NOT NULL",
        {Id(FrontendID)});
    StringVector granted;
    for (; !rs->IsEOF(); rs->MoveNext()) granted.Add(Jet::ToText(rs->Field(0)));
    rs->Close();
    if (granted.Count() == 0) return false;
    // Looked up once, and only when a group of the operating system holds the frontend.
    const StringVector userGroups = NTSecurityModule::GetNTUserGroups(Username);
    for (int32_t i = 0; i < granted.Count(); ++i)
        if (userGroups.Contains(granted[i], CompareMode::Text)) return true;
    return false;
}

// Workstations have no counterpart to the third step for users: a group with a WindowsGroupName
// gives them nothing, even if GroupWorkstations lists them.
bool IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    if (Count("SELECT COUNT(*) FROM FrontendWorkstations WHERE FrontendID = ? AND WorkstationID = ?",
              {Id(FrontendID), Id(WorkstationID)}) > 0)
        return true;
    return Count("SELECT COUNT(*) FROM (FrontendGroups INNER JOIN Groups ON FrontendGroups.GroupID = Groups.GroupID) "
                 "INNER JOIN GroupWorkstations ON Groups.GroupID = GroupWorkstations.GroupID "
                 "WHERE FrontendGroups.FrontendID = ? AND Groups.WindowsGroupName IS NULL "
                 "AND GroupWorkstations.WorkstationID = ?",
                 {Id(FrontendID), Id(WorkstationID)}) > 0;
}

LongVector GetFrontendIDsFromGroupID(int32_t GroupID) {
    LongVector ids;
    for (int32_t id : Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM FrontendGroups WHERE GroupID = ?",
                                                        {Id(GroupID)}))
        ids.Add(id);
    return ids;
}

// An empty result means the frontend may be started. Otherwise the text says why not: the
// frontend's own message if it has one, else the general text, which also serves for an unknown
// FrontendID.
std::string GetFrontendDisabledMessage(int32_t FrontendID) {
    try {
        auto rs = Globals::OpenRecordset("SELECT IsAvailable, UnavailableMessage FROM Frontends WHERE FrontendID = ?",
                                         {Id(FrontendID)});
        if (rs->IsEOF()) return FrontendUnavailableText;
        const Jet::Value available = rs->Field("IsAvailable");
        const std::string message = Jet::ToText(rs->Field("UnavailableMessage"));
        rs->Close();
        // A Null in IsAvailable counts as unavailable.
        if (!Jet::IsNull(available) && Jet::ToBool(available)) return {};
        return message.empty() ? FrontendUnavailableText : message;
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetFrontendDisabledMessage", false);
        // A frontend whose state cannot be read is not started.
        return FrontendUnavailableText;
    }
}

// The best version is the one with the highest ID that is released and not revoked. With 4
// released, 7 released but revoked and 9 unreleased, the answer is 4. Null in Revoked needs its
// own test, because in SQL a comparison of Null with 0 isn't true.
int32_t FindBestFrontendVersion(int32_t FrontendID) {
    try {
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT MAX(FrontendVersionID) FROM FrontendVersions WHERE FrontendID = ? AND Released <> 0 "
            "AND (Revoked IS NULL OR Revoked = 0)",
            int64_t{0}, {Id(FrontendID)})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.FindBestFrontendVersion", false);
        return 0;
    }
}

// An unknown name and a failed query both give 0, so a caller can't tell them apart.
int32_t GetUserIDFromUsername(const std::string& Username) {
    try {
        return static_cast<int32_t>(Jet::ToLong(
            Globals::GetSingleValueFromQuery("SELECT UserID FROM Users WHERE WindowsUsername = ?", int64_t{0}, {Username})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetUserIDFromUsername", false);
        return 0;
    }
}

// Returns 0 for an unknown version as well as after an error.
int32_t GetFrontendIDFromVersionID(int32_t FrontendVersionID) {
    try {
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT FrontendID FROM FrontendVersions WHERE FrontendVersionID = ?", int64_t{0}, {Id(FrontendVersionID)})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetFrontendIDFromVersionID", false);
        return 0;
    }
}

// The text is empty for an unknown version as well as after an error.
std::string GetFriendlyVersionNumber(int32_t FrontendVersionID) {
    try {
        return Jet::ToText(Globals::GetSingleValueFromQuery(
            "SELECT FriendlyVersionNumber FROM FrontendVersions WHERE FrontendVersionID = ?", std::string(),
            {Id(FrontendVersionID)}));
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetFriendlyVersionNumber", false);
        return {};
    }
}
}  // namespace GlobalsServer
