/*
 * Follows one user-side process of a workstation from its connect to its end, keeping the user's
 * row in the repository and the control panels in step with it. Init stores the identity and runs
 * OnConnect, which writes the row and then announces a helper; Teardown runs OnDisconnect, which
 * ends the running instances before the process itself. The workstation's handler is reached
 * through client(), which raises once that handler is gone. UserID stays 0 while no row is known,
 * and m_Announced ties a helper's disconnect notice to an earlier connect notice.
 */
#include "ServerConnClientChild.h"

#include <cmath>
#include <ctime>

#include "ErrorRecord.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerActivityLog.h"
#include "PassRowWrites.h"
#include "Recordset.h"
#include "ServerConnClient.h"
#include "ServerConnClientChildFE.h"
#include "ServerLinks.h"
#include "Util.h"
#include "WriteGroup.h"

namespace {
constexpr int32_t kUserLogonLogoff = 3;
const char* const kUserRecordSQL = "SELECT * FROM Users WHERE WindowsUsername = ?";

// The local date and time a number of whole seconds ago.
Jet::Date SecondsAgo(int64_t seconds) {
    const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&then, &local);
    // The C calendar struct counts years from 1900 and months from 0, hence the two offsets:
    // tm_year 100 with tm_mon 0 is January 2000.
    return Jet::MakeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}
}  // namespace

// Made on first use and then shared by later callers. The handler answers with
// weak_from_this().lock(), so a holder of the reference gets null once the last owner has let go,
// and does not prolong this object's life.
std::shared_ptr<WeakEventReference> ServerConnClientChild::SelfReference() {
    if (!m_SelfReference) {
        auto made = std::make_unique<Reference>();
        made->reference = WeakEventReference::Create();
        made->events = made->reference->ConnectGetReference([this](ObjectRef& obj) { obj = weak_from_this().lock(); });
        // Stored only when fully connected: if creating or connecting throws, the member stays
        // empty and the next call starts afresh.
        m_SelfReference = std::move(made);
    }
    return m_SelfReference->reference;
}

// Case does not matter: "helper" becomes "HELPER" and gives TypeHelper. Other text gives -1, which
// ChildTypeAsString would show as "Unknown".
int32_t ServerConnClientChild::ChildTypeFromString(const std::string& type) {
    const std::string upper = Util::UCase(type);
    if (upper == "UI") return TypeUI;
    if (upper == "HELPER") return TypeHelper;
    return -1;
}

std::string ServerConnClientChild::ChildTypeAsString() const {
    if (ChildType == TypeHelper) return "Helper";
    if (ChildType == TypeUI) return "UI";
    return "Unknown";
}

// The result is a strong pointer, so a caller that keeps it in a local holds the handler alive for
// its whole run. A reference never set, an object already gone and an object of another class all
// end in the same error, so callers need no null check.
std::shared_ptr<ServerConnClient> ServerConnClientChild::client() const {
    auto parent = ParentReference ? std::dynamic_pointer_cast<ServerConnClient>(ParentReference->Object()) : nullptr;
    if (!parent) RaiseError(91, "ServerConnClientChild", "Object variable or With block variable not set");
    return parent;
}

int64_t ServerConnClientChild::ConnectedMilliseconds() const { return Util::GetTickCountEx() - ConnectTick; }

// Panels receive an elapsed time, not a clock time: ConnectTick 5000 read at tick 12000 gives
// 7000. A connect tick ahead of the current one would give a negative span, which goes out as 0.
std::string ServerConnClientChild::HelperConnectMessage() const {
    const int64_t connected = ConnectedMilliseconds();
    return Util::JoinParams({std::to_string(client()->ClientID()), std::to_string(ChildID),
                             std::to_string(connected < 0 ? 0 : connected), std::to_string(UserID), Username,
                             FullName});
}

