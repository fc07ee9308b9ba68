/*
 * Carries one local peer from its login to its disconnect report and hands its messages to the
 * subclass. IncomingMessage ends a connection that sends anything else before a login; Login
 * stores the identity that the later reports and row checks use, after which OnLogin and
 * HandleMessage take over. Sends go through the form, by slot number. The slot can change hands
 * while a handler runs, so Closing is asked before further steps.
 */
#include "ClientConn.h"

#include <memory>

#include "AccountFiles.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "UtilMessage.h"
#include "UtilTime.h"
#include "frmClientService.h"

// Exceptions end here, because one that left a destructor would end the process.
ClientConn::~ClientConn() {
    try {
        frmClientService* form = frmClientService::Instance();
        if (form && form->IsServerConnected())
            form->SendToServer("", LocalLink::Disconnect,
                               LocalLink::DisconnectReport(m_kind.RemoteType, m_clientId).Params);
    } catch (...) {
        Globals::HandleError(std::string(m_kind.ClassName) + ".Class_Terminate");
    }
}

std::string ClientConn::LogPrefix() const {
    frmClientService* form = frmClientService::Instance();
    return (form ? form->ClientIDString(m_clientId) : "#" + std::to_string(m_clientId)) + ": ";
}

void ClientConn::SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) {
    if (frmClientService* form = frmClientService::Instance())
        form->SendToClientEx(m_clientId, context, cmd, Util::JoinParams(params));
}

bool ClientConn::Closing() const {
    frmClientService* form = frmClientService::Instance();
    // The slot number alone does not prove that the connection is still there: a released slot
    // gives null and a reused one another object, and both differ from this.
    return !form || form->ClientClosing(m_clientId) || form->ClientData(m_clientId).get() != this;
}

bool ClientConn::IsRowOfPeer(const std::string& rowUsername) const {
    // An exact match needs no lookup; a name written differently passes only when NameIsUid ties
    // it to the uid stored at login.
    if (rowUsername == m_username) return true;
    if (m_uid && AccountFiles::NameIsUid(rowUsername, *m_uid)) return true;
    Globals::LogMessage(LogPrefix() + "Leaving the row of another account alone: " + rowUsername);
    return false;
}

void ClientConn::IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    try {
        frmClientService& form = *frmClientService::Instance();
        if (m_username.empty() && cmd != LocalLink::Login) {
            form.KillConnection(m_clientId, context, "Must login first");
            return;
        }
        if (cmd == LocalLink::Login)
            Login(context, Util::SplitParams(params));
        else if (!HandleMessage(context, cmd, params))
            Globals::LogMessage(LogPrefix() + "Unknown " + m_kind.PeerName + " message: " + cmd);
    } catch (...) {
        ErrorRecord record = Globals::CaptureError();
        Globals::AppendDataToError(record, Util::BuildMessage(context, cmd, params));
        Globals::ReportError(std::string(m_kind.ClassName) + ".ClientConn_IncomingMessage", record, true);
    }
}

void ClientConn::Login(const std::string& context, const std::vector<std::string>& fields) {
    frmClientService& form = *frmClientService::Instance();
    // The field count is tested first, so that a short message is refused like a failed check and
    // its absent fields are not read.
    const std::optional<uint32_t> uid =
        fields.size() < m_kind.LoginFields ? std::nullopt : form.CheckLocalLogin(m_clientId, fields[1], fields[0]);
    if (!uid) {
        form.KillConnection(m_clientId, context, "Invalid login");
        return;
    }
    m_username = fields[1];
    m_fullName = fields[2];
    m_localAppData = fields[3];
    m_uid = uid;
    Globals::LogMessage(LogPrefix() + m_kind.PeerName + " connected: " + m_username);
    // Must be set before OnLogin, whose arrival report counts the time connected from this tick.
    m_loginTick = Util::GetTickCountEx();
    if (!Closing()) OnLogin(fields);
}

void ClientConn::OnServerDisconnect() {
    try {
        SendData("", LocalLink::ServerAvailable, LocalLink::ServerAvailableMessage(false).Params);
    } catch (...) {
        Globals::HandleError(std::string(m_kind.ClassName) + ".ClientConn_OnServerDisconnect");
    }
}

void ClientConn::ReportArrival(bool report) {
    frmClientService& form = *frmClientService::Instance();
    // Held weakly, so that a waiting callback does not keep a released connection alive; lock then
    // gives null and no "CONNECT" is sent.
    const std::weak_ptr<ClientConn> conn = form.ClientData(m_clientId);
    form.AfterServerAnswered(
        [conn] {
            const std::shared_ptr<ClientConn> self = conn.lock();
            const frmClientService* form = frmClientService::Instance();
            if (self && form && form->IsServerConnected()) self->SendConnectReport();
        },
        report);
}

void ClientConn::SendConnectReport() {
    if (Closing()) return;
    // Sends the time since login, not the tick itself: a login at 5000 reported at 8000 gives
    // 3000.
    frmClientService::Instance()->SendToServer(
        "", LocalLink::Connect,
        LocalLink::ConnectReport(m_kind.RemoteType, m_clientId, Util::GetTickCountEx() - m_loginTick, m_username,
                                 m_fullName, m_localAppData)
            .Params);
}
