#pragma once
// One helper connection (one logged-on user) of a connected workstation, as
// the control panel's live model knows it, with the frontend instances the
// user runs (vecActiveFrontends: hWnd to ServerMain_ActiveFE).
//
// Holds its workstation only through ParentReference, never the workstation
// itself: a user object still held after its workstation left the model
// answers no Parent.

#include <cstdint>
#include <memory>
#include <string>

#include "LongObjectMap.h"
#include "QAVObject.h"
#include "WeakEventReference.h"

class ServerMain_ConnWorkstation;

class ServerMain_ConnUser : public QAVObject {
public:
    ServerMain_ConnUser();

    std::shared_ptr<WeakEventReference> ParentReference;  // the workstation's SelfReference
    int32_t UserID = 0;
    int32_t ChildID = 0;  // the service's number for the helper within its workstation
    // Local tick (Util::GetTickCountEx) at which the helper connected; 0 when
    // the service reported no age.
    int64_t StartTick = 0;
    std::string Username;
    std::string FullName;
    LongObjectMap vecActiveFrontends;
    // Answers with this user while it lives; handed to its instances.
    const std::shared_ptr<WeakEventReference> SelfReference;

    // The workstation; none when ParentReference is not set or the
    // workstation no longer exists.
    std::shared_ptr<ServerMain_ConnWorkstation> Parent() const;

private:
    WeakEventReference::Connection m_SelfReferenceEvents;
};
