/*
 * Tells control panels and the activity log when a running frontend instance starts and, at most
 * once, when it ends. Both messages combine the instance's own fields with ids found by climbing
 * from the instance to its child and from there to the workstation handler, so that chain must
 * still resolve whenever a message or log line is made. Panels are told first; the log line
 * follows only for a positive FrontendID.
 */
#include "ServerConnClientChildFE.h"

#include "ErrorRecord.h"
#include "GlobalsDatabase.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "ServerConnClient.h"
#include "ServerConnClientChild.h"
#include "ServerLinks.h"
#include "Util.h"

namespace {
constexpr int32_t kFrontendStartStop = 4;
}

// A missing reference, an object that is gone and an object of another type all end in error 91,
// so callers use the result without testing it.
std::shared_ptr<ServerConnClientChild> ServerConnClientChildFE::Child() const {
    auto child = ParentReference ? std::dynamic_pointer_cast<ServerConnClientChild>(ParentReference->Object()) : nullptr;
    if (!child) RaiseError(91, "ServerConnClientChildFE", "Object variable or With block variable not set");
    return child;
}

std::string ServerConnClientChildFE::FrontendStartMessage() const {
    auto child = Child();
    // A start tick ahead of the clock gives a negative time, which goes out as 0: now 5000 and
    // start 5200 give -200, sent as 0.
    const int64_t running = StartTickKnown ? Util::GetTickCountEx() - StartTick : 0;
    return Util::JoinParams({std::to_string(child->client()->ClientID()), std::to_string(child->ChildID),
                             std::to_string(FrontendID),
                             std::to_string(FrontendVersionID), std::to_string(hWnd),
                             std::to_string(running < 0 ? 0 : running), AccessVersion, DBFilename});
}

std::string ServerConnClientChildFE::FrontendEndMessage() const {
    auto child = Child();
    return Util::JoinParams({std::to_string(child->client()->ClientID()), std::to_string(child->ChildID),
                             std::to_string(FrontendID),
                             std::to_string(FrontendVersionID), std::to_string(hWnd)});
}

std::pair<std::string, std::string> ServerConnClientChildFE::NameAndVersion() const {
    auto rs = Globals::OpenRecordset(
        "SELECT FrontendName, FriendlyVersionNumber FROM Frontends INNER JOIN FrontendVersions ON "
        "Frontends.FrontendID = FrontendVersions.FrontendID WHERE FrontendVersionID = ?",
        {int64_t{FrontendVersionID}});
    std::pair<std::string, std::string> named;
    if (!rs->IsEOF())
        named = {Jet::ToText(rs->Field("FrontendName")), Jet::ToText(rs->Field("FriendlyVersionNumber"))};
    rs->Close();
    return named;
}

void ServerConnClientChildFE::LogStartOrStop(const std::string& what) const {
    auto child = Child();
    const auto [name, version] = NameAndVersion();
    const Globals::LogFields fields({{Globals::FrontendField, name}, {Globals::VersionField, version}});
    // Name "Orders" and version "1.4" give "Frontend started: Orders 1.4"; when both are empty,
    // Trim takes away the lone space between them.
    GlobalsServer::AddLogEntry(what + Util::Trim(name + " " + version), kFrontendStartStop, FrontendID,
                               child->client()->WorkstationID(), child->UserID);
}

void ServerConnClientChildFE::Init() {
    ServerLinks::Current().SendToAllUIsEx("", "FRONTEND_START", FrontendStartMessage());
    if (FrontendID > 0) LogStartOrStop("Frontend started: ");
}

void ServerConnClientChildFE::End() {
    if (m_Ended) return;
    // Set before anything is sent, so an error below cannot lead to a second announcement when End
    // is called again; the end is not retried either.
    m_Ended = true;
    ServerLinks::Current().SendToAllUIsEx("", "FRONTEND_END", FrontendEndMessage());
    if (FrontendID > 0) LogStartOrStop("Frontend stopped: ");
}
