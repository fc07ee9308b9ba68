/*
 * Keeps a three-level tree of workstations, users and frontend instances in step with link
 * messages. Each Apply method finds its parent object by the ids in the message, checks texts,
 * duplicates and bounds where they matter, and only then changes a map. The running totals m_users
 * and m_instances must move with those changes, since the bounds are tested against them. The id
 * index is a cache beside the tree: changes to workstations or users drop it, and the next look-up
 * by id rebuilds it with a full walk.
 */
#include "LiveConnectionModel.h"

#include <cstdint>
#include <utility>

#include "GlobalsLog.h"
#include "ServerMain_ActiveFE.h"
#include "ServerMain_ConnUser.h"
#include "ServerMain_ConnWorkstation.h"
#include "UtilNumbers.h"
#include "UtilTime.h"

namespace {
int32_t Number(const std::string& text) { return Util::toLong(text, 0); }

// For TextsFit: a message without a path among its texts.
constexpr size_t NoPath = SIZE_MAX;

void LogConsistencyError(const std::string& what) { Globals::LogMessage("Consistency Error: " + what); }

// The map's objects of type T, in the map's order, taken in one pass.
template <class T>
std::vector<std::shared_ptr<T>> ObjectsAs(const LongObjectMap& map) {
    // Entries of another type are left out. The list holds its own shared pointers, so a walk over
    // it is not disturbed when the map changes meanwhile.
    std::vector<std::shared_ptr<T>> objects;
    for (const ObjectRef& object : map.Objects())
        if (auto typed = std::dynamic_pointer_cast<T>(object)) objects.push_back(std::move(typed));
    return objects;
}
}  // namespace

void LiveConnectionModel::Clear() {
    // The old map goes only once the member is the new one, so nothing that
    // its objects' ends might trigger sees a half-dropped model.
    LongObjectMap old;
    std::swap(old, m_Workstations);
    // The index shares ownership of workstations and users, so it has to leave the member together
    // with the map. Both locals are destroyed at the end of the function, when the totals are
    // already zero.
    const std::shared_ptr<const IdIndex> oldIndex = std::move(m_index);
    m_index.reset();
    m_users = m_instances = 0;
}

bool LiveConnectionModel::HasRoomFor(const std::string& refused, int32_t held, int32_t most, const char* what) {
    // The bound itself is the last count allowed: with 32767 held one more fits, with 32768 it is
    // refused.
    if (held < most) return true;
    LogConsistencyError(refused + " refused: the model holds " + std::to_string(held) + " " + what + " already");
    return false;
}

// Checks p[first] to p[last], both included, and relies on the message being long enough. The text
// at pathAt gets the larger bound: the call with 6, 7, 7 allows p[6] 256 bytes and p[7] 4096.
// NoPath matches no index, so every text then has the name bound.
bool LiveConnectionModel::TextsFit(const std::string& refused, const Params& p, size_t first, size_t last,
                                   size_t pathAt) {
    for (size_t i = first; i <= last; ++i) {
        const size_t most = i == pathAt ? MaxPathLength : MaxNameLength;
        if (p[i].size() > most) {
            LogConsistencyError(refused + " refused: a text of " + std::to_string(p[i].size()) +
                                " bytes where at most " + std::to_string(most) + " are expected");
            return false;
        }
    }
    return true;
}

int32_t LiveConnectionModel::InstancesOf(const ServerMain_ConnUser& user) { return user.vecActiveFrontends.Count(); }

int32_t LiveConnectionModel::UsersOf(const ServerMain_ConnWorkstation& workstation) {
    return workstation.vecClients.Count();
}

int32_t LiveConnectionModel::InstancesOf(const ServerMain_ConnWorkstation& workstation) {
    int32_t instances = 0;
    for (const auto& user : ObjectsAs<ServerMain_ConnUser>(workstation.vecClients)) instances += InstancesOf(*user);
    return instances;
}

int64_t LiveConnectionModel::StartTickFromAge(const std::string& age) {
    // 64-bit: a helper logged on for more than 24.8 days has an age beyond 32 bits.
    const int64_t milliseconds = Util::toLongLongViaCurrency(age, 0);
    // With the local tick at 1000000, an age of 60000 gives 940000. Working from an age means the
    // two machines' tick counters need not agree.
    return milliseconds > 0 ? Util::GetTickCountEx() - milliseconds : 0;
}

