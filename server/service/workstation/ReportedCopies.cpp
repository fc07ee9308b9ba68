#include "ReportedCopies.h"

#include <algorithm>

#include "RepositoryMemo.h"

void ReportedCopies::Clear() {
    for (const auto& record : m_records) record->m_held = false;
    m_records.clear();
}

void ReportedCopies::AddReported(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username,
                                 int32_t FileCount_Total, int32_t FileCount_Current) {
    if (Username.empty() && FileCount_Current != FileCount_Total) return;
    Add(FrontendID, FrontendVersionID, Username, FileCount_Total, FileCount_Current);
}

ReportedCopies::Record ReportedCopies::Add(int32_t FrontendID, int32_t FrontendVersionID, const std::string& Username,
                                           int32_t FileCount_Total, int32_t FileCount_Current) {
    auto record = std::make_shared<ServerConnClient_CurFE>();
    record->FrontendID = FrontendID;
    record->FrontendVersionID = FrontendVersionID;
    record->Username = Username;
    record->FileCount_Total = FileCount_Total;
    record->FileCount_Current = FileCount_Current;
    record->m_held = true;
    m_records.push_back(record);
    return record;
}

void ReportedCopies::MarkTemplateRewritten(int32_t FrontendVersionID) {
    for (const auto& record : m_records)
        if (record->FrontendVersionID == FrontendVersionID && record->Username.empty()) record->FileCount_Current = 0;
}

bool ReportedCopies::CompleteTemplate(int32_t FrontendID, int32_t FrontendVersionID, int32_t FileCount_Total,
                                      int32_t FileCount_Current) {
    Record record = Find(FrontendVersionID, "");
    const bool held = record != nullptr;
    if (!held) record = Add(0, 0, "", 0, 0);
    record->FileCount_Total = FileCount_Total;
    record->FileCount_Current = FileCount_Current;
    record->FrontendID = FrontendID;
    record->FrontendVersionID = FrontendVersionID;
    return held;
}

ReportedCopies::Record ReportedCopies::Find(int32_t FrontendVersionID, const std::string& Username) const {
    for (const auto& record : m_records)
        if (record->FrontendVersionID == FrontendVersionID && record->Username == Username) return record;
    return nullptr;
}

ReportedCopies::Record ReportedCopies::Best(int32_t FrontendID, const std::string& Username, bool OnlyReleased,
                                            bool IgnoreRevoked) const {
    Record best;
    for (const auto& record : m_records) {
        if (record->FrontendID != FrontendID || record->Username != Username) continue;
        if (best && record->FrontendVersionID <= best->FrontendVersionID) continue;
        if (OnlyReleased || IgnoreRevoked) {
            const RepositoryMemo::VersionRow version = RepositoryMemo::Version(record->FrontendVersionID);
            if (!version.exists) continue;
            if (OnlyReleased && !version.released) continue;
            if (IgnoreRevoked && version.revoked) continue;
        }
        best = record;
    }
    return best;
}

bool ReportedCopies::Holds(const Record& record) const {
    // A record is made by one list and never joins another: its mark says
    // whether it is still in this one.
    return record && record->m_held;
}

bool ReportedCopies::Remove(int32_t FrontendVersionID, const std::string& Username) {
    bool anyComplete = false;
    std::erase_if(m_records, [&](const Record& record) {
        if (record->FrontendVersionID != FrontendVersionID || record->Username != Username) return false;
        if (record->FileCount_Current == record->FileCount_Total) anyComplete = true;
        record->m_held = false;
        return true;
    });
    return anyComplete;
}

bool ReportedCopies::Remove(const Record& record) {
    if (!Holds(record)) return false;
    record->m_held = false;
    m_records.erase(std::find(m_records.begin(), m_records.end(), record));
    return true;
}

void ReportedCopies::ForEach(const std::function<void(const Record&)>& visit) const {
    const std::vector<Record> snapshot = m_records;
    for (const Record& record : snapshot)
        if (Holds(record)) visit(record);
}

void ReportedCopies::ForEachFromLast(int32_t FrontendID, const std::string& Username,
                                     const std::function<void(const Record&)>& visit) const {
    std::vector<Record> snapshot;
    for (auto record = m_records.rbegin(); record != m_records.rend(); ++record)
        if ((*record)->FrontendID == FrontendID && (*record)->Username == Username) snapshot.push_back(*record);
    for (const auto& record : snapshot)
        if (Holds(record)) visit(record);
}

void ReportedCopies::ForEachFromLast(const std::function<void(const Record&)>& visit) const {
    const std::vector<Record> snapshot = m_records;
    for (auto record = snapshot.rbegin(); record != snapshot.rend(); ++record)
        if (Holds(*record)) visit(*record);
}
