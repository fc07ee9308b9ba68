/*
 * Offers the access rules and small repository lookups as free functions that remember nothing
 * between calls. The rules pass each question to a temporary FrontendAccess and let errors
 * through, while the single-value lookups trap them, report them and return 0 or a text. From such
 * a result alone, a caller cannot tell a missing row from a failed read.
 */
#include "GlobalsServerRules.h"

#include "FrontendAccess.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsServerRepository.h"

namespace GlobalsServer {
namespace {
Jet::Value Id(int32_t id) { return int64_t{id}; }

// The default is an empty value instead of 0, so that EveryoneGroupID can recognise a missing row
// with IsNull.
Jet::Value LookUpEveryone() {
    return Globals::GetSingleValueFromQuery("SELECT GroupID FROM Groups WHERE GroupName = ?", Jet::Value{},
                                            {std::string(EveryoneGroupName)});
}
}  // namespace

int32_t EveryoneGroupID() {
    try {
        Jet::Value id = LookUpEveryone();
        if (Jet::IsNull(id)) {
            UpdateDatabaseFormat();
            id = LookUpEveryone();
        }
        if (Jet::IsNull(id)) {
            Util::ErrAssert(false, "Unable to determine Everyone group ID");
            // Raised inside the try, so it ends in the catch below: the failure is reported there
            // and the caller gets 0, not an exception.
            RaiseError(Jet::Err::NoCurrentRecord, "GlobalsServer.EveryoneGroupID", "No current record.");
        }
        return static_cast<int32_t>(Jet::ToLong(id));
    } catch (...) {
        Globals::HandleError("GlobalsServer.EveryoneGroupID", false);
        return 0;
    }
}

// A rule asked on its own is a set of rules made for the one question: it
// reads the repository as it is now.
bool IsFrontendForEveryone(int32_t FrontendID) { return FrontendAccess().IsFrontendForEveryone(FrontendID); }

// The temporary holds no users yet, so it stays below UsersAskedSingly and runs the single-user
// query, even when called a thousand times in a row.
bool IsFrontendAllowedForUser(int32_t FrontendID, const std::string& Username) {
    return FrontendAccess().IsFrontendAllowedForUser(FrontendID, Username);
}

// Looks only at groups bound to operating-system groups: a user with just a direct grant gets
// false here but true from IsFrontendAllowedForUser.
bool IsFrontendAllowedForWindowsGroups(int32_t FrontendID, const std::string& Username) {
    return FrontendAccess().IsFrontendAllowedForSystemGroups(FrontendID, Username);
}

bool IsFrontendAllowedForWorkstation(int32_t FrontendID, int32_t WorkstationID) {
    return FrontendAccess().IsFrontendAllowedForWorkstation(FrontendID, WorkstationID);
}

// Repeated rows stay repeated and an unknown group gives an empty list. Unlike the lookups below,
// this one has no trap.
LongVector GetFrontendIDsFromGroupID(int32_t GroupID) {
    LongVector ids;
    for (int32_t id : Globals::GetRecordsetAsLongVector("SELECT FrontendID FROM FrontendGroups WHERE GroupID = ?",
                                                        {Id(GroupID)}))
        ids.Add(id);
    return ids;
}

std::string GetFrontendDisabledMessage(int32_t FrontendID) {
    try {
        auto rs = Globals::OpenRecordset("SELECT IsAvailable, UnavailableMessage FROM Frontends WHERE FrontendID = ?",
                                         {Id(FrontendID)});
        if (rs->IsEOF()) return FrontendUnavailableText;
        const Jet::Value available = rs->Field("IsAvailable");
        const std::string message = Jet::ToText(rs->Field("UnavailableMessage"));
        rs->Close();
        // Null counts as unavailable. With IsAvailable 1 the result is empty even if a message is
        // stored; with 0 it is the stored message, or the default text when that is empty.
        if (!Jet::IsNull(available) && Jet::ToBool(available)) return {};
        return message.empty() ? FrontendUnavailableText : message;
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetFrontendDisabledMessage", false);
        // A frontend whose state cannot be read is not started.
        return FrontendUnavailableText;
    }
}

int32_t FindBestFrontendVersion(int32_t FrontendID) {
    try {
        // The greatest id wins, whatever the friendly number says: of versions 4, 7 and 9 with 9
        // revoked, the result is 7. A null Released fails the condition, because comparing null
        // with 0 is not true.
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            std::string("SELECT MAX(FrontendVersionID) FROM FrontendVersions WHERE FrontendID = ? AND ") +
                UsableVersionCondition,
            int64_t{0}, {Id(FrontendID)})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.FindBestFrontendVersion", false);
        return 0;
    }
}

int32_t GetUserIDFromUsername(const std::string& Username) {
    try {
        return static_cast<int32_t>(Jet::ToLong(
            Globals::GetSingleValueFromQuery("SELECT UserID FROM Users WHERE WindowsUsername = ?", int64_t{0}, {Username})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetUserIDFromUsername", false);
        return 0;
    }
}

// Released and Revoked are not looked at, so a revoked version still leads to its frontend.
int32_t GetFrontendIDFromVersionID(int32_t FrontendVersionID) {
    try {
        return static_cast<int32_t>(Jet::ToLong(Globals::GetSingleValueFromQuery(
            "SELECT FrontendID FROM FrontendVersions WHERE FrontendVersionID = ?", int64_t{0}, {Id(FrontendVersionID)})));
    } catch (...) {
        Globals::HandleError("GlobalsServer.GetFrontendIDFromVersionID", false);
        return 0;
    }
}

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
