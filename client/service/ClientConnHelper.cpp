/*
 * Serves the connection of one per-user helper inside the client service. Until a login is
 * accepted, any other message ends the connection; afterwards the helper's frontend reports go on
 * to the server with the slot number in front, and orders to start a frontend go the other way.
 * The name and uid kept at login decide which database rows count as this user's. Traffic in both
 * directions passes through the one frmClientService instance, looked up again at each use.
 */
#include "ClientConnHelper.h"

#include <QCoreApplication>

#include "AccountFiles.h"
#include "ErrorRecord.h"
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
#include "UtilTime.h"
#include "frmClientService.h"

namespace {
// A folder the helper left empty is stored as Null rather than as zero-length text.
Jet::Value NullIfEmpty(const std::string& text) { return text.empty() ? Jet::Value{Jet::Null{}} : Jet::Value{text}; }
}  // namespace

// Guards rows found by name, since names that differ only in case can meet in the database. For
// the peer "PC\anna" a row of "PC\Anna" fails the exact comparison and then counts only if
// NameIsUid ties that name to the peer's uid. Without a uid only the exact name will do.
bool IsRowOfPeer(const std::string& rowUsername, const std::string& peerUsername, std::optional<uint32_t> peerUid,
                 const std::string& logPrefix) {
    if (rowUsername == peerUsername) return true;
    if (peerUid && AccountFiles::NameIsUid(rowUsername, *peerUid)) return true;
    Globals::LogMessage(logPrefix + "Leaving the row of another account alone: " + rowUsername);
    return false;
}

ClientConnHelper::~ClientConnHelper() {
    // An exception leaving a destructor would end the process, so it is caught and logged here.
    // With no form or no server link the report is simply dropped.
    try {
        frmClientService* form = frmClientService::Instance();
        if (form && form->IsServerConnected())
            form->SendToServer("", LocalLink::Disconnect, LocalLink::DisconnectReport("HELPER", m_clientId).Params);
    } catch (...) {
        Globals::HandleError("ClientConnHelper.Class_Terminate");
    }
}

std::string ClientConnHelper::LogPrefix() const {
    frmClientService* form = frmClientService::Instance();
    // Without a form the prefix falls back to the bare slot number, "#3: " for slot 3.
    return (form ? form->ClientIDString(m_clientId) : "#" + std::to_string(m_clientId)) + ": ";
}

void ClientConnHelper::SendData(const std::string& context, const std::string& cmd,
                                const std::vector<std::string>& params) {
    if (frmClientService* form = frmClientService::Instance())
        form->SendToClientEx(m_clientId, context, cmd, Util::JoinParams(params));
}

void ClientConnHelper::IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    try {
        frmClientService& form = *frmClientService::Instance();
        // Login is the one command let through before m_loggedIn is set, so the handlers below can
        // rely on m_username and m_uid being filled.
        if (!m_loggedIn && cmd != LocalLink::Login) {
            form.KillConnection(m_clientId, context, "Must login first");
            return;
        }
        if (cmd == LocalLink::Login)
            Login(context, Util::SplitParams(params));
        else if (cmd == LocalLink::FrontendStart)
            FrontendStart(context, Util::SplitParams(params));
        else if (cmd == LocalLink::FrontendEnd)
            FrontendEnd(params);
        else
            Globals::LogMessage(LogPrefix() + "Unknown Client Helper message: " + cmd);
    } catch (...) {
        // The message is put together again and attached to the error, so that the report shows
        // what the helper sent. The exception ends here and does not reach the caller.
        ErrorRecord record = Globals::CaptureError();
        Globals::AppendDataToError(record, Util::BuildMessage(context, cmd, params));
        Globals::ReportError("ClientConnHelper.ClientConn_IncomingMessage", record, true);
    }
}

