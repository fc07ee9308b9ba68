/*
 * Builds a connected user whose own reference resolves to it only while it lives, and finds its
 * workstation through the reference it was given, answering none when that fails for any reason.
 */
#include "ServerMain_ConnUser.h"

#include "GlobalsErrors.h"
#include "ServerMain_ConnWorkstation.h"

ServerMain_ConnUser::ServerMain_ConnUser()
    : SelfReference(WeakEventReference::Create()),
      m_SelfReferenceEvents(SelfReference->ConnectGetReference([this](ObjectRef& obj) { obj = weak_from_this().lock(); })) {}

std::shared_ptr<ServerMain_ConnWorkstation> ServerMain_ConnUser::Parent() const {
    try {
        if (!ParentReference) return nullptr;
        return std::dynamic_pointer_cast<ServerMain_ConnWorkstation>(ParentReference->ObjectIfAlive());
    } catch (...) {
        Globals::HandleError("ServerMain_ConnUser.Parent");
    }
    return nullptr;
}
