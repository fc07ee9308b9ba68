// The local server on 127.0.0.1 for the user-side processes: accepting,
// the handshake, the connection table, closing, and the senders.
#include <QCoreApplication>
#include <QTimer>

#include <optional>

#include "AccountFiles.h"
#include "ClientConnHelper.h"
#include "ClientConnUI.h"
#include "GlobalsChecksum.h"
#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "SocketClient.h"
#include "SocketServer.h"
#include "UtilMessage.h"
#include "UtilSecure.h"
#include "UtilText.h"
#include "frmClientService.h"

// Gives a local link its ClientConn object only after a valid greeting, then hands that object the
// link's further messages, except pass-through requests, which are checked here and forwarded to
// the server. Sockets live in m_sckClients and objects in m_localConnections, both under the same
// client ID, so a closing link has to leave both. The order for a link is Accept, Attach, Init. It
// counts as logged in once its object has a user name, which is then passed on to the socket
// server with SetLoggedIn. The senders build the message text, log it, and drop it when the socket
// is gone.
int32_t frmClientService::MaxClientID() { return m_sckClients ? m_sckClients->MaxClientID() : int32_t{-1}; }

// Null means that the local server is gone or that the ID has no object yet.
// m_sckClients_MessageReceived relies on the second case to send a link's first message to
// Handshake.
std::shared_ptr<ClientConn> frmClientService::ClientData(int32_t ClientID) {
    if (!m_sckClients) return nullptr;
    return m_localConnections.Find(ClientID);
}

std::string frmClientService::ClientIDString(int32_t ClientID) {
    std::string label = "#" + std::to_string(ClientID);
    if (m_sckClients && ClientID >= 0 && ClientID <= m_sckClients->MaxClientID()) {
        const std::string ip = m_sckClients->RemoteIP(ClientID);
        if (!ip.empty()) label += "[" + ip + "]";
    }
    return label;
}

std::shared_ptr<ClientConn> frmClientService::FindHelperByUsername(const std::string& strUsername) {
    if (!m_sckClients) return nullptr;
    return m_localConnections.FindHelperOf(strUsername);
}

// A link that has not greeted yet and one that has greeted but not logged in both count as
// unverified.
bool frmClientService::Unverified(int32_t ClientID) {
    const auto conn = ClientData(ClientID);
    return !conn || conn->Username().empty();
}

// An ID outside 0 to MaxClientID gives an empty peer, so callers can open a log scope without
// checking the ID first.
std::string frmClientService::LogPeer(int32_t ClientID) const {
    if (!m_sckClients || ClientID < 0 || ClientID > m_sckClients->MaxClientID()) return {};
    return m_sckClients->PeerOf(ClientID);
}

void frmClientService::CloseLocalLinksWithoutLogin() {
    try {
        if (!m_sckClients) return;
        for (const int32_t id : m_sckClients->OverdueLogins(LocalLoginLimit)) {
            // The list of IDs was made before the loop, so each one is checked again: the server
            // may be gone or the link already closing by the time its turn comes.
            if (!m_sckClients || m_sckClients->Closing(id)) continue;
            if (!Unverified(id)) {
                // The object has a user name although the socket server still lists the link as
                // overdue. Marking it here brings the two into line instead of closing a working
                // link.
                m_sckClients->SetLoggedIn(id);
                continue;
            }
            KillConnection(id, "", "No login in time (handshake timeout)");
        }
    } catch (...) {
        Globals::HandleError("frmClientService.CloseLocalLinksWithoutLogin");
    }
}

void frmClientService::KillConnection(int32_t ClientID, const std::string& /*context*/, const std::string& Reason) {
    try {
        // The log peer and the label below are read from the socket server by ID, so both are
        // needed before KillClient ends the link.
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        if (!Reason.empty()) Globals::LogMessage(ClientIDString(ClientID) + ": Closing connection: " + Reason);
        CleanupForClient(ClientID);
        if (m_sckClients) m_sckClients->KillClient(ClientID);
        // The slot's object goes with the slot.
        m_localConnections.Release(ClientID);
    } catch (...) {
        Globals::HandleError("frmClientService.KillConnection");
    }
}

