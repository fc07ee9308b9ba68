#include "ServerConnUI.h"

#include "ErrorRecord.h"
#include "FramesAhead.h"
#include "GlobalsChecksum.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "ProgramHooks.h"
#include "ServerConnClient.h"
#include "ServerConnClientChild.h"
#include "ServerConnClientChildFE.h"
#include "Util.h"
#include "frmServerService.h"

namespace {
frmServerService& Form() { return frmServerService::Current(); }
}  // namespace

std::string ServerConnUI::LogPrefix() const {
    try {
        return Form().ClientIDString(m_ClientID) + ": ";
    } catch (...) {
        Globals::HandleError("ServerConnUI.LogPrefix");
        return {};
    }
}

void ServerConnUI::SendDataEx(const std::string& context, const std::string& cmd, const std::string& params) {
    try {
        Form().SendToClientEx(m_ClientID, context, cmd, params);
    } catch (...) {
        Globals::HandleError("ServerConnUI.SendData");
    }
}

void ServerConnUI::SendData(const std::string& context, const std::string& cmd,
                            const std::vector<std::string>& params) {
    SendDataEx(context, cmd, Util::JoinParams(params));
}

bool ServerConnUI::IsRelayedCommand(const std::string& cmd) {
    return cmd == "CLOSE_FRONTEND" || cmd == "SET_SERVER" || cmd == "FIND_SERVER_AGAIN";
}

void ServerConnUI::Init(int32_t ClientID, const std::string& /*RemoteVersion*/) {
    try {
        m_ClientID = ClientID;
        if (Form().ClientRemoteIP(ClientID) != "127.0.0.1")
            Form().KillConnection(ClientID, "", "UI connections can only be accepted on localhost", false);
    } catch (...) {
        Globals::HandleError("ServerConnUI.ServerConn_Init");
    }
}

void ServerConnUI::Teardown() {
    if (m_TornDown) return;
    m_TornDown = true;
    try {
        if (m_LoggedIn) OnLogout();
    } catch (...) {
        Globals::HandleError("ServerConnUI.Teardown");
    }
}

void ServerConnUI::IncomingMessage(const std::string& context, const std::string& cmd, const std::string& params) {
    if (m_TornDown) return;
    try {
        if (!m_LoggedIn && cmd != "LOGIN") {
            Form().KillConnection(m_ClientID, context, "Must login first", false);
            return;
        }
        if (cmd == "LOGIN") {
            HandleLogin(Util::SplitParams(params));
        } else if (cmd == "FRONTEND_UPDATED") {
            HandleFrontendUpdated(Util::SplitParams(params));
        } else if (cmd == "TO_CLIENT") {
            RelayToClient(params);
        } else {
            Globals::LogMessage(LogPrefix() + "Unknown UI message: " + cmd);
        }
    } catch (...) {
        ErrorRecord record = Globals::CaptureError();
        Globals::AppendDataToError(record, context + cmd + params);
        Globals::ReportError("ServerConnUI.ServerConn_IncomingMessage", record);
    }
}

// ---------------------------------------------------------------- login

void ServerConnUI::HandleLogin(const std::vector<std::string>& fields) {
    bool valid = fields.size() >= LoginFieldCount;
    if (valid) {
        const std::string expected = Globals::GenerateQAVChecksum(fields[1] + '\0' + fields[2]);
        valid = Util::ConstantTimeEquals(expected, fields[0]) && fields[2] == Util::Self() &&
                PeerIsNamedAdministrator(fields[1]);
    }
    if (!valid) {
        Form().KillConnection(m_ClientID, "", "Invalid login", false);
        return;
    }
    OnLogin();
}

bool ServerConnUI::PeerIsNamedAdministrator(const std::string& claimedName) {
    const std::optional<uint32_t> uid = Form().ClientRemoteUid(m_ClientID);
    if (!uid) return false;
    return Util::IsAdministratorUid(*uid) && Util::FullUsernameOfUid(*uid) == claimedName;
}

void ServerConnUI::OnLogin() {
    m_LoggedIn = true;
    Globals::LogMessage(LogPrefix() + "UI connected");
    // The database this service opened (the program's DatabasePath hook).
    const auto& databasePath = Globals::Hooks().DatabasePath;
    SendData("", "LOGIN_OK", {databasePath ? databasePath() : GlobalsServer::DatabasePath()});
    SendSnapshot();
}

void ServerConnUI::SendSnapshot() {
    // Logged-in workstations only, as the notices since their login: the
    // panel never hears of the end of a workstation it was not told of.
    frmServerService& form = Form();
    // Announced ones only: a workstation or helper whose announcement was
    // stopped by its link's close will announce no end either.
    for (int32_t id = 0; id <= form.MaxClientID(); ++id) {
        // This panel's own link closed meanwhile: nothing more goes to it.
        if (form.ConnectionClosing(m_ClientID)) return;
        auto client = std::dynamic_pointer_cast<ServerConnClient>(form.ClientData(id));
        if (!client || !client->LoggedIn() || !client->Announced()) continue;
        SendDataEx("", "WORKSTATION_CONNECT", client->WorkstationConnectMessage());
        if (client->HasTransferNews()) SendDataEx("", "WORKSTATION_TRANSFER", client->WorkstationTransferMessage());
        for (const auto& child : client->Children()) {
            if (child->ChildType != ServerConnClientChild::TypeHelper || !child->Announced()) continue;
            for (const auto& [cmd, params] : child->HelperAnnouncement()) SendDataEx("", cmd, params);
        }
    }
}

void ServerConnUI::OnLogout() { Globals::LogMessage(LogPrefix() + "UI disconnected"); }

// ---------------------------------------------------------------- panel commands

void ServerConnUI::HandleFrontendUpdated(const std::vector<std::string>& fields) {
    // 0 stands for a change to several frontends (a group change): every
    // workstation is evaluated again, as for one frontend.
    const int32_t frontendID = fields.empty() ? -1 : Util::toLong(fields[0], -1);
    if (frontendID < 0) {
        Globals::LogMessage(LogPrefix() + "Invalid update message");
        return;
    }
    Form().AddPendingFrontendUpdate(frontendID);
    // A version just published is made ready for the push meanwhile (a
    // notice of 0 names no frontend that could have one).
    if (frontendID == 0 || !ServerConnClient::OffersCompressedTransfers()) return;
    try {
        FramesAhead::Prepare(frontendID);
    } catch (...) {
        Globals::HandleError("ServerConnUI.HandleFrontendUpdated");
    }
}

void ServerConnUI::RelayToClient(const std::string& params) {
    std::string idText, cmd, rest;
    Util::SplitMessage(params, idText, cmd, rest);
    // A number past a link number's range is the overflow it always was; a
    // text that is no number names no link (it must not fall to link 0).
    if (Util::IsNumberPastLong(idText)) RaiseError(6, "ServerConnUI.ServerConn_IncomingMessage", "Overflow");
    const int32_t clientID = Util::toLong(idText, -1);
    // Only the panel's own commands, with an empty context (a "n#x" context
    // would reach the workstation's local process n), to a logged-in
    // workstation: the relay never speaks for the service.
    std::shared_ptr<ServerConnClient> client;
    if (clientID >= 0 && clientID <= Form().MaxClientID())
        client = std::dynamic_pointer_cast<ServerConnClient>(Form().ClientData(clientID));
    if (!IsRelayedCommand(cmd) || !client || !client->LoggedIn()) {
        Globals::LogMessage(LogPrefix() + "Command not relayed to #" + std::to_string(clientID) + ": " + cmd);
        return;
    }
    Form().SendToClientEx(clientID, "", cmd, rest);
}