std::string ServerConnClientChild::HelperDisconnectMessage() const {
    return Util::JoinParams({std::to_string(client()->ClientID()), std::to_string(ChildID)});
}

// The helper comes first and its running instances after it, so a panel knows the process before
// it hears of its windows. The caller must keep this order when sending.
std::vector<std::pair<const char*, std::string>> ServerConnClientChild::HelperAnnouncement() const {
    std::vector<std::pair<const char*, std::string>> messages{{"HELPER_CONNECT", HelperConnectMessage()}};
    for (const auto& instance : vecOpenFrontends.All()) messages.emplace_back("FRONTEND_START", instance->FrontendStartMessage());
    return messages;
}

// Panels know the helper under the key they were told, so it is ended and announced again with the
// current one, its running instances included. A helper not yet announced is skipped, since
// OnConnect will send the key it has by then.
void ServerConnClientChild::AnnounceChangedKey() {
    if (ChildType != TypeHelper || !m_Announced) return;
    try {
        ServerLinks& links = ServerLinks::Current();
        links.SendToAllUIsEx("", "HELPER_DISCONNECT", HelperDisconnectMessage());
        for (const auto& [cmd, params] : HelperAnnouncement()) links.SendToAllUIsEx("", cmd, params);
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.AnnounceChangedKey");
    }
}

std::shared_ptr<Jet::Recordset> ServerConnClientChild::GetUserRecord() {
    return Globals::OpenRecordset(kUserRecordSQL, {Username});
}

// ---------------------------------------------------------------- attaching

void ServerConnClientChild::Init(std::shared_ptr<WeakEventReference> parentReference, int32_t childID,
                                 int32_t childType, int64_t connectTick, const std::string& username,
                                 const std::string& fullName, const std::string& localAppDataPath) {
    try {
        ParentReference = std::move(parentReference);
        ChildID = childID;
        ChildType = childType;
        ConnectTick = connectTick;
        Username = username;
        FullName = fullName;
        LocalAppDataPath = localAppDataPath;
        // Comes last because OnConnect reads what was just stored: the parent for client(), the
        // tick for the last-seen time, the name for the user's row.
        OnConnect();
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.Init", true);
    }
}

// Works in two stages: the repository writes in one group, then the notice to the panels. A
// failure of the first is reported and does not prevent the second.
void ServerConnClientChild::OnConnect() {
    const Globals::LogFields fields(Globals::UserField, Username);
    try {
        auto parent = client();
        Globals::LogMessage(parent->LogPrefix() + ChildTypeAsString() + " connected for user " + Username);
        // The user's rows and copies change together: a failure midway
        // takes back what this CONNECT wrote before it (the report of the
        // failure is written after that, and stays).
        // (A group inside the CONNECT's own.)
        WriteGroup writes;
        try {
            // Must run first: it sets the UserID that SetLastUserID and UpdateTimestamp use next.
            UpdateUserRecord();
            parent->SetLastUserID(UserID);
            UpdateTimestamp();
            UpdateUserFrontendList();
            writes.Commit();
        } catch (...) {
            // Captured before the rollback and the new read of the key, so the report still
            // describes the original failure.
            const ErrorRecord failure = Globals::CaptureError();
            if (writes.Began()) {
                writes.Rollback();
                // A row this CONNECT made is gone with it: the user is announced as unknown then.
                UserID = StoredUserID();
            }
            // Reported; the child stays attached, so panels still learn of it
            // (with UserID 0 when its row is unknown) and see its end later.
            Globals::ReportError("ServerConnClientChild.OnConnect", failure);
        }
        // The workstation's link closed meanwhile: the CONNECT stops here,
        // and the workstation handler undoes what it wrote.
        if (parent->Closing()) return;
        // Set before the sends, so that a send failing halfway still leads to a disconnect notice
        // at teardown.
        m_Announced = true;
        if (ChildType == TypeHelper) {
            ServerLinks::Current().SendToAllUIsEx("", "HELPER_CONNECT", HelperConnectMessage());
            GlobalsServer::AddLogEntry("User connected", kUserLogonLogoff, 0, parent->WorkstationID(), UserID);
        }
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.OnConnect");
    }
}