void ClientConnHelper::Login(const std::string& context, const std::vector<std::string>& fields) {
    frmClientService& form = *frmClientService::Instance();
    // Fewer than six fields count as a failed login and are never checked. The test below asks
    // whether the optional holds a value, so uid 0 is still a valid result.
    const std::optional<uint32_t> uid =
        fields.size() < 6 ? std::nullopt : form.CheckLocalLogin(m_clientId, fields[1], fields[0]);
    if (!uid) {
        form.KillConnection(m_clientId, context, "Invalid login");
        return;
    }
    m_username = fields[1];
    m_fullName = fields[2];
    m_localAppData = fields[3];
    m_desktop = fields[4];
    m_startMenu = fields[5];
    m_uid = uid;
    Globals::LogMessage(LogPrefix() + "Client Helper connected: " + m_username);
    // Must be set before KillOldHelpers, which runs the event loop: a message from this helper
    // handled there would otherwise be answered with "Must login first" and the end of the
    // connection. The tick must likewise be set before OnLogin, which may report the connection's
    // age.
    m_loggedIn = true;
    m_loginTick = Util::GetTickCountEx();
    KillOldHelpers();
    OnLogin();
}

void ClientConnHelper::KillOldHelpers() {
    try {
        frmClientService& form = *frmClientService::Instance();
        const int16_t last = form.MaxClientID();
        for (int16_t id = 0; id <= last; ++id) {
            // Empty slots and connections of another type give a null pointer here. The shared
            // pointer also keeps the old helper's object alive while the event loop runs and its
            // slot is cleared.
            const auto other = std::dynamic_pointer_cast<ClientConnHelper>(form.ClientData(id));
            if (!other || other.get() == this || other->Username() != m_username) continue;
            form.SendToClient(id, "", LocalLink::Terminate, LocalLink::TerminateMessage().Params);
            // Gives the terminate message a chance to go out before the connection is cut.
            QCoreApplication::processEvents();
            form.KillConnection(id, "", "Old helper with duplicate username (" + m_username + ")");
        }
    } catch (...) {
        Globals::HandleError("ClientConnHelper.KillOldHelpers");
    }
}

void ClientConnHelper::OnLogin() {
    try {
        WriteUserPaths();
        frmClientService& form = *frmClientService::Instance();
        // With the server link down nothing is reported at login; the report is then left to a
        // later OnServerConnect call.
        if (form.IsServerConnected()) {
            OnServerConnect();
            form.SendCurrentFrontends();
        }
    } catch (...) {
        Globals::HandleError("ClientConnHelper.OnLogin");
    }
}

// Inserts or updates the user's one row. An existing row keeps its FullUsername as stored, even
// when it was accepted through the uid under another spelling.
void ClientConnHelper::WriteUserPaths() {
    auto rs = Globals::OpenRecordset("SELECT * FROM UserPaths WHERE FullUsername = ?", {m_username});
    if (rs->IsEOF()) {
        rs->AddNew();
        rs->SetField("FullUsername", m_username);
    } else if (IsRowOfPeer(Jet::ToText(rs->Field("FullUsername")), m_username, m_uid, LogPrefix())) {
        rs->Edit();
    } else {
        // The names are unique without case: another account's row keeps
        // it, and this user's folders are not kept.
        rs->Close();
        return;
    }
    rs->SetField("LocalSettingsAppDataPath", NullIfEmpty(m_localAppData));
    rs->SetField("DesktopPath", NullIfEmpty(m_desktop));
    rs->SetField("StartMenuPath", NullIfEmpty(m_startMenu));
    rs->Update();
    rs->Close();
}

void ClientConnHelper::OnServerConnect() {
    try {
        // Sends the time since login, not the tick itself: a login at tick 10000 reported at 14000
        // gives 4000 ms, which means the same on a machine with another tick count.
        frmClientService::Instance()->SendToServer(
            "", LocalLink::Connect,
            LocalLink::ConnectReport("HELPER", m_clientId, Util::GetTickCountEx() - m_loginTick, m_username,
                                     m_fullName, m_localAppData)
                .Params);
    } catch (...) {
        Globals::HandleError("ClientConnHelper.ClientConn_OnServerConnect");
    }
}

