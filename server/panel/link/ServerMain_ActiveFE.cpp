/*
 * Finds an instance's way up the tree through its parent reference and builds a textual key from
 * the ids met there; a broken link gives null or an empty string.
 */
#include "ServerMain_ActiveFE.h"

#include "GlobalsErrors.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"

std::shared_ptr<ServerMain_ConnUser> ServerMain_ActiveFE::Parent() const {
    try {
        if (!ParentReference) return nullptr;
        return std::dynamic_pointer_cast<ServerMain_ConnUser>(ParentReference->ObjectIfAlive());
    } catch (...) {
        Globals::HandleError("ServerMain_ActiveFE.Parent");
    }
    return nullptr;
}

std::string ServerMain_ActiveFE::UniqueID() const {
    try {
        const auto user = Parent();
        const auto workstation = user ? user->Parent() : nullptr;
        // The handle is unique only within its user, so both parents' ids go in front: client 3,
        // helper 12 and handle 4096 give "3_12_4096".
        if (!workstation) return {};
        return std::to_string(workstation->ClientID) + "_" + std::to_string(user->ChildID) + "_" + std::to_string(hWnd);
    } catch (...) {
        Globals::HandleError("ServerMain_ActiveFE.UniqueID");
    }
    return {};
}