// The cast gives null for a null entry or one of another type, which the callers treat as not
// connected.
std::shared_ptr<ServerMain_ConnWorkstation> LiveConnectionModel::Workstation(int32_t ClientID) const {
    return std::dynamic_pointer_cast<ServerMain_ConnWorkstation>(m_Workstations.Item(ClientID));
}

bool LiveConnectionModel::ApplyWorkstationConnect(const Params& p) {
    const std::string refused = "Client ID " + std::to_string(Number(p[0]));
    if (!TextsFit(refused, p, 2, 5, NoPath)) return false;
    const auto previous = Workstation(Number(p[0]));
    // Replacing a record does not add one, so a known ClientID is accepted even when the model is
    // full. Both refusals come before the first change and leave the model as it was.
    if (!previous && !HasRoomFor(refused, m_Workstations.Count(), MaxWorkstations, "workstations")) return false;
    auto workstation = std::make_shared<ServerMain_ConnWorkstation>();
    workstation->ClientID = Number(p[0]);
    workstation->WorkstationID = Number(p[1]);
    workstation->UUID = p[2];
    workstation->ComputerName = p[3];
    workstation->DomainName = p[4];
    workstation->DiscoverMethod = p[5];
    if (previous) {
        LogConsistencyError("Client ID " + std::to_string(workstation->ClientID) +
                            " already connected, overwriting record");
        // The new record starts without users, so those of the old one leave the totals with it.
        // If it held 2 users running 3 instances, m_users falls by 2 and m_instances by 3.
        m_users -= UsersOf(*previous);
        m_instances -= InstancesOf(*previous);
    }
    m_index.reset();
    m_Workstations.Update(workstation->ClientID, workstation);
    return true;
}

bool LiveConnectionModel::ApplyWorkstationDisconnect(const Params& p) {
    const int32_t clientID = Number(p[0]);
    const auto workstation = Workstation(clientID);
    if (!workstation) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return false;
    }
    // Counted off while the workstation still has its users; the totals would otherwise stay too
    // high and use up room under the bounds.
    m_users -= UsersOf(*workstation);
    m_instances -= InstancesOf(*workstation);
    m_index.reset();
    m_Workstations.Remove(clientID);
    return true;
}

bool LiveConnectionModel::ApplyWorkstationTransfer(const Params& p) {
    const int32_t clientID = Number(p[0]);
    const auto workstation = Workstation(clientID);
    if (!workstation) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return false;
    }
    // The transfer text may contain a file, so it is measured against the path bound. The index
    // stays, because neither an id nor a connection changes.
    if (!TextsFit("Transfer of client ID " + std::to_string(clientID), p, 2, 2, 2)) return false;
    workstation->Transfer = p[2];
    return true;
}

bool LiveConnectionModel::ApplyHelperConnect(const Params& p) {
    const int32_t clientID = Number(p[0]);
    const auto workstation = Workstation(clientID);
    if (!workstation) {
        LogConsistencyError("Client ID " + std::to_string(clientID) + " not connected");
        return false;
    }
    const std::string refused = "Helper ID " + std::to_string(Number(p[1]));
    if (!TextsFit(refused, p, 4, 5, NoPath)) return false;
    auto user = std::make_shared<ServerMain_ConnUser>();
    // The link upwards, copied from the workstation's own reference; frontend instances get theirs
    // from the user in the same way.
    user->ParentReference = workstation->SelfReference;
    user->ChildID = Number(p[1]);
    user->StartTick = StartTickFromAge(p[2]);
    user->UserID = Number(p[3]);
    user->Username = p[4];
    user->FullName = p[5];
    // Unlike a repeated workstation, a repeated helper is refused and the earlier one stays with
    // its instances. This is tested before the room check, so a duplicate is logged as such even
    // in a full model.
    if (workstation->vecClients.Item(user->ChildID)) {
        LogConsistencyError("Helper ID " + std::to_string(user->ChildID) + " already connected");
        return false;
    }
    if (!HasRoomFor(refused, m_users, MaxUsers, "users")) return false;
    m_index.reset();
    workstation->vecClients.Update(user->ChildID, user);
    ++m_users;
    return true;
}

// Logs the first level that is missing, workstation or helper, so callers just return false on
// null.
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
    // ConnectedUser has just found this workstation, so the second look-up needs no null test.
    const auto workstation = Workstation(Number(p[0]));
    m_index.reset();
    if (!workstation->vecClients.Remove(user->ChildID)) return false;
    --m_users;
    // The local pointer keeps the user and its instance map alive after the removal, so its
    // instances can still be counted.
    m_instances -= InstancesOf(*user);
    return true;
}

