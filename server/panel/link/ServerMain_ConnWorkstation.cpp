/*
 * Lets users look up their workstation without keeping it alive themselves.
 */
#include "ServerMain_ConnWorkstation.h"

ServerMain_ConnWorkstation::ServerMain_ConnWorkstation()
    : SelfReference(WeakEventReference::Create()),
      m_SelfReferenceEvents(SelfReference->ConnectGetReference([this](ObjectRef& obj) { obj = weak_from_this().lock(); })) {}