void ClientConnHelper::OnServerDisconnect() {
    try {
        SendData("", LocalLink::ServerAvailable, LocalLink::ServerAvailableMessage(false).Params);
    } catch (...) {
        Globals::HandleError("ClientConnHelper.ClientConn_OnServerDisconnect");
    }
}

void ClientConnHelper::FrontendStart(const std::string& context, const std::vector<std::string>& fieldsIn) {
    frmClientService& form = *frmClientService::Instance();
    if (fieldsIn.size() < 6) {
        form.KillConnection(m_clientId, context, "Invalid login");
        return;
    }
    // Fields beyond the sixth are cut off, so the server gets exactly seven parameters.
    std::vector<std::string> fields(fieldsIn.begin(), fieldsIn.begin() + 6);
    // If either number comes out as 0, both are taken from the row whose location and filename
    // together equal the path in fields[4]. With "0" and "12" the 12 is replaced too. If no row
    // matches, the values go on as they came.
    if (Util::toLong(fields[0], 0) == 0 || Util::toLong(fields[5], 0) == 0) {
        auto rs = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendLocation || FrontendFilename = ?", {fields[4]});
        if (!rs->IsEOF()) {
            Globals::LogMessage(LogPrefix() + "Helper sent us incomplete data, I worked out what it should be.");
            fields[0] = std::to_string(Jet::ToLong(rs->Field("FrontendID")));
            fields[5] = std::to_string(Jet::ToLong(rs->Field("FrontendVersionID")));
        }
        rs->Close();
    }
    // The helper's context stays here: a context the server gives meaning to
    // (a file transfer's) must not come from a local peer.
    std::vector<std::string> params{std::to_string(m_clientId)};
    params.insert(params.end(), fields.begin(), fields.end());
    form.SendToServer("", LocalLink::FrontendStart, params);
}

void ClientConnHelper::FrontendEnd(const std::string& params) {
    // params is still joined, so it is not split: putting the slot number in front with the same
    // separator gives one flat list.
    frmClientService::Instance()->SendToServerEx(
        "", LocalLink::FrontendEnd, Util::JoinParams({std::to_string(m_clientId), params}));
}

// Returns an empty string once the order is sent to the helper, which does not yet mean that
// Access runs; otherwise the text says why not. All checks come before the order, so a refused
// start sends nothing to the helper.
std::string ClientConnHelper::StartFrontend(int32_t FrontendID) {
    try {
        Globals::LogMessage("Asking helper #" + std::to_string(m_clientId) + " to start frontend #" +
                            std::to_string(FrontendID));
        auto rs = Globals::OpenRecordset(
            "SELECT * FROM DeployedFrontends WHERE FrontendID = ? AND Username = ? ORDER BY FrontendVersionID DESC",
            {int64_t{FrontendID}, m_username});
        // Rows come with the highest version first, so this stops at the newest one that is really
        // this user's. The recordset stays on that row for the rest of the method.
        while (!rs->IsEOF() && !IsRowOfPeer(Jet::ToText(rs->Field("Username")), m_username, m_uid, LogPrefix()))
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
        if (files->IsEOF()) {
            Globals::LogMessage("No deployed files for the frontend");
            return "The frontend has not yet been distributed to this workstation (code 2).";
        }
        // Every listed file must exist, or the frontend would start half distributed. The codes
        // tell the cases apart: 1 the database file is missing, 2 no files are listed, 3 a listed
        // file is missing.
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
        // Three separate answers: no Access at all, none that suits the database and the allowed
        // versions, and a chosen program that is not on disk.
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
        Globals::HandleError("ClientConnHelper.StartFrontend", true);
        // Thrown on to the caller, unlike in the other handlers here, because an empty return
        // would read as success.
        throw;
    }
}

void ClientConnHelper::MaybeShowNewVersionMessage(int32_t FrontendID, const std::string& FrontendName) {
    SendData("", LocalLink::NewVersion, LocalLink::NewVersionMessage(FrontendID, FrontendName).Params);
}