void frmClientService::CleanupForClient(int32_t /*ClientID*/) {
    // The ending connection must not count: the check runs once its slot is
    // released (after the disconnection event, after KillConnection's
    // KillClient), so that the last process leaving starts the upgrade even
    // when the service closed it itself.
    if (m_newBinaryPath.empty()) return;
    // A zero delay means the next pass of the event loop, after the current handler has returned.
    // With this as the context object, Qt drops the call if the service is destroyed first. Each
    // ending link queues its own check, so several may run in a row.
    QTimer::singleShot(0, this, [this] { MaybeUpgradeNow(); });
}

// Without a local server every link counts as closing, so callers need no separate test for that.
bool frmClientService::ClientClosing(int32_t ClientID) const {
    return !m_sckClients || m_sckClients->Closing(ClientID);
}

std::string frmClientService::SlotGenerationText(int32_t ClientID) const {
    return m_localConnections.GenerationText(ClientID);
}

// Needs both parts that PassThrough writes in front of a forwarded context, the client ID and the
// generation. The ID alone would not tell a link from a later one in the same slot.
std::shared_ptr<ClientConn> frmClientService::ClientOfGeneration(int32_t ClientID, const std::string& generation) {
    if (!m_sckClients) return nullptr;
    return m_localConnections.FindOfGeneration(ClientID, generation);
}

// No value means that the owner of the link is unknown; CheckLocalLogin treats that as a failed
// login.
std::optional<uint32_t> frmClientService::ClientRemoteUid(int32_t ClientID) const {
    if (!m_sckClients || ClientID < 0 || ClientID > m_sckClients->MaxClientID()) return std::nullopt;
    return m_sckClients->RemoteUid(ClientID);
}

std::optional<uint32_t> frmClientService::CheckLocalLogin(int32_t ClientID, const std::string& user,
                                                          const std::string& checkValue) {
    // The expected value is computed from the claimed name. The comparison takes the same time
    // wherever the texts differ, so its duration does not show how much of a value was right.
    if (user.empty() || !Util::ConstantTimeEquals(checkValue, LocalLink::LoginCheckValue(user))) return std::nullopt;
    // The login text proves nothing by itself: the kernel tells who owns the
    // peer's socket.
    const std::optional<uint32_t> uid = ClientRemoteUid(ClientID);
    // The account name belonging to the socket's uid must equal the claimed name exactly. A
    // process that knows another user's login text still fails here, because its socket carries
    // its own uid.
    if (!uid || AccountFiles::FullUserNameOfUid(*uid) != user) return std::nullopt;
    return uid;
}

void frmClientService::m_sckClients_ClientConnected(int32_t ClientID) {
    try {
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        Globals::LogMessage(ClientIDString(ClientID) + ": Incoming Connection");
        // Accept only prepares the slot. The link has no object until its greeting passes
        // Handshake.
        if (ClientID >= 0) m_localConnections.Accept(ClientID);
        if (m_newBinaryPath.empty()) return;
        // While an upgrade waits, a newcomer is told the path of the new binary and then closed.
        // Running the event loop in between gives the message a chance to leave first; it can also
        // run other handlers of this class, this link's disconnection among them.
        SendToClient(ClientID, "", LocalLink::UpdatedBinary, {m_newBinaryPath});
        QCoreApplication::processEvents();
        KillConnection(ClientID, "", "No new connections while updating");
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckClients_ClientConnected");
    }
}

void frmClientService::m_sckClients_ClientDisconnected(int32_t ClientID) {
    try {
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        Globals::LogMessage(ClientIDString(ClientID) + ": Disconnected");
        CleanupForClient(ClientID);
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckClients_ClientDisconnected");
    }
    // The local server releases the slot once this returns; its object goes
    // with it.
    m_localConnections.Release(ClientID);
}

