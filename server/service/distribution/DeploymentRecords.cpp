#include "DeploymentRecords.h"

#include "GlobalsDatabase.h"
#include "UtilMessage.h"

void DeploymentRecords::RecordWorkstationCopy(int32_t FrontendID, int32_t FrontendVersionID,
                                              const std::string& FrontendLocation, int32_t DestinationLocation,
                                              const std::string& CustomDestination) {
    if (m_WorkstationID == 0) return;
    Globals::ExecuteSQL(
        "DELETE FROM DeployedFrontends WHERE FrontendVersionID = ? AND WorkstationID = ? AND UserID Is Null",
        {int64_t{FrontendVersionID}, int64_t{m_WorkstationID}});
    Insert(FrontendID, FrontendVersionID, Jet::Null{}, FrontendLocation, DestinationLocation, CustomDestination);
}

void DeploymentRecords::RecordUserCopy(int32_t FrontendID, int32_t FrontendVersionID, int32_t UserID,
                                       const std::string& FrontendLocation, int32_t DestinationLocation,
                                       const std::string& CustomDestination) {
    if (m_WorkstationID == 0) return;
    Insert(FrontendID, FrontendVersionID, int64_t{UserID}, FrontendLocation, DestinationLocation, CustomDestination);
}

void DeploymentRecords::Insert(int32_t FrontendID, int32_t FrontendVersionID, const Jet::Value& UserID,
                               const std::string& FrontendLocation, int32_t DestinationLocation,
                               const std::string& CustomDestination) {
    Globals::ExecuteSQL(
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
    Globals::ExecuteSQL("DELETE FROM DeployedFrontends WHERE " + std::string(keyColumn) +
                            " = ? AND WorkstationID = ? AND UserID IN "
                            "(SELECT UserID FROM Users WHERE WindowsUsername = ?)",
                        {int64_t{key}, int64_t{m_WorkstationID}, Username});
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
