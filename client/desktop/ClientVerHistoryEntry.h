#pragma once
// One version in the client window's history of a frontend, as the server
// sent it; CommitDate is already in local time.

#include <cstdint>
#include <ctime>
#include <string>

#include "QAVObject.h"

class ClientVerHistoryEntry : public QAVObject {
public:
    int32_t FrontendID = 0;
    int32_t VersionID = 0;  // the FrontendVersionID
    std::string FriendlyID;
    std::string Description;  // HTML release notes
    std::string Notes;
    std::tm CommitDate{};
    bool Released = false;
    bool Required = false;
    bool Revoked = false;

    ObjectRef Clone() const override;
};