void frmClientService::m_sckClients_MessageReceived(int32_t ClientID, const std::string& MessageData) {
    // Declared outside the try block so that the handler below can still put the command and its
    // parameters into the error report.
    std::string context, cmd, params;
    // What a peer makes the service write is charged to its uid, whether it
    // has logged in or not.
    std::optional<Globals::PeerLogScope> peerLines;
    try {
        // Filled inside the try block so that a failure here is caught, but declared outside it so
        // that the lines written by the handler are charged to the same peer.
        peerLines.emplace(LogPeer(ClientID));
        Globals::MaybeLogProtocolData(MessageData, false, ClientIDString(ClientID));
        Util::SplitMessage(MessageData, context, cmd, params);
        const auto conn = ClientData(ClientID);
        if (!conn) {
            Handshake(ClientID, context, cmd, params);
            return;
        }
        // Comes after the test for an object, so a link that has not greeted cannot pass anything
        // through: its message ends in Handshake as an invalid first command.
        if (cmd == LocalLink::PassThrough) {
            PassThrough(ClientID, context, params);
            return;
        }
        // Remembered before the message is handled, so that only the message that brings the login
        // reports it to the socket server.
        const bool loggedIn = !conn->Username().empty();
        // The journal's entries of this message's lines name the user.
        const Globals::LogFields fields({{Globals::UserField, conn->Username()}});
        // This can close the link, and conn keeps the object alive until the call returns. The
        // slot may then be empty or hold another object, which is why the test below compares
        // ClientData with conn before marking the link.
        conn->IncomingMessage(context, cmd, params);
        // A link that has logged in leaves its uid's share of links that have not.
        if (!loggedIn && !conn->Username().empty() && m_sckClients && !m_sckClients->Closing(ClientID) &&
            ClientData(ClientID) == conn)
            m_sckClients->SetLoggedIn(ClientID);
    } catch (...) {
        // Kept as a record because it is used twice: for the local report and for the message to
        // the server.
        const ErrorRecord record = Globals::CaptureError();
        Globals::ReportError("frmClientService.m_sckClients_MessageReceived", record);
        try {
            // The peer's context stays here: a context the server gives
            // meaning to (a file transfer's) must not come from a local peer.
            const LocalLink::Message error = LocalLink::GeneralErrorMessage(
                record.Number,
                "Error in frmClientService.m_sckClients_MessageReceived: " + Globals::FormatErrorOneLine(record),
                {cmd, params});
            SendToServerEx("", error.Command, error.Data());
        } catch (...) {
            Globals::HandleError("frmClientService.m_sckClients_MessageReceived");
        }
    }
}

void frmClientService::Handshake(int32_t ClientID, const std::string& context, const std::string& cmd,
                                 const std::string& params) {
    // Each failed check closes the link at once with its reason in the log; there is no second try
    // on the same link.
    if (cmd != LocalLink::Hello) {
        KillConnection(ClientID, context, "Invalid initial command: " + cmd);
        return;
    }
    const std::vector<std::string> fields = Util::SplitParams(params);
    // Makes the indexes 0 to 2 below valid: protocol, remote type and version. Further fields are
    // ignored, and the version only has to be non-empty.
    if (fields.size() < 3) {
        KillConnection(ClientID, context, "Invalid handshake");
        return;
    }
    if (fields[0] != LocalLink::Protocol) {
        KillConnection(ClientID, context, "Invalid protocol: " + fields[0]);
        return;
    }
    if (fields[2].empty()) {
        KillConnection(ClientID, context, "Invalid version");
        return;
    }
    const std::string& type = fields[1];
    // With other types turned away here, the else branch below can only mean a helper.
    if (type != LocalLink::RemoteTypeUI && type != LocalLink::RemoteTypeHelper) {
        KillConnection(ClientID, context, "Invalid remote type: " + type);
        return;
    }
    std::shared_ptr<ClientConn> conn;
    if (type == LocalLink::RemoteTypeUI)
        conn = std::make_shared<ClientConnUI>();
    else
        conn = std::make_shared<ClientConnHelper>();
    // The object enters the table before Init, so a lookup by client ID made during Init already
    // finds it.
    m_localConnections.Attach(ClientID, conn);
    conn->Init(ClientID);
}

void frmClientService::PassThrough(int32_t ClientID, const std::string& context, const std::string& params) {
    if (!IsServerConnected()) {
        SendToClient(ClientID, context, LocalLink::GeneralError, LocalLink::PassThroughRefusal(params).Params);
        return;
    }
    // The first NUL separates the inner command from its parameters: "abc", NUL, "x", NUL, "y"
    // gives the command "ABC" and the parameters "x", NUL, "y". Without a NUL the whole text is
    // the command and the parameters are empty.
    const size_t nul = params.find('\0');
    const std::string inner = Util::UCase(params.substr(0, nul));
    const std::string innerParams = nul == std::string::npos ? std::string() : params.substr(nul + 1);
    // Only a logged-in peer's version-history request goes on: anything else
    // would speak for the workstation itself.
    const auto conn = ClientData(ClientID);
    // conn is not tested for null because m_sckClients_MessageReceived calls this only after
    // finding the link's object. Another caller would have to make sure of that too.
    if (conn->Username().empty() || inner != LocalLink::FrontendVersionHistory) {
        const LocalLink::Message error =
            LocalLink::GeneralErrorMessage(87, LocalLink::InvalidParameters, {LocalLink::PassThrough, params});
        SendToClient(ClientID, context, error.Command, error.Params);
        return;
    }
    // Client 3 in generation 7 with the context "q1" is forwarded as "3#7#q1". The peer's own
    // context stands last, so a "#" inside it comes after the two separators.
    SendToServerEx(std::to_string(ClientID) + "#" + SlotGenerationText(ClientID) + "#" + context, inner, innerParams);
}

