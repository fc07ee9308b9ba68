#include "LiveConnectionModel.h"

#include <utility>

#include "GlobalsLog.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilNumbers.h"
#include "UtilTime.h"

namespace {
int32_t Number(const std::string& text) { return Util::toLong(text, 0); }

void LogConsistencyError(const std::string& what) { Globals::LogMessage("Consistency Error: " + what); }

template <class T>
std::shared_ptr<T> ItemAs(const LongObjectMap& map, int32_t index) {
    return std::dynamic_pointer_cast<T>(map.Items(index));
}
}  // namespace

void LiveConnectionModel::Clear() {
    // The old map goes only once the member is the new one, so nothing that
    // its objects' ends might trigger sees a half-dropped model.
    LongObjectMap old;
    std::swap(old, m_Workstations);
    const std::shared_ptr<const IdIndex> oldIndex = std::move(m_index);
    m_index.reset();
}

int64_t LiveConnectionModel::StartTickFromAge(const std::string& age) {
    // 64-bit: a helper logged on for more than 24.8 days has an age beyond 32 bits.
    const int64_t milliseconds = Util::toLongLongViaCurrency(age, 0);
    return milliseconds > 0 ? Util::GetTickCountEx() - milliseconds : 0;
}

std::shared_ptr<ServerMain_ConnWorkstation> LiveConnectionModel::Workstation(int32_t ClientID) const {
    return std::dynamic_pointer_cast<ServerMain_ConnWorkstation>(m_Workstations.Item(ClientID));
}

bool LiveConnectionModel::ApplyWorkstationConnect(const Params& p) {
    auto workstation = std::make_shared<ServerMain_ConnWorkstation>();
    workstation->ClientID = Number(p[0]);
    workstation->WorkstationID = Number(p[1]);
    workstation->UUID = p[2];
    workstation->ComputerName = p[3];
    workstation->DomainName = p[4];
    workstation->DiscoverMethod = p[5];
    if (m_Workstations.Item(workstation->ClientID))
        LogConsistencyError("Client ID " + std::to_string(workstation->ClientID) +
                            " already connected, overwriting record");
    m_index.reset();
    m_Workstations.Update(workstation->ClientID, workstation);
    return true;
}

bool LiveConnectionModel::ApplyWorkstationDisconnect(const Params& p) {
    const int32_t clientID = Number(p[0]);
    m_index.reset();
    if (!m_Workstations.Remove(clientID)) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return false;
    }
    return true;
}

bool LiveConnectionModel::ApplyHelperConnect(const Params& p) {
    const int32_t clientID = Number(p[0]);
    const auto workstation = Workstation(clientID);
    if (!workstation) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return false;
    }
    auto user = std::make_shared<ServerMain_ConnUser>();
    user->ParentReference = workstation->SelfReference;
    user->ChildID = Number(p[1]);
    user->StartTick = StartTickFromAge(p[2]);
    user->UserID = Number(p[3]);
    user->Username = p[4];
    user->FullName = p[5];
    if (workstation->vecClients.Item(user->ChildID)) {
        LogConsistencyError("Helper ID " + std::to_string(user->ChildID) + " already connected");
        return false;
    }
    m_index.reset();
    workstation->vecClients.Update(user->ChildID, user);
    return true;
}

std::shared_ptr<ServerMain_ConnUser> LiveConnectionModel::ConnectedUser(const Params& p) const {
    const int32_t clientID = Number(p[0]);
    const auto workstation = Workstation(clientID);
    if (!workstation) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return nullptr;
    }
    const int32_t childID = Number(p[1]);
    auto user = std::dynamic_pointer_cast<ServerMain_ConnUser>(workstation->vecClients.Item(childID));
    if (!user) LogConsistencyError("Helper ID " + std::to_string(childID) + " not connected");
    return user;
}

bool LiveConnectionModel::ApplyHelperDisconnect(const Params& p) {
    const auto user = ConnectedUser(p);
    if (!user) return false;
    const auto workstation = Workstation(Number(p[0]));
    m_index.reset();
    return workstation->vecClients.Remove(user->ChildID);
}