// Gives 0 both when the user has no row and when the read fails. Errors end here because the
// caller is already handling one and still has to report it.
int32_t ServerConnClientChild::StoredUserID() {
    try {
        auto rs = GetUserRecord();
        const int32_t id = rs->IsEOF() ? 0 : static_cast<int32_t>(Jet::ToLong(rs->Field("UserID")));
        rs->Close();
        return id;
    } catch (...) {
        return 0;
    }
}

// Looks for the key in three places, cheapest first: another process of the same user, the Users
// table, then a new row. A key found by either of the first two leads to an update of the existing
// row instead.
void ServerConnClientChild::UpdateUserRecord() {
    try {
        auto parent = client();
        // Whole seconds, half to even (the default rounding mode).
        const auto seconds = static_cast<int64_t>(std::nearbyint(static_cast<double>(ConnectedMilliseconds()) / 1000.0));
        // This is the moment of connecting, counted back from now. With half to even, 2500 ms
        // counts as 2 seconds and 3500 ms as 4.
        const Jet::Value lastSeen = SecondsAgo(seconds);
        const Jet::Value workstation = int64_t{parent->WorkstationID()};
        // The user's row is read once per login: a second process of the
        // user takes the key the first one read, while the repository is as it was then.
        UserID = KnownUserID(*parent);
        if (UserID == 0) {
            UserID = static_cast<int32_t>(Jet::ToLong(
                Globals::GetSingleValueFromQuery("SELECT UserID FROM Users WHERE WindowsUsername = ?", int64_t{0}, {Username})));
        }
        if (UserID == 0) {
            Globals::Database()->ForEachRow(
                "INSERT INTO Users (WindowsUsername, FullName, LastWorkstationID, LastTimeSeen) VALUES (?, ?, ?, ?) "
                "RETURNING UserID",
                {Username, FullName.empty() ? Jet::Value{} : Jet::Value{FullName}, workstation, lastSeen},
                [this](const std::vector<Jet::Value>& row) {
                    // RETURNING hands back the new key from the insert itself, so no second query
                    // by name is needed.
                    UserID = static_cast<int32_t>(Jet::ToLong(row.at(0)));
                    return true;
                });
            // Made in the pass's transaction: a commit that fails takes the
            // row back, and its key too (the next new user is given it), so
            // the workstation's processes let the key go and the row is made
            // again (ServerConnClient::HealRecord).
            if (UserID != 0)
                PassRowWrites::WaitForCommit([workstation = std::weak_ptr<ServerConnClient>(parent), made = UserID](bool committed) {
                    // The callback may run after this process has ended, so it uses its own copy
                    // of the key and a weak pointer to the workstation's handler, and does nothing
                    // when that handler is gone.
                    if (committed) return;
                    if (const auto handler = workstation.lock()) handler->ForgetUserKey(made);
                });
        } else {
            std::vector<std::pair<const char*, Jet::Value>> columns{{"LastWorkstationID", workstation},
                                                                    {"LastTimeSeen", lastSeen}};
            // An empty full name leaves the column as it is.
            if (!FullName.empty()) columns.emplace_back("FullName", FullName);
            PassRowWrites::SetColumns("Users", "UserID", UserID, columns, "ServerConnClientChild.UpdateUserRecord");
        }
        // Reached only when the steps above succeeded. KnownUserID lends this key to a sibling
        // only while the stamp still equals the current one.
        m_UserRead = RepositoryChanges::Now();
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.UpdateUserRecord", true);
    }
}

// After a successful retry, panels that were told of the helper with UserID 0 hear of it again
// under its real key.
void ServerConnClientChild::MakeUserRowWhenLost() {
    if (UserID != 0) return;
    UpdateUserRecord();
    if (UserID != 0) AnnounceChangedKey();
}