bool LiveConnectionModel::ApplyFrontendStart(const Params& p) {
    const auto user = ConnectedUser(p);
    if (!user) return false;
    const std::string refused = "Frontend hWnd " + std::to_string(Number(p[4]));
    if (!TextsFit(refused, p, 6, 7, 7)) return false;
    auto instance = std::make_shared<ServerMain_ActiveFE>();
    instance->ParentReference = user->SelfReference;
    instance->FrontendID = Number(p[2]);
    instance->FrontendVersionID = Number(p[3]);
    instance->hWnd = Number(p[4]);
    instance->StartTick = StartTickFromAge(p[5]);
    instance->AccessVersion = p[6];
    instance->FrontendFilename = p[7];
    // The window handle is looked up among this user's instances only; the same number under
    // another user is no duplicate.
    if (user->vecActiveFrontends.Item(instance->hWnd)) {
        LogConsistencyError("Frontend hWnd " + std::to_string(instance->hWnd) + " already connected");
        return false;
    }
    if (!HasRoomFor(refused, m_instances, MaxInstances, "frontend instances")) return false;
    // The index holds only workstations and users, so starting or ending an instance leaves it
    // valid.
    user->vecActiveFrontends.Update(instance->hWnd, instance);
    ++m_instances;
    return true;
}

bool LiveConnectionModel::ApplyFrontendEnd(const Params& p) {
    const auto user = ConnectedUser(p);
    if (!user) return false;
    // The handle sits at the same position as in the start message. It alone selects the instance;
    // the ids in between are not compared.
    const int32_t hWnd = Number(p[4]);
    if (!user->vecActiveFrontends.Remove(hWnd)) {
        LogConsistencyError("Frontend hWnd " + std::to_string(hWnd) + " not connected");
        return false;
    }
    --m_instances;
    return true;
}

void LiveConnectionModel::ForEachUser(const std::function<void(ServerMain_ConnUser&)>& visit) const {
    for (const auto& workstation : ObjectsAs<ServerMain_ConnWorkstation>(m_Workstations))
        for (const auto& user : ObjectsAs<ServerMain_ConnUser>(workstation->vecClients)) visit(*user);
}

void LiveConnectionModel::ForEachInstance(
    const std::function<void(const std::shared_ptr<ServerMain_ActiveFE>&)>& visit) const {
    ForEachUser([&](ServerMain_ConnUser& user) {
        for (const auto& instance : ObjectsAs<ServerMain_ActiveFE>(user.vecActiveFrontends)) visit(instance);
    });
}

// Built at the first look-up after a change of who is connected: the pages
// look workstations and users up by id for every cell they show.
const LiveConnectionModel::IdIndex& LiveConnectionModel::Index() const {
    // The reference returned stays good only until a change drops the index, so callers copy the
    // pointer they need out of it.
    if (m_index) return *m_index;
    auto index = std::make_shared<IdIndex>();
    // emplace leaves an existing key alone, which makes the first in walk order win. If user 7 is
    // connected at two workstations, the entry stays with the one visited first.
    for (auto& workstation : ObjectsAs<ServerMain_ConnWorkstation>(m_Workstations))
        index->workstations.emplace(workstation->WorkstationID, workstation);
    ForEachUser([&](ServerMain_ConnUser& user) {
        // The walk passes plain references, so shared ownership is recovered from the object
        // itself.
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
    // Instances are not indexed, so each call walks the whole tree.
    ForEachInstance([&](const std::shared_ptr<ServerMain_ActiveFE>& instance) {
        if (instance->FrontendID == FrontendID) instances.Add(Variant(ObjectRef(instance)));
    });
    return instances;
}

LiveConnectionModel::Counts LiveConnectionModel::Count() const {
    Counts counts;
    // Counted by a walk instead of from the running totals, because m_instances also includes
    // instances whose FrontendID is not above 0. Three instances with the ids 5, 0 and 9 give 2
    // open frontends.
    counts.Workstations = static_cast<int32_t>(ObjectsAs<ServerMain_ConnWorkstation>(m_Workstations).size());
    ForEachUser([&](ServerMain_ConnUser& user) {
        ++counts.Users;
        for (const auto& instance : ObjectsAs<ServerMain_ActiveFE>(user.vecActiveFrontends))
            if (instance->FrontendID > 0) ++counts.OpenFrontends;
    });
    return counts;
}
