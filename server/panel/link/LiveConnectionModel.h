#pragma once
// The control panel's live model of the server service: the connected
// workstations (ClientID to ServerMain_ConnWorkstation), their users' helper
// connections and the frontend instances those users run, kept from the
// service's link messages.
//
// The Apply... operations take the parameters of one message (already known
// to be long enough), log each inconsistency as "Consistency Error: ..." and
// answer whether the model changed. Every walk visits the workstations, then
// each one's users, then each user's instances, in the maps' own order.
//
// Owns: the whole model. Objects handed out stay valid while held, but after
// Clear (or a removal) they are no longer part of the model.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "LongObjectMap.h"
#include "VariantVector.h"

class ServerMain_ActiveFE;
class ServerMain_ConnUser;
class ServerMain_ConnWorkstation;

class LiveConnectionModel {
public:
    using Params = std::vector<std::string>;

    // Bounds on what the service's word may make the model hold. The service
    // numbers its links with 16 bits, so no site has more workstations than
    // this, nor (in practice) more users or running instances; names are far
    // shorter than MaxNameLength, paths no longer than the system's path
    // limit. A message that would pass a bound is a lie: logged and refused.
    static constexpr int32_t MaxWorkstations = 32768;
    static constexpr int32_t MaxUsers = 32768;
    static constexpr int32_t MaxInstances = 32768;
    static constexpr size_t MaxNameLength = 256;
    static constexpr size_t MaxPathLength = 4096;

    struct Counts {
        int32_t Workstations = 0;
        int32_t Users = 0;
        int32_t OpenFrontends = 0;  // instances of a known frontend (FrontendID above 0)
    };

    const LongObjectMap& Workstations() const { return m_Workstations; }
    // Drops the whole model for a new, empty one.
    void Clear();

    // "WORKSTATION_CONNECT": ClientID, WorkstationID, UUID, ComputerName,
    // DomainName, DiscoverMethod. Replaces an earlier workstation of the same
    // ClientID with its users.
    bool ApplyWorkstationConnect(const Params& p);
    // "WORKSTATION_DISCONNECT": ClientID.
    bool ApplyWorkstationDisconnect(const Params& p);
    // "WORKSTATION_TRANSFER": ClientID, WorkstationID, how the push to it
    // goes (the file being sent and how, or how the last version went).
    bool ApplyWorkstationTransfer(const Params& p);
    // "HELPER_CONNECT": ClientID, ChildID, connected for (ms), UserID, Username, FullName.
    bool ApplyHelperConnect(const Params& p);
    // "HELPER_DISCONNECT": ClientID, ChildID.
    bool ApplyHelperDisconnect(const Params& p);
    // "FRONTEND_START": ClientID, ChildID, FrontendID, FrontendVersionID, hWnd,
    // running for (ms), AccessVersion, FrontendFilename.
    bool ApplyFrontendStart(const Params& p);
    // "FRONTEND_END": ClientID, ChildID, (FrontendID, FrontendVersionID,) hWnd.
    bool ApplyFrontendEnd(const Params& p);

    std::shared_ptr<ServerMain_ConnWorkstation> Workstation(int32_t ClientID) const;
    // The first connected workstation with this WorkstationID; none when none.
    std::shared_ptr<ServerMain_ConnWorkstation> GetWorkstationByWorkstationID(int32_t WorkstationID) const;
    // The first helper connection of this user (a user logged on at two
    // workstations is found at the first); none when none.
    std::shared_ptr<ServerMain_ConnUser> GetUserByUserID(int32_t UserID) const;
    // Every running instance of the frontend, in the order of the walk; an
    // empty list when there is none.
    VariantVector GetOpenFrontendInstances(int32_t FrontendID) const;
    Counts Count() const;

    // The local tick for an age in milliseconds reported by the service: now
    // minus the age when it is a number above 0, else 0 (unknown).
    static int64_t StartTickFromAge(const std::string& age);

private:
    // The first workstation and the first user of each id, in the walk's
    // order. The lists ask for every row they draw, and a walk of the maps
    // steps through them by position: the index is made on the first look-up
    // after the workstations or their users changed, and dropped by a change.
    struct IdIndex {
        std::unordered_map<int32_t, std::shared_ptr<ServerMain_ConnWorkstation>> workstations;
        std::unordered_map<int32_t, std::shared_ptr<ServerMain_ConnUser>> users;
    };
    const IdIndex& Index() const;

    void ForEachUser(const std::function<void(ServerMain_ConnUser&)>& visit) const;
    void ForEachInstance(const std::function<void(const std::shared_ptr<ServerMain_ActiveFE>&)>& visit) const;
    // The user of p[0] (ClientID) and p[1] (ChildID), logging what is missing.
    std::shared_ptr<ServerMain_ConnUser> ConnectedUser(const Params& p) const;
    // Whether the model may take one more of what (a plural noun for the
    // log) with count of them held already; a refusal is logged.
    static bool HasRoomFor(const std::string& refused, int32_t held, int32_t most, const char* what);
    // Whether every text of a message fits its bound; a refusal is logged.
    static bool TextsFit(const std::string& refused, const Params& p, size_t first, size_t last, size_t pathAt);
    // Users and instances held by one workstation or user, for the totals.
    static int32_t InstancesOf(const ServerMain_ConnUser& user);
    static int32_t UsersOf(const ServerMain_ConnWorkstation& workstation);
    static int32_t InstancesOf(const ServerMain_ConnWorkstation& workstation);

    LongObjectMap m_Workstations;
    // Totals kept as messages arrive, so that a bound costs no walk.
    int32_t m_users = 0;
    int32_t m_instances = 0;
    mutable std::shared_ptr<const IdIndex> m_index;
};