// ---------------------------------------------------------------- senders

void frmClientService::SendToServer(const std::string& context, const std::string& cmd,
                                    const std::vector<std::string>& params) {
    SendToServerEx(context, cmd, Util::JoinParams(params));
}

// Callers are not told whether the message went out. It is logged before the checks, so a dropped
// one still appears in the protocol log, followed by the reason.
void frmClientService::SendToServerEx(const std::string& context, const std::string& cmd, const std::string& data) {
    try {
        const std::string message = Util::BuildMessage(context, cmd, data);
        Globals::MaybeLogProtocolData(message, true, "");
        if (!m_sckServer) {
            Globals::LogMessage("Sending message while no socket");
            return;
        }
        // Until the server has accepted the login only the greeting and the
        // login may go out: the server closes a link that sends anything else.
        if (!m_sckServer->IsConnected() || (!m_loginAccepted && cmd != "HELLO" && cmd != "LOGIN")) {
            Globals::LogMessage("Sending message while disconnected");
            return;
        }
        m_sckServer->SendData(message);
    } catch (...) {
        Globals::HandleError("frmClientService.SendToServer");
    }
}

void frmClientService::SendToClient(int32_t ClientID, const std::string& context, const std::string& cmd,
                                    const std::vector<std::string>& params) {
    SendToClientEx(ClientID, context, cmd, Util::JoinParams(params));
}

void frmClientService::SendToClientEx(int32_t ClientID, const std::string& context, const std::string& cmd,
                                      const std::string& data) {
    try {
        const std::string message = Util::BuildMessage(context, cmd, data);
        {
            // The inner block ends the scope before the send, so only the protocol line is charged
            // to this peer.
            Globals::PeerLogScope peerLines(LogPeer(ClientID));
            Globals::MaybeLogProtocolData(message, true, ClientIDString(ClientID));
        }
        if (m_sckClients) m_sckClients->SendData(message, ClientID);
    } catch (...) {
        Globals::HandleError("frmClientService.SendToClient");
    }
}

void frmClientService::SendToAllClients(const std::string& context, const std::string& cmd,
                                        const std::vector<std::string>& params) {
    SendToAllClientsEx(context, cmd, Util::JoinParams(params));
}

void frmClientService::SendToAllClientsEx(const std::string& context, const std::string& cmd,
                                          const std::string& data) {
    try {
        const std::string message = Util::BuildMessage(context, cmd, data);
        // One line marked "ALL" stands for the whole broadcast instead of one for each link.
        Globals::MaybeLogProtocolData(message, true, "ALL");
        if (m_sckClients) m_sckClients->SendDataAll(message);
    } catch (...) {
        Globals::HandleError("frmClientService.SendToAllClients");
    }
}

void frmClientService::SendToAllHelpers(const std::string& context, const std::string& cmd,
                                        const std::vector<std::string>& params) {
    SendToAllHelpersEx(context, cmd, Util::JoinParams(params));
}

void frmClientService::SendToAllHelpersEx(const std::string& context, const std::string& cmd,
                                          const std::string& data) {
    try {
        const std::string message = Util::BuildMessage(context, cmd, data);
        Globals::MaybeLogProtocolData(message, true, "HELPERS");
        // Walks the objects, not the sockets, and picks those of the helper type: user interfaces
        // and links without a finished handshake get nothing.
        m_localConnections.ForEachOf<ClientConnHelper>(
            [this, &message](const std::shared_ptr<ClientConnHelper>& helper) {
                if (m_sckClients) m_sckClients->SendData(message, helper->ClientID());
            });
    } catch (...) {
        Globals::HandleError("frmClientService.SendToAllHelpers");
    }
}
