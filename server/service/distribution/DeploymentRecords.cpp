#include "DeploymentRecords.h"

#include <string_view>
#include <variant>

#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "RecordsToHeal.h"
#include "UtilText.h"
#include "UtilMessage.h"

void DeploymentRecords::RecordWorkstationCopy(int32_t FrontendID, int32_t FrontendVersionID,
                                              const std::string& FrontendLocation, int32_t DestinationLocation,
                                              const std::string& CustomDestination) {
    if (m_WorkstationID == 0) return;
    Write(
        "DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND WorkstationID = ? AND UserID Is Null",
        {int64_t{FrontendVersionID}, int64_t{m_WorkstationID}});
    Insert(FrontendID, FrontendVersionID, Jet::Null{}, FrontendLocation, DestinationLocation, CustomDestination);
}

void DeploymentRecords::RecordUserCopy(int32_t FrontendID, int32_t FrontendVersionID, int32_t UserID,
                                       const std::string& FrontendLocation, int32_t DestinationLocation,
                                       const std::string& CustomDestination) {
    if (m_WorkstationID == 0) return;
    // The user's row was taken back with its pass: the copy is recorded
    // once the row is made again.
    if (UserID == 0) {
        RecordsToHeal::Lost(m_WorkstationID);
        return;
    }
    Insert(FrontendID, FrontendVersionID, int64_t{UserID}, FrontendLocation, DestinationLocation, CustomDestination);
}

void DeploymentRecords::Insert(int32_t FrontendID, int32_t FrontendVersionID, const Jet::Value& UserID,
                               const std::string& FrontendLocation, int32_t DestinationLocation,
                               const std::string& CustomDestination) {
    Write(
        "INSERT INTO DeployedFrontends (FrontendID, FrontendVersionID, WorkstationID, UserID, DateInstalled, "
        "FrontendLocation, DestinationLocation, CustomDestinationLocation) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {int64_t{FrontendID}, int64_t{FrontendVersionID}, int64_t{m_WorkstationID}, UserID, Jet::Now(),
         FrontendLocation, int64_t{DestinationLocation}, Util::NullIfEmpty(CustomDestination)});
}

void DeploymentRecords::ForgetUserCopiesOfVersion(int32_t FrontendVersionID, const std::string& Username) {
    ForgetUserRows("FrontendVersionID", FrontendVersionID, Username);
}

void DeploymentRecords::ForgetUserCopiesOfFrontend(int32_t FrontendID, const std::string& Username) {
    ForgetUserRows("FrontendID", FrontendID, Username);
}

void DeploymentRecords::ForgetUserRows(const char* keyColumn, int32_t key, const std::string& Username) {
    // Looked up by the workstation's rows, a few dozen: the unary "+" keeps
    // the planner off the frontend's index, whose rows are every
    // workstation's (a new version for everyone then cost each workstation a
    // walk of the whole site's copies).
    Write("DELETE FROM DeployedFrontends WHERE +" + std::string(keyColumn) +
              " = ? AND WorkstationID = ? AND UserID IN (SELECT UserID FROM Users WHERE WindowsUsername = ?)",
          {int64_t{key}, int64_t{m_WorkstationID}, Username});
}

CopyNameSet DeploymentRecords::ForgetCopiesNotHeld(const std::vector<std::pair<int32_t, std::string_view>>& held) {
    CopyNameSet kept;
    if (m_WorkstationID == 0) return kept;
    // The copies held, as (version, user in lower case; "" for the
    // workstation's own): names compare as the table's do.
    CopyNameSet named;
    size_t length = 0;
    for (const auto& copy : held) length += copy.second.size();
    named.Reserve(held.size(), length);
    kept.Reserve(held.size(), length);
    std::string name;  // a user in lower case, its room kept from name to name
    for (const auto& [version, user] : held) {
        name.assign(user);
        Util::LowerInPlace(name);
        named.Insert(version, name);
    }
    std::vector<std::pair<int64_t, Jet::Value>> stale;  // version, UserID (Null: the workstation's copy)
    Globals::Database()->ForEachRow(
        "SELECT DISTINCT d.FrontendVersionID, d.UserID, u.WindowsUsername FROM DeployedFrontends d "
        "LEFT JOIN Users u ON u.UserID = d.UserID WHERE d.WorkstationID = ?",
        {int64_t{m_WorkstationID}}, [&](const std::vector<Jet::Value>& row) {
            const int64_t version = Jet::ToLong(row[0]);
            const bool userCopy = !Jet::IsNull(row[1]);
            // A row of a user no longer in the table names no copy the report could hold.
            const bool known = !userCopy || !Jet::IsNull(row[2]);
            name.clear();
            if (userCopy && known) {
                if (const auto* text = std::get_if<std::string>(&row[2])) name.assign(*text);
                else name = Jet::ToText(row[2]);
                Util::LowerInPlace(name);
            }
            // A user's row whose name is empty names no copy: "" is the workstation's own.
            if (!known || userCopy == name.empty() || !named.Contains(static_cast<int32_t>(version), name))
                stale.push_back({version, row[1]});
            else
                kept.Insert(static_cast<int32_t>(version), name);
            return true;
        });
    for (const auto& [version, user] : stale) {
        if (Jet::IsNull(user))
            Write("DELETE FROM DeployedFrontends WHERE WorkstationID = ? AND FrontendVersionID = ? AND UserID Is Null",
                  {int64_t{m_WorkstationID}, version});
        else
            Write("DELETE FROM DeployedFrontends WHERE WorkstationID = ? AND FrontendVersionID = ? AND UserID = ?",
                  {int64_t{m_WorkstationID}, version, user});
    }
    return kept;
}

void DeploymentRecords::WriteOrLeaveToHeal(const char* source,
                                           const std::function<void(DeploymentRecords&)>& writes) {
    try {
        writes(*this);
    } catch (...) {
        Globals::HandleError(source);
    }
}

void DeploymentRecords::Write(const std::string& sql, const Jet::Params& params) {
    try {
        Globals::ExecuteSQL(sql, params);
    } catch (...) {
        RecordsToHeal::Lost(m_WorkstationID);
        throw;
    }
    RecordsToHeal::Written(m_WorkstationID);
}

std::optional<std::string> DeploymentRecords::BaseFolder(int32_t DestinationLocation,
                                                         const std::string& userProfileFolder,
                                                         const std::string& programFilesFolder,
                                                         const std::string& customFolder) {
    switch (DestinationLocation) {
        case UserProfile: return userProfileFolder;
        case ProgramFiles: return programFilesFolder;
        case Custom: return customFolder;
        default: return std::nullopt;
    }
}