bool LiveConnectionModel::ApplyFrontendStart(const Params& p) {
    const auto user = ConnectedUser(p);
    if (!user) return false;
    auto instance = std::make_shared<ServerMain_ActiveFE>();
    instance->ParentReference = user->SelfReference;
    instance->FrontendID = Number(p[2]);
    instance->FrontendVersionID = Number(p[3]);
    instance->hWnd = Number(p[4]);
    instance->StartTick = StartTickFromAge(p[5]);
    instance->AccessVersion = p[6];
    instance->FrontendFilename = p[7];
    if (user->vecActiveFrontends.Item(instance->hWnd)) {
        LogConsistencyError("Frontend hWnd " + std::to_string(instance->hWnd) + " already connected");
        return false;
    }
    user->vecActiveFrontends.Update(instance->hWnd, instance);
    return true;
}

bool LiveConnectionModel::ApplyFrontendEnd(const Params& p) {
    const auto user = ConnectedUser(p);
    if (!user) return false;
    const int32_t hWnd = Number(p[4]);
    if (!user->vecActiveFrontends.Remove(hWnd)) {
        LogConsistencyError("Frontend hWnd " + std::to_string(hWnd) + " not connected");
        return false;
    }
    return true;
}

void LiveConnectionModel::ForEachUser(const std::function<void(ServerMain_ConnUser&)>& visit) const {
    for (int32_t w = 0; w < m_Workstations.Count(); ++w) {
        const auto workstation = ItemAs<ServerMain_ConnWorkstation>(m_Workstations, w);
        if (!workstation) continue;
        for (int32_t u = 0; u < workstation->vecClients.Count(); ++u)
            if (const auto user = ItemAs<ServerMain_ConnUser>(workstation->vecClients, u)) visit(*user);
    }
}

void LiveConnectionModel::ForEachInstance(
    const std::function<void(const std::shared_ptr<ServerMain_ActiveFE>&)>& visit) const {
    ForEachUser([&](ServerMain_ConnUser& user) {
        for (int32_t i = 0; i < user.vecActiveFrontends.Count(); ++i)
            if (const auto instance = ItemAs<ServerMain_ActiveFE>(user.vecActiveFrontends, i)) visit(instance);
    });
}

const LiveConnectionModel::IdIndex& LiveConnectionModel::Index() const {
    if (m_index) return *m_index;
    auto index = std::make_shared<IdIndex>();
    const int32_t count = m_Workstations.Count();
    for (int32_t w = 0; w < count; ++w) {
        auto workstation = ItemAs<ServerMain_ConnWorkstation>(m_Workstations, w);
        if (workstation) index->workstations.emplace(workstation->WorkstationID, workstation);
    }
    ForEachUser([&](ServerMain_ConnUser& user) {
        index->users.emplace(user.UserID, std::static_pointer_cast<ServerMain_ConnUser>(user.shared_from_this()));
    });
    m_index = std::move(index);
    return *m_index;
}

std::shared_ptr<ServerMain_ConnWorkstation> LiveConnectionModel::GetWorkstationByWorkstationID(
    int32_t WorkstationID) const {
    const auto& workstations = Index().workstations;
    const auto found = workstations.find(WorkstationID);
    return found == workstations.end() ? nullptr : found->second;
}

std::shared_ptr<ServerMain_ConnUser> LiveConnectionModel::GetUserByUserID(int32_t UserID) const {
    const auto& users = Index().users;
    const auto found = users.find(UserID);
    return found == users.end() ? nullptr : found->second;
}

VariantVector LiveConnectionModel::GetOpenFrontendInstances(int32_t FrontendID) const {
    VariantVector instances;
    ForEachInstance([&](const std::shared_ptr<ServerMain_ActiveFE>& instance) {
        if (instance->FrontendID == FrontendID) instances.Add(Variant(ObjectRef(instance)));
    });
    return instances;
}

LiveConnectionModel::Counts LiveConnectionModel::Count() const {
    Counts counts;
    for (int32_t w = 0; w < m_Workstations.Count(); ++w)
        if (ItemAs<ServerMain_ConnWorkstation>(m_Workstations, w)) ++counts.Workstations;
    ForEachUser([&](ServerMain_ConnUser& user) {
        ++counts.Users;
        for (int32_t i = 0; i < user.vecActiveFrontends.Count(); ++i) {
            const auto instance = ItemAs<ServerMain_ActiveFE>(user.vecActiveFrontends, i);
            if (instance && instance->FrontendID > 0) ++counts.OpenFrontends;
        }
    });
    return counts;
}
