#pragma once
// One running frontend instance of a connected user, as the control panel's
// live model knows it from "FRONTEND_START".
//
// Holds its user only through ParentReference: an instance still held after
// the model dropped its user (a list of instances kept by a pane) answers no
// Parent and an empty UniqueID.

#include <cstdint>
#include <memory>
#include <string>

#include "QAVObject.h"
#include "WeakEventReference.h"

class ServerMain_ConnUser;

class ServerMain_ActiveFE : public QAVObject {
public:
    std::shared_ptr<WeakEventReference> ParentReference;  // the user's SelfReference
    int32_t hWnd = 0;  // the Access window on its workstation
    // Local tick at which the instance started; 0 when the service reported no age.
    int64_t StartTick = 0;
    std::string AccessVersion;
    std::string FrontendFilename;
    int32_t FrontendID = 0;
    int32_t FrontendVersionID = 0;

    // The user; none when ParentReference is not set or the user no longer exists.
    std::shared_ptr<ServerMain_ConnUser> Parent() const;
    // ClientID "_" ChildID "_" hWnd in decimal: names the instance across the
    // whole model. "" once its user or workstation is gone.
    std::string UniqueID() const;
};
