/*
 * Serves a helper once its login has passed: ends older helpers of the same user, records the
 * user's folders and reports the arrival. Its frontend messages then go on to the server with the
 * slot number in front, and ids missing from a start message are filled in from DeployedFrontends
 * where a row matches. m_workedOutIDs remembers such frontend ids, so that HeldFrontendID can turn
 * the server's id back into the 0 the helper knows. In the other direction, StartFrontend checks
 * the deployed copy and the installed Access before it sends an order.
 */
#include "ClientConnHelper.h"

#include <QCoreApplication>

#include <cstdlib>

#include "GlobalsAccessVersions.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "LongVector.h"
#include "MDBTools.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "frmClientService.h"

namespace {
// A window handle as a key, whatever way the number was written.
std::string WindowKey(const std::string& handle) { return std::to_string(std::strtoll(handle.c_str(), nullptr, 10)); }
}  // namespace

// The 6 is the least number of login fields; OnLogin reads up to fields[5] without a test of its
// own and relies on it.
ClientConnHelper::ClientConnHelper()
    : ClientConn({LocalLink::RemoteTypeHelper, "ClientConnHelper", "Client Helper", 6}) {}

bool ClientConnHelper::HandleMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    if (cmd == LocalLink::FrontendStart)
        FrontendStart(context, Util::SplitParams(params));
    else if (cmd == LocalLink::FrontendEnd)
        FrontendEnd(params);
    else
        return false;
    return true;
}

void ClientConnHelper::OnLogin(const std::vector<std::string>& fields) {
    m_desktop = fields[4];
    m_startMenu = fields[5];
    // Comes before the arrival report, so that the older helpers are dealt with by the time the
    // server is told of this one.
    KillOldHelpers();
    try {
        // Ending the older helpers lets events run: this one may have gone meanwhile.
        if (Closing()) return;
        WriteUserPaths();
        frmClientService& form = *frmClientService::Instance();
        if (form.IsServerConnected() && !Closing()) {
            // The report goes first, as at the server's login: the server
            // decides on the user's arrival with what the workstation holds
            // now. One sent after it was made before the copies the server
            // orders on the arrival, and the server, taking it for what the
            // workstation holds, removed the user's new copy and made it again.
            ReportArrival(true);
        }
    } catch (...) {
        Globals::HandleError("ClientConnHelper.OnLogin");
    }
}

void ClientConnHelper::KillOldHelpers() {
    try {
        frmClientService& form = *frmClientService::Instance();
        const int32_t last = form.MaxClientID();
        for (int32_t id = 0; id <= last; ++id) {
            // The cast gives null for an empty slot and for another kind of connection, so the
            // user's client windows are left alone. The shared pointer keeps the older helper
            // alive while events run below.
            const auto other = std::dynamic_pointer_cast<ClientConnHelper>(form.ClientData(id));
            if (!other || other.get() == this || other->Username() != m_username) continue;
            form.SendToClient(id, "", LocalLink::Terminate, LocalLink::TerminateMessage().Params);
            // Lets pending events run between the order to terminate and the kill, so that the
            // order has a chance to go out first.
            QCoreApplication::processEvents();
            form.KillConnection(id, "", "Old helper with duplicate username (" + m_username + ")");
        }
    } catch (...) {
        Globals::HandleError("ClientConnHelper.KillOldHelpers");
    }
}

void ClientConnHelper::WriteUserPaths() {
    auto rs = Globals::OpenRecordset("SELECT * FROM UserPaths WHERE FullUsername = ?", {m_username});
    if (rs->IsEOF()) {
        rs->AddNew();
        rs->SetField("FullUsername", m_username);
    } else if (IsRowOfPeer(Jet::ToText(rs->Field("FullUsername")))) {
        // The row keeps its FullUsername as stored; only the three folders are replaced.
        rs->Edit();
    } else {
        // The names are unique without case: another account's row keeps
        // it, and this user's folders are not kept.
        rs->Close();
        return;
    }
    rs->SetField("LocalSettingsAppDataPath", Util::NullIfEmpty(LocalAppData()));
    rs->SetField("DesktopPath", Util::NullIfEmpty(m_desktop));
    rs->SetField("StartMenuPath", Util::NullIfEmpty(m_startMenu));
    rs->Update();
    rs->Close();
}

void ClientConnHelper::OnServerConnect() {
    try {
        SendConnectReport();
    } catch (...) {
        Globals::HandleError("ClientConnHelper.ClientConn_OnServerConnect");
    }
}

void ClientConnHelper::FrontendStart(const std::string& context, const std::vector<std::string>& fieldsIn) {
    frmClientService& form = *frmClientService::Instance();
    if (fieldsIn.size() < 6) {
        form.KillConnection(m_clientId, context, "Invalid login");
        return;
    }
    // Fields beyond the sixth are dropped, so the server gets seven values: the slot number and
    // these six.
    std::vector<std::string> fields(fieldsIn.begin(), fieldsIn.begin() + 6);
    const int32_t heldID = Util::toLong(fields[0], 0);
    // A new report of a window replaces what was noted for it; a stale id would make
    // HeldFrontendID answer 0 for a window now held under its real id.
    m_workedOutIDs.erase(WindowKey(fields[1]));
    // Either id being 0 starts the lookup by the full path in fields[4]; when no row matches, the
    // fields go on as they came.
    if (heldID == 0 || Util::toLong(fields[5], 0) == 0) {
        auto rs = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendLocation || FrontendFilename = ?", {fields[4]});
        if (!rs->IsEOF()) {
            Globals::LogMessage(LogPrefix() + "Helper sent us incomplete data, I worked out what it should be.");
            fields[0] = std::to_string(Jet::ToLong(rs->Field("FrontendID")));
            fields[5] = std::to_string(Jet::ToLong(rs->Field("FrontendVersionID")));
        }
        rs->Close();
    }
    // The server will name this window by the id it is told; the helper
    // knows it only under the id it sent.
    if (heldID == 0 && Util::toLong(fields[0], 0) != 0) m_workedOutIDs[WindowKey(fields[1])] = Util::toLong(fields[0], 0);
    // The helper's context stays here: a context the server gives meaning to
    // (a file transfer's) must not come from a local peer.
    std::vector<std::string> params{std::to_string(m_clientId)};
    params.insert(params.end(), fields.begin(), fields.end());
    form.SendToServerInTurn("", LocalLink::FrontendStart, Util::JoinParams(params));
}