// A result of 0 means that the repository must be asked. Names are compared exactly, so "Anna"
// does not match "anna" here and the query decides; a sibling whose stamp is out of date is passed
// over too.
int32_t ServerConnClientChild::KnownUserID(const ServerConnClient& parent) const {
    const RepositoryChanges::Stamp now = RepositoryChanges::Now();
    if (!now.database) return 0;
    for (const auto& sibling : parent.Children())
        if (sibling.get() != this && sibling->UserID != 0 && sibling->Username == Username && sibling->m_UserRead == now)
            return sibling->UserID;
    return 0;
}

void ServerConnClientChild::UpdateTimestamp() {
    try {
        // Without a key the row is sought by name, which changes nothing when the user has no row.
        if (UserID != 0)
            PassRowWrites::SetColumns("Users", "UserID", UserID, {{"LastTimeSeen", Jet::Now()}},
                                      "ServerConnClientChild.UpdateTimestamp");
        else
            Globals::ExecuteSQL("UPDATE Users SET LastTimeSeen = ? WHERE WindowsUsername = ?", {Jet::Now(), Username});
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.UpdateTimestamp");
    }
}

// ---------------------------------------------------------------- running instances

void ServerConnClientChild::StartFrontend(const std::shared_ptr<ServerConnClientChildFE>& instance) {
    const Globals::LogFields fields(Globals::UserField, Username);
    // A window handle can come back while its earlier instance is still listed. That one is taken
    // out and ended first, so its end precedes the new start.
    if (auto earlier = vecOpenFrontends.Take(instance->hWnd)) earlier->End();
    // Listed before Init, so an instance whose Init throws is still ended by EndAllFrontends.
    vecOpenFrontends.Put(instance);
    instance->Init();
}

bool ServerConnClientChild::EndFrontend(int32_t hWnd) {
    const Globals::LogFields fields(Globals::UserField, Username);
    // Taken out before End runs, so a second request for the same handle finds nothing and returns
    // false.
    auto instance = vecOpenFrontends.Take(hWnd);
    if (!instance) return false;
    instance->End();
    return true;
}

void ServerConnClientChild::EndAllFrontends() {
    // Listed until every instance has announced its end.
    for (const auto& instance : vecOpenFrontends.All()) {
        // Each instance has its own try, so one that fails to end does not keep the others from
        // ending.
        try {
            instance->End();
        } catch (...) {
            Globals::HandleError("ServerConnClientChild.OnDisconnect");
        }
    }
    vecOpenFrontends.Clear();
}

// ---------------------------------------------------------------- detaching

void ServerConnClientChild::Teardown() {
    if (m_Ended) return;
    // Set before the work starts, so a repeated or nested call returns at once and the end is
    // announced no more than once.
    m_Ended = true;
    OnDisconnect();
}

void ServerConnClientChild::OnDisconnect() {
    const Globals::LogFields fields(Globals::UserField, Username);
    try {
        // The workstation's handler must still be alive here: otherwise client() raises, and the
        // instances, the notice and the timestamp below are all skipped.
        auto parent = client();
        Globals::LogMessage(parent->LogPrefix() + ChildTypeAsString() + " disconnected for user " + Username);
        EndAllFrontends();
        // A helper whose link closed during OnConnect was not announced, so panels get no end for
        // a process they never heard of.
        if (ChildType == TypeHelper && m_Announced) {
            ServerLinks::Current().SendToAllUIsEx("", "HELPER_DISCONNECT", HelperDisconnectMessage());
            GlobalsServer::AddLogEntry("User disconnected", kUserLogonLogoff, 0, parent->WorkstationID(), UserID);
        }
        UpdateTimestamp();
    } catch (...) {
        Globals::HandleError("ServerConnClientChild.OnDisconnect");
    }
}
