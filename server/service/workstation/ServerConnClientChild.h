#pragma once
// One user-side process on a workstation (a user's helper or a client
// window), as the workstation announces it ("CONNECT") and its end
// ("DISCONNECT"). It keeps the user's Users row current, tells control panels
// which users are logged on (helpers only) and holds the user's running
// frontend instances.
//
// The workstation handler's children map holds the child; the child holds its
// instances. Children and instances reach their parents only through weak
// references. Teardown ends the instances, then the child itself; the holder
// calls it before it lets go of the child. The destructor announces nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "JetValue.h"
#include "QAVObject.h"
#include "RepositoryChanges.h"
#include "RunningFrontends.h"
#include "WeakEventReference.h"

namespace Jet {
class Recordset;
}
class ServerConnClient;
class ServerConnClientChildFE;

class ServerConnClientChild : public QAVObject {
public:
    static constexpr int32_t TypeHelper = 0;
    static constexpr int32_t TypeUI = 1;

    std::shared_ptr<WeakEventReference> ParentReference;
    int32_t ChildID = 0;
    int32_t UserID = 0;  // 0 until the Users row is known
    int32_t ChildType = TypeHelper;
    // Server tick at which the process logged in on the workstation.
    int64_t ConnectTick = 0;
    std::string Username;  // DOMAIN\account
    std::string FullName;
    std::string LocalAppDataPath;
    // The user's running instances by window handle; changed only through
    // StartFrontend, EndFrontend and the child's teardown.
    RunningFrontends vecOpenFrontends;

    ServerConnClientChild() = default;

    // The weak reference that this child's running instances hold, made
    // with the first of them (most processes never report one).
    std::shared_ptr<WeakEventReference> SelfReference();

    // "UI" gives TypeUI, "HELPER" TypeHelper (letter case ignored), else -1.
    static int32_t ChildTypeFromString(const std::string& type);
    // "Helper", "UI" or "Unknown".
    std::string ChildTypeAsString() const;
    // The workstation handler, through the parent reference.
    std::shared_ptr<ServerConnClient> client() const;

    // Stores the values and runs OnConnect. Errors go to the caller.
    void Init(std::shared_ptr<WeakEventReference> parentReference, int32_t childID, int32_t childType,
              int64_t connectTick, const std::string& username, const std::string& fullName,
              const std::string& localAppDataPath);
    // The child's closing work (OnDisconnect): its instances end, then the
    // child; once. Traps its own errors.
    void Teardown();
    // True once control panels were told of the helper (its CONNECT ran to
    // its end): its end is announced only then.
    bool Announced() const { return m_Announced; }

    // 6 fields: workstation connection id, ChildID, milliseconds since the
    // process logged in, UserID, Username, FullName.
    std::string HelperConnectMessage() const;
    // 2 fields: workstation connection id, ChildID.
    std::string HelperDisconnectMessage() const;
    // What tells a control panel of the helper as it stands: its
    // "HELPER_CONNECT", then a "FRONTEND_START" for each frontend it runs.
    std::vector<std::pair<const char*, std::string>> HelperAnnouncement() const;
    // The key of the user's row changed under an announced helper (a failed
    // commit took the row back, or the row was made again): panels know a
    // helper's user by the key they were told, and the key that went is
    // handed to the next new user, so they are told the helper's end and its
    // announcement anew. Traps its own errors.
    void AnnounceChangedKey();
    // Sets the user's LastTimeSeen to now.
    void UpdateTimestamp();
    std::shared_ptr<Jet::Recordset> GetUserRecord();

    // Running instances. StartFrontend stores the instance under its handle
    // (an earlier one under that handle ends first) and announces it;
    // EndFrontend ends and forgets the instance, false when there is none.
    // Errors go to the caller.
    void StartFrontend(const std::shared_ptr<ServerConnClientChildFE>& instance);
    bool EndFrontend(int32_t hWnd);

    // The user's frontends on this workstation (ServerConnClientChildDistribution.cpp).
    // Errors go to the caller.
    bool IsFrontendAllowed(int32_t FrontendID);
    void UpdateUserFrontendList();
    void UpdateUserFrontend(int32_t FrontendID);
    void DeployLatestFrontendVersion(int32_t FrontendID);

    // The user's row made again when its key is not known (UserID 0): the
    // commit of the pass that made it failed and took it back. Traps its own errors.
    void MakeUserRowWhenLost();

private:
    void OnConnect();
    void OnDisconnect();
    void UpdateUserRecord();
    // The user's key as stored now; 0 when the user has no row (or it cannot be read).
    int32_t StoredUserID();
    // The key another process of the user on this workstation read, while
    // the repository has not changed since; 0 when there is none.
    int32_t KnownUserID(const ServerConnClient& parent) const;
    void EndAllFrontends();
    // Milliseconds since the process logged in on the workstation.
    int64_t ConnectedMilliseconds() const;

    // The reference and the answer to it, made together with the first
    // instance (a child is one of ten per workstation: it stays small).
    struct Reference {
        std::shared_ptr<WeakEventReference> reference;
        WeakEventReference::Connection events;
    };
    std::unique_ptr<Reference> m_SelfReference;
    bool m_Ended = false;
    bool m_Announced = false;
    RepositoryChanges::Stamp m_UserRead;  // the repository when UserID was read
};
