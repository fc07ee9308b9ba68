#pragma once
// The repository's records (rows of DeployedFrontends) of the copies one
// workstation holds: one row per workstation copy of a version, written in
// place of the earlier one each time the version's files have all arrived,
// and one row per user copy made. A link that has no WorkstationID (its
// login never wrote the workstation's row) writes no row.
//
// Also where a frontend's copies go on a workstation: the base folder that
// its DestinationLocation names.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "CopyNameSet.h"
#include "JetValue.h"

class DeploymentRecords {
public:
    // DestinationLocation of a frontend.
    static constexpr int32_t UserProfile = 1;
    static constexpr int32_t ProgramFiles = 2;
    static constexpr int32_t Custom = 3;

    explicit DeploymentRecords(int32_t WorkstationID) : m_WorkstationID(WorkstationID) {}

    // The workstation copy of the version, in its template folder.
    void RecordWorkstationCopy(int32_t FrontendID, int32_t FrontendVersionID, const std::string& FrontendLocation,
                               int32_t DestinationLocation, const std::string& CustomDestination);
    void RecordUserCopy(int32_t FrontendID, int32_t FrontendVersionID, int32_t UserID,
                        const std::string& FrontendLocation, int32_t DestinationLocation,
                        const std::string& CustomDestination);
    // This workstation's rows of the user's copies of one version, or of
    // every version of a frontend; the user's copies elsewhere stay.
    void ForgetUserCopiesOfVersion(int32_t FrontendVersionID, const std::string& Username);
    void ForgetUserCopiesOfFrontend(int32_t FrontendID, const std::string& Username);

    // Runs writes of these records where a refusal must end no other work (a
    // workstation's decision, a version's completion): a write the
    // repository refuses is reported, not raised, and the workstation's rows
    // are left to the heal, which the failed write asked for.
    void WriteOrLeaveToHeal(const char* source, const std::function<void(DeploymentRecords&)>& writes);

    // After a full report of what the workstation holds (each copy's version
    // and user, "" for the workstation's own copy): this workstation's rows
    // of copies the report does not name go. A removal whose row could not
    // be deleted (the disk full, the service killed before the write) leaves
    // such a row, which nothing else would ever take away. Gives the copies
    // that stay recorded, as (version, user in lower case; "" for the
    // workstation's own): the copies held that lack a row get one
    // (ServerConnClient).
    CopyNameSet ForgetCopiesNotHeld(const std::vector<std::pair<int32_t, std::string_view>>& held);

    // The base folder for a DestinationLocation: the user-profile folder
    // for 1, the program-files folder for 2, the custom folder for 3; none
    // for any other value.
    static std::optional<std::string> BaseFolder(int32_t DestinationLocation, const std::string& userProfileFolder,
                                                 const std::string& programFilesFolder,
                                                 const std::string& customFolder);

private:
    // Every write of the rows: the workstation's rows are healed later
    // when it fails or its transaction does (RecordsToHeal).
    void Write(const std::string& sql, const Jet::Params& params);
    void Insert(int32_t FrontendID, int32_t FrontendVersionID, const Jet::Value& UserID,
                const std::string& FrontendLocation, int32_t DestinationLocation,
                const std::string& CustomDestination);
    // keyColumn is "FrontendVersionID" or "FrontendID", never a text from outside.
    void ForgetUserRows(const char* keyColumn, int32_t key, const std::string& Username);

    int32_t m_WorkstationID;
};
