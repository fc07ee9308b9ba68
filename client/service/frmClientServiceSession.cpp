// The server link's session ("HELLO", "LOGIN", "LOGIN_OK", pings) and the
// dispatch of the server's commands.
#include <algorithm>

#include "ClientConn.h"
#include "ErrorRecord.h"
#include "GlobalsChecksum.h"
#include "GlobalsClient.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsUpdate.h"
#include "LocalLink.h"
#include "MDBToolsClient.h"
#include "RuntimeError.h"
#include "SocketClient.h"
#include "SocketServer.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilNumbers.h"
#include "UtilPaths.h"
#include "UtilRandom.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "Win32System.h"
#include "frmClientService.h"

// ---------------------------------------------------------------- the link

void frmClientService::m_sckServer_ConnectionEstablished() {
    try {
        // A new connection is not a login yet: the flag stays false until "LOGIN_OK" arrives, and
        // only then does ServerLoginOk tell the local connections that the server is there.
        m_loginAccepted = false;
        m_lblStatus = "Connected";
        Globals::LogMessage("Connected to server");
        tmrLocateServer.SetEnabled(false);
        SendToServer("", "HELLO", {"QAV", "CLIENT", Util::AppVersion()});
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_ConnectionEstablished");
    }
}

void frmClientService::m_sckServer_ConnectionLost() {
    try {
        m_loginAccepted = false;
        m_lblStatus = "Disconnected";
        Globals::LogMessage("Disconnected from server");
        // Does nothing when the link drops before "LOGIN_OK", because the local connections were
        // not told of a server in the first place.
        UpdateServerConnected(false);
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_ConnectionLost");
    }
}

void frmClientService::UpdateServerConnected(bool connected) {
    // Local connections hear of changes only, so a repeated "LOGIN_OK" or a second loss does not
    // notify them twice.
    if (m_serverConnected == connected) return;
    m_serverConnected = connected;
    Globals::LogMessage(std::string("Server is ") + (connected ? "connected" : "disconnected"));
    // Logged-in local connections, the newest login first.
    std::vector<std::shared_ptr<ClientConn>> loggedIn;
    // The list is collected before the first notice goes out, and its shared pointers keep each
    // connection alive even if its slot is cleared by a handler meanwhile.
    for (int16_t id = 0; m_sckClients && id <= MaxClientID(); ++id) {
        const auto conn = ClientData(id);
        if (conn && !conn->Username().empty()) loggedIn.push_back(conn);
    }
    // Being stable, the sort leaves connections with equal login ticks in slot order.
    std::stable_sort(loggedIn.begin(), loggedIn.end(),
                     [](const auto& a, const auto& b) { return a->ConnectedTick() > b->ConnectedTick(); });
    for (const auto& conn : loggedIn) {
        if (connected)
            conn->OnServerConnect();
        else
            conn->OnServerDisconnect();
    }
}

void frmClientService::tmrKeepAlive_Timer() {
    try {
        Globals::UpgradeCleanup();
        // Zero in m_lastPing means that no login has started the ping clock yet.
        if (m_lastPing == 0 || !m_serverConnected) return;
        // m_lastPing has two readings: while a ping is outstanding it is the time the ping left
        // and is measured against PingTimeout; otherwise it is the time of the last answer, or the
        // shifted login time, and is measured against PingInterval.
        if (m_pingOutstanding) {
            if (Util::CheckTickCountEx(m_lastPing, static_cast<int32_t>(Util::ScaledInterval(PingTimeout)))) {
                Globals::LogMessage("Ping timeout to server");
                m_sckServer->Reconnect();
            }
        } else if (Util::CheckTickCountEx(m_lastPing, static_cast<int32_t>(Util::ScaledInterval(PingInterval)))) {
            m_lastPing = Util::GetTickCountEx();
            m_pingOutstanding = true;
            SendToServer("", "PING", {std::to_string(Util::GetTickCountEx())});
        }
    } catch (...) {
        Globals::HandleError("frmClientService.tmrKeepAlive_Timer");
    }
}

// ---------------------------------------------------------------- dispatch

void frmClientService::m_sckServer_MessageReceived(const std::string& MessageData) {
    std::string context, cmd, params;
    try {
        Globals::MaybeLogProtocolData(MessageData, false, "");
        Util::SplitMessage(MessageData, context, cmd, params);
        // Replies meant for a local process: "<slot>#<its context>".
        const size_t hash = context.find('#');
        // A context "12#abc" sends the command to the client in slot 12 with context "abc". A
        // negative slot means the message is for the service itself, which handles it below under
        // the rest of the context.
        if (!context.empty() && hash != std::string::npos) {
            const int32_t slot = Util::toLong(context.substr(0, hash), -1);
            const std::string rest = context.substr(hash + 1);
            if (slot >= 0) {
                // This check must come before the narrowing to 16 bits, where 65537 would turn
                // into slot 1 and reach the wrong client. The error raised goes back to the server
                // through the handler below.
                if (slot > 32767) RuntimeError::Raise(RuntimeError::Overflow, "frmClientService.m_sckServer_MessageReceived");
                const auto id = static_cast<int16_t>(slot);
                // A reply for a slot that has emptied since the request is dropped without an
                // error.
                if (id <= MaxClientID() && ClientData(id)) SendToClientEx(id, rest, cmd, params);
                return;
            }
            context = rest;
        }
        Dispatch(context, cmd, params);
    } catch (...) {
        // The error is captured first, before the logging and sending below can disturb it. The
        // inner try keeps a failing reply from escaping the event handler.
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError("frmClientService.m_sckServer_MessageReceived", record);
        try {
            std::string data = Util::JoinParams({std::to_string(record.Number),
                                                 "Error in frmClientService.m_sckServer_MessageReceived: " +
                                                     Globals::FormatErrorOneLine(record),
                                                 cmd});
            // The original parameters follow unparsed after a null character, so the server gets
            // back what it sent along with the command name.
            if (!params.empty()) data += std::string(1, '\0') + params;
            SendToServerEx(context, "GENERAL_ERROR", data);
        } catch (...) {
            Globals::HandleError("frmClientService.m_sckServer_MessageReceived");
        }
    }
}

