#pragma once
// One workstation connection of the server service, as the control panel's
// live model knows it: what the service announced in "WORKSTATION_CONNECT"
// and "WORKSTATION_TRANSFER", and the helper connections of its logged-on users.
//
// Owns its users (vecClients: ChildID to ServerMain_ConnUser). The users reach
// it only through SelfReference, so dropping the workstation from the model
// releases it and its users with it.

#include <cstdint>
#include <memory>
#include <string>

#include "LongObjectMap.h"
#include "QAVObject.h"
#include "WeakEventReference.h"

class ServerMain_ConnWorkstation : public QAVObject {
public:
    ServerMain_ConnWorkstation();

    int32_t ClientID = 0;       // the service's number for the connection
    int32_t WorkstationID = 0;  // the row in the repository
    std::string UUID;
    std::string ComputerName;
    std::string DomainName;
    std::string DiscoverMethod;
    // How the push to it goes, as the service last said ("" before any).
    std::string Transfer;
    LongObjectMap vecClients;
    // Answers with this workstation while it lives; handed to its users.
    const std::shared_ptr<WeakEventReference> SelfReference;

private:
    WeakEventReference::Connection m_SelfReferenceEvents;
};