// If the helper reported window 500 with id 0 and the row gave 12, the map holds 12 for "500": an
// order for 12 on that window gives 0, while an order for 13 stays 13.
int32_t ClientConnHelper::HeldFrontendID(const std::string& window, int32_t orderedID) const {
    const auto workedOut = m_workedOutIDs.find(WindowKey(window));
    return workedOut != m_workedOutIDs.end() && workedOut->second == orderedID ? 0 : orderedID;
}

void ClientConnHelper::FrontendEnd(const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    // The entry goes with the window, since its handle may later name another one; a message with
    // too few fields is still passed on.
    if (fields.size() >= 2) m_workedOutIDs.erase(WindowKey(fields[1]));
    frmClientService::Instance()->SendToServerInTurn(
        "", LocalLink::FrontendEnd, Util::JoinParams({std::to_string(m_clientId), params}));
}

std::string ClientConnHelper::StartFrontend(int32_t FrontendID) {
    try {
        Globals::LogMessage("Asking helper #" + std::to_string(m_clientId) + " to start frontend #" +
                            std::to_string(FrontendID));
        auto rs = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendID = ? AND Username = ? ORDER BY FrontendVersionID DESC",
            {int64_t{FrontendID}, m_username});
        // Rows come with the highest version first, so the first one that passes IsRowOfPeer is
        // the user's newest; rs stays on it, and the order is filled from it below.
        while (!rs->IsEOF() && !IsRowOfPeer(Jet::ToText(rs->Field("Username"))))
            rs->MoveNext();
        if (rs->IsEOF()) {
            Globals::LogMessage("Cannot locate frontend record for user " + m_username);
            return "The frontend #" + std::to_string(FrontendID) + " is not presently available.";
        }
        const std::string folder = Util::AddBackslash(Jet::ToText(rs->Field("FrontendLocation")));
        const std::string file = folder + Jet::ToText(rs->Field("FrontendFilename"));
        if (!Util::FileExists(file)) {
            Globals::LogMessage("\"" + file + "\" does not exist");
            return "The frontend has not yet been distributed to this workstation (code 1).";
        }
        auto files = Globals::OpenRecordset("SELECT * FROM DeployedFrontendFiles WHERE DeployedFrontendID = ?",
                                            {rs->Field("DeployedFrontendID")});
        // A copy with no files on record counts as not distributed; otherwise the loop below would
        // pass without testing anything.
        if (files->IsEOF()) {
            Globals::LogMessage("No deployed files for the frontend");
            return "The frontend has not yet been distributed to this workstation (code 2).";
        }
        // One missing file stops the start, so no order goes out for a copy that is only partly
        // there.
        for (; !files->IsEOF(); files->MoveNext()) {
            const std::string path = folder + Jet::ToText(files->Field("Filename"));
            if (!Util::FileExists(path)) {
                Globals::LogMessage("\"" + path + "\" does not exist");
                return "The frontend has not yet been distributed to this workstation (code 3).";
            }
        }
        LongVector allowed;
        allowed.FromString(Jet::ToText(rs->Field("AllowedAccessVersions")), ",");
        allowed.Sort();
        LongVector installed = MDBTools::InstalledAccessVersions();
        installed.Sort();
        // Tested apart, so that the user learns whether Access is absent altogether or just lacks
        // a fitting version.
        if (installed.Count() == 0) return "Microsoft Access is not installed.";
        const std::string access = Globals::GetBestAccessPath(file, allowed, installed);
        if (access.empty()) return "The required version of Microsoft Access is not installed.";
        if (!Util::FileExists(access)) return "Cannot find Microsoft Access.";
        LocalLink::StartOrder order;
        order.FrontendID = FrontendID;
        order.FrontendVersionID = static_cast<int32_t>(Jet::ToLong(rs->Field("FrontendVersionID")));
        order.FrontendName = Jet::ToText(rs->Field("FrontendName"));
        order.AccessPath = access;
        order.DatabasePath = file;
        order.MDWPath = Jet::ToText(rs->Field("MDWPath"));
        SendData("", LocalLink::StartFrontend, LocalLink::StartOrderMessage(order).Params);
        return {};
    } catch (...) {
        // The error is handled here and then thrown on, so a caller must expect an exception as
        // well as a returned reason.
        Globals::HandleError("ClientConnHelper.StartFrontend", true);
        throw;
    }
}

void ClientConnHelper::MaybeShowNewVersionMessage(int32_t FrontendID, const std::string& FrontendName) {
    SendData("", LocalLink::NewVersion, LocalLink::NewVersionMessage(FrontendID, FrontendName).Params);
}