void frmClientService::Dispatch(const std::string& context, const std::string& cmd, const std::string& params) {
    if (cmd == "PONG") {
        // The answer ends the wait and restarts the interval, so the next ping is timed from this
        // moment and not from when the last one left.
        m_pingOutstanding = false;
        m_lastPing = Util::GetTickCountEx();
    } else if (cmd == "HELLO") {
        ServerHello(context, cmd, params);
    } else if (cmd == "LOGIN_OK") {
        ServerLoginOk();
    } else if (cmd == LocalLink::UpdatedBinary) {
        ServerUpdatedBinary(context, cmd, params);
    } else if (cmd == "SET_SERVER") {
        ServerSetServer(params);
    } else if (cmd == "FIND_SERVER_AGAIN") {
        ServerFindServerAgain();
    } else {
        // An unknown command is only logged; the server gets no error reply for it.
        Globals::LogMessage("Unknown server message: " + cmd);
    }
}

void frmClientService::ReplyInvalid(const std::string& context, const std::string& cmd, const std::string& params) {
    ReplyError(context, cmd, params, 87, LocalLink::InvalidParameters);
}

void frmClientService::ReplyError(const std::string& context, const std::string& cmd, const std::string& params,
                                  int32_t code, const std::string& text) {
    std::string data = Util::JoinParams({std::to_string(code), text, cmd});
    if (!params.empty()) data += std::string(1, '\0') + params;
    SendToServerEx(context, "GENERAL_ERROR", data);
}

void frmClientService::ServerHello(const std::string& context, const std::string& cmd, const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    if (fields.empty()) {
        ReplyInvalid(context, cmd, params);
        return;
    }
    m_challenge = fields[0];
    const std::string salt = Util::RandomString(16);
    const std::string uuid = GlobalsClient::WorkstationUUIDString();
    const std::string computer = Util::ComputerName();
    const std::string domain = Util::DomainName();
    // Null characters keep the fields apart, so that "ab" with "c" and "a" with "bc" give
    // different input. The server's challenge and a fresh salt are part of it, which makes the
    // value differ from login to login.
    const std::string check =
        Globals::GenerateQAVChecksum(uuid + '\0' + computer + '\0' + domain + '\0' + m_challenge + '\0' + salt);
    // The salt travels directly behind the check value in the first field, since the receiver
    // needs it to compute the same checksum.
    SendToServer("", "LOGIN",
                 {check + salt, uuid, computer, domain, Util::Self(), Win32::IsWinNT() ? "1" : "0",
                  Win32::OSVersionString(), MDBTools::InstalledAccessVersionsText(), Win32::ProgramFilesPath(),
                  Win32::CommonAppDataPath(), m_connectionMethod});
}

void frmClientService::ServerLoginOk() {
    m_loginAccepted = true;
    // The first ping leaves between 0 and 225000 ms after the login.
    m_lastPing = Util::GetTickCountEx() - Util::ScaledInterval(Util::RandomLong(FirstPingMinOffset, FirstPingMaxOffset));
    // A computed time of exactly 0 would read as "no login yet" in tmrKeepAlive_Timer and switch
    // the pings off, so it is moved to -1.
    if (m_lastPing == 0) m_lastPing = -1;
    m_pingOutstanding = false;
    // The list of deployed frontends is sent before the local connections learn of the server and
    // start their own reports.
    SendCurrentFrontends();
    UpdateServerConnected(true);
    SendToAllHelpers("", LocalLink::ResetActiveFrontendsStatus, {});
}

void frmClientService::ServerSetServer(const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    const std::string address = fields.empty() ? std::string() : fields[0];
    Globals::LogMessage("Server says to open new connections to " + (address.empty() ? "<domain/broadcast>" : address));
    // An empty or absent address is stored as Null, which clears the setting. The present link is
    // left as it is.
    Globals::SetSettingValue("ServerAddress", address.empty() ? Jet::Value{Jet::Null{}} : Jet::Value{address});
}

void frmClientService::ServerFindServerAgain() {
    Globals::LogMessage("Server wants us to disconnect and find a new server");
    // The old link and its login state are cleared before LocateServer runs, so that the search
    // starts from its initial state.
    m_sckServer->Reset();
    m_loginAccepted = false;
    m_foundByBroadcast = false;
    m_discoveryState = 0;
    LocateServer();
}
