// The server link's session ("HELLO", "LOGIN", "LOGIN_OK", pings) and the
// dispatch of the server's commands.
#include <algorithm>
#include <optional>

#include "ClientConn.h"
#include "ClientConnHelper.h"
#include "ClientConnUI.h"
#include "CompressedTransfers.h"
#include "ErrorRecord.h"
#include "FileDownload.h"
#include "FrontendDeploy.h"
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
#include "UtilSecure.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"
#include "Win32System.h"
#include "frmClientService.h"

// ---------------------------------------------------------------- the link

void frmClientService::NewServerLinkGeneration() {
    ++m_serverLinkGeneration;
    m_serverBacklog.clear();
    m_stepsWaiting = 0;
    m_awaitingPing.clear();
    m_awaitingPong.clear();
    m_reportPing = ReportPing::None;
}

void frmClientService::m_sckServer_ConnectionEstablished() {
    try {
        NewServerLinkGeneration();
        m_loginAccepted = false;
        m_loginToken.clear();
        m_compressedTransfers = false;
        ReleaseDownload();
        m_pushedFiles.Clear();
        m_lblStatus = "Connected";
        m_linkUpTick = Util::GetTickCountEx();
        if (m_linkUpTick == 0) m_linkUpTick = -1;
        Globals::LogMessage("Connected to server");
        tmrLocateServer.SetEnabled(false);
        m_locateSentMs = 0;
        SendToServer("", "HELLO", {"QAV", "CLIENT", Util::AppVersion()});
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_ConnectionEstablished");
    }
}

void frmClientService::m_sckServer_ConnectionLost() {
    try {
        NewServerLinkGeneration();
        // A server that drops the link before it accepted our login (after
        // it, or at our greeting, as a server on the secure link does with a
        // plain one): most often the two sides do not share the check value keys.
        if (!m_loginAccepted && (!m_loginToken.empty() || m_linkUpTick != 0))
            Globals::LogMessage("The server at " + m_serverHost +
                                " closed the link without accepting the login: are the check value keys the same "
                                "on the server and on this workstation?");
        m_loginAccepted = false;
        m_loginToken.clear();
        m_compressedTransfers = false;
        m_linkUpTick = 0;
        ReleaseDownload();
        m_pushedFiles.Clear();
        m_lblStatus = "Disconnected";
        Globals::LogMessage("Disconnected from server");
        UpdateServerConnected(false);
        BackOffServerRetry();
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_ConnectionLost");
    }
}

void frmClientService::m_sckServer_LinkRefused(const std::string& why) {
    try {
        // A link that was up is lost first, with all that hangs on it.
        if (m_sckServer->IsConnected()) m_sckServer_ConnectionLost();
        RefuseServer(why);
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_LinkRefused");
    }
}

void frmClientService::UpdateServerConnected(bool connected) {
    if (m_serverConnected == connected) return;
    m_serverConnected = connected;
    Globals::LogMessage(std::string("Server is ") + (connected ? "connected" : "disconnected"));
    // Logged-in local connections, the newest login first.
    const std::vector<std::shared_ptr<ClientConn>> loggedIn =
        m_sckClients ? m_localConnections.LoggedInNewestFirst() : std::vector<std::shared_ptr<ClientConn>>{};
    if (!connected) {
        for (const auto& conn : loggedIn) conn->OnServerDisconnect();
        return;
    }
    // Every window hears of the link before any list goes out; each still
    // receives "SERVER_AVAILABLE" before its list, and the server the
    // reports in the same order.
    for (const auto& conn : loggedIn)
        if (const auto ui = std::dynamic_pointer_cast<ClientConnUI>(conn)) ui->SendServerAvailable();
    for (const auto& conn : loggedIn) {
        if (const auto ui = std::dynamic_pointer_cast<ClientConnUI>(conn))
            ui->SendListAndReport();
        else
            conn->OnServerConnect();
    }
}

void frmClientService::tmrKeepAlive_Timer() {
    try {
        Globals::UpgradeCleanup();
        CheckLoginDeadline();
        CloseLocalLinksWithoutLogin();
        if (m_lastPing == 0 || !m_serverConnected) return;
        if (m_pingOutstanding) {
            // A pong that waits unread (this loop was held) is no silence of the server's.
            if (Util::CheckTickCountEx(m_lastPing, static_cast<int32_t>(Util::ScaledInterval(PingTimeout))) &&
                !m_sckServer->HoldsUnread()) {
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

void frmClientService::CheckLoginDeadline() {
    if (m_linkUpTick == 0 || m_loginAccepted || !m_sckServer) return;
    const int64_t deadline = Util::ScaledInterval(LoginDeadline);
    if (!Util::CheckTickCountEx(m_linkUpTick, static_cast<int32_t>(deadline))) return;
    // The server's answer may wait unread: this loop was held past the deadline.
    if (m_sckServer->HoldsUnread()) return;
    m_linkUpTick = 0;
    RefuseServer("The server at " + m_serverHost + " did not accept the login within " + std::to_string(deadline) +
                 " ms: dropping the link and looking for the server again");
}

// ---------------------------------------------------------------- dispatch

void frmClientService::m_sckServer_MessageReceived(const std::string& MessageData) {
    // Before the login is accepted nothing the server says is an order that
    // could overtake a reply (the login itself must not wait behind a long
    // copy, or its deadline would drop a good server).
    if (m_loginAccepted && (m_fileWorker.Busy() || !m_serverBacklog.empty() || !m_fileWork.empty())) {
        // A pong answers nothing and keeps the link's ping from timing out.
        std::string context, cmd, params;
        Util::SplitMessage(MessageData, context, cmd, params);
        if (cmd == "PONG") {
            HandleServerMessage(MessageData);
            return;
        }
        m_serverBacklog.push_back({MessageData, {}});
        return;
    }
    HandleServerMessage(MessageData);
}

void frmClientService::DrainServerBacklog() {
    while (!m_fileWorker.Busy() && (!m_fileWork.empty() || !m_serverBacklog.empty())) {
        if (!m_fileWork.empty()) {
            const std::function<void(LoopWorker&)> start = std::move(m_fileWork.front());
            m_fileWork.pop_front();
            try {
                start(m_fileWorker);
            } catch (...) {
                Globals::HandleError("frmClientService.DrainServerBacklog");
            }
            continue;
        }
        const HeldServerWork held = std::move(m_serverBacklog.front());
        m_serverBacklog.pop_front();
        if (held.step) {
            --m_stepsWaiting;
            RunStep(held.step);
        } else {
            HandleServerMessage(held.message);
        }
    }
}

void frmClientService::AfterOrdersReceived(std::function<void()> step) {
    if (m_fileWorker.Busy() || !m_serverBacklog.empty() || !m_fileWork.empty()) {
        m_serverBacklog.push_back({{}, std::move(step)});
        ++m_stepsWaiting;
    } else {
        RunStep(step);
    }
}

void frmClientService::SendToServerInTurn(const std::string& context, const std::string& cmd,
                                          const std::string& data) {
    auto send = [this, context, cmd, data] { SendToServerEx(context, cmd, data); };
    if (m_reportPing != ReportPing::None)
        AfterServerAnswered(std::move(send), false);
    else if (m_stepsWaiting > 0)
        AfterOrdersReceived(std::move(send));
    else
        send();
}

void frmClientService::AfterServerAnswered(std::function<void()> step, bool report) {
    m_awaitingPing.push_back({std::move(step), report});
    if (m_reportPing == ReportPing::None) SendReportPing();
}

void frmClientService::SendReportPing() {
    m_reportPing = ReportPing::Sent;
    m_awaitingPong = std::move(m_awaitingPing);
    m_awaitingPing.clear();
    SendToServer(CarriesReport(m_awaitingPong) ? ReportContext : TurnContext, "PING",
                 {std::to_string(Util::GetTickCountEx())});
}

bool frmClientService::CarriesReport(const std::vector<AnsweredStep>& steps) {
    return std::any_of(steps.begin(), steps.end(), [](const AnsweredStep& s) { return s.report; });
}

void frmClientService::ReportPingAnswered() {
    if (m_reportPing != ReportPing::Sent) return;
    m_reportPing = ReportPing::Answered;
    // (A "PONG" comes past the orders waiting before it: they go first.)
    AfterOrdersReceived([this] { RunAnsweredSteps(); });
}

void frmClientService::RunAnsweredSteps() {
    const std::vector<AnsweredStep> steps = std::move(m_awaitingPong);
    m_awaitingPong.clear();
    if (CarriesReport(steps) && m_serverConnected) RunStep([this] { SendCurrentFrontends(); });
    for (const AnsweredStep& s : steps)
        if (s.step) RunStep(s.step);
    // The next round trip goes out only now: the server must see what these
    // steps sent before it answers it.
    m_reportPing = ReportPing::None;
    if (!m_awaitingPing.empty()) SendReportPing();
}

void frmClientService::RunStep(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
        Globals::HandleError("frmClientService.AfterOrdersReceived");
    }
}

void frmClientService::QueueFileWork(std::function<void(LoopWorker& worker)> start) {
    // Started here only when nothing waits for the worker; the server's
    // waiting messages are left to the worker's next idle moment, so none is
    // handled inside the handler that queued this.
    if (m_fileWorker.Busy() || !m_fileWork.empty()) {
        m_fileWork.push_back(std::move(start));
        return;
    }
    try {
        start(m_fileWorker);
    } catch (...) {
        Globals::HandleError("frmClientService.QueueFileWork");
    }
}

void frmClientService::HandleServerMessage(const std::string& MessageData) {
    std::string context, cmd, params;
    // What the server makes the service write is charged to it, as a local
    // peer's lines are to the peer, whether it has proved itself or not.
    std::optional<Globals::PeerLogScope> serverLines;
    try {
        serverLines.emplace(m_serverHost);
        Globals::MaybeLogProtocolData(MessageData, false, "");
        Util::SplitMessage(MessageData, context, cmd, params);
        // Until the server has proved that it belongs to this site, it is
        // obeyed in nothing and nothing it says reaches a local process.
        if (!m_loginAccepted && !cmd.empty() && cmd != "HELLO" && cmd != "LOGIN_OK" && cmd != "PONG") {
            RefuseServer("Refused \"" + cmd + "\" from the server at " + m_serverHost +
                         ": it has not proved that it belongs to this site");
            return;
        }
        // The messages of the transfer in progress go to it, whatever they are.
        if (m_download && m_download->MessageContext() == context) {
            const std::shared_ptr<FileDownload> download = m_download;  // an event may release it
            download->IncomingMessage(cmd, params);
            return;
        }
        // Replies meant for a local process: "<slot>#g<generation>#<its
        // context>", delivered only while the slot holds that connection.
        const size_t hash = context.find('#');
        if (!context.empty() && hash != std::string::npos) {
            const std::string slotText = context.substr(0, hash);
            // A slot past a link number's range is the overflow it always was.
            if (Util::IsNumberPastLong(slotText))
                RuntimeError::Raise(RuntimeError::Overflow, "frmClientService.m_sckServer_MessageReceived");
            const int32_t slot = Util::toLong(slotText, -1);
            const std::string rest = context.substr(hash + 1);
            if (slot >= 0) {
                const int32_t id = slot;
                const size_t second = rest.find('#');
                if (second != std::string::npos && id <= MaxClientID() && ClientOfGeneration(id, rest.substr(0, second)))
                    SendToClientEx(id, rest.substr(second + 1), cmd, params);
                return;
            }
            context = rest;
        }
        Dispatch(context, cmd, params);
    } catch (...) {
        AnswerRunTimeError(context, cmd, params);
    }
}

void frmClientService::AnswerRunTimeError(const std::string& context, const std::string& cmd,
                                          const std::string& params) {
    const ErrorRecord record = Globals::CaptureError();
    Globals::ReportError("frmClientService.m_sckServer_MessageReceived", record);
    try {
        ReplyError(context, cmd, params, record.Number,
                   "Error in frmClientService.m_sckServer_MessageReceived: " + Globals::FormatErrorOneLine(record));
    } catch (...) {
        Globals::HandleError("frmClientService.m_sckServer_MessageReceived");
    }
}

void frmClientService::Dispatch(const std::string& context, const std::string& cmd, const std::string& params) {
    if (cmd == "PONG") {
        m_pingOutstanding = false;
        m_lastPing = Util::GetTickCountEx();
        if (context == ReportContext || context == TurnContext) ReportPingAnswered();
    } else if (cmd == "HELLO") {
        ServerHello(context, cmd, params);
    } else if (cmd == "LOGIN_OK") {
        ServerLoginOk(params);
    } else if (cmd == "FILE_BEGIN") {
        ServerFileBegin(context, cmd, params);
    } else if (ServerFileOrder(context, cmd, params)) {
        // answered there
    } else if (cmd == LocalLink::UpdatedBinary) {
        ServerUpdatedBinary(context, cmd, params);
    } else if (FrontendCache::Dispatch(cmd, params, FrontendCacheEvents(context, cmd, params), &m_fileWorker)) {
        // the version cache's
    } else if (FrontendDeploy::Dispatch(cmd, params, FrontendCacheEvents(context, cmd, params), &m_fileWorker)) {
        // the users' copies
    } else if (cmd == "SET_SERVER") {
        ServerSetServer(params);
    } else if (cmd == "FIND_SERVER_AGAIN") {
        ServerFindServerAgain();
    } else if (cmd == "CLOSE_FRONTEND") {
        ServerCloseFrontend(context, cmd, params);
    } else if (cmd == "START_FRONTEND") {
        if (Util::SplitParams(params).size() < 4)
            ReplyInvalid(context, cmd, params);
        else
            ServerStartFrontend(context, params);
    } else if (cmd == "DENY_FRONTEND") {
        if (Util::SplitParams(params).size() < 6)
            ReplyInvalid(context, cmd, params);
        else
            ServerDenyFrontend(context, params);
    } else if (cmd == "FRONTEND_UPDATED") {
        SendToAllClientsEx(context, cmd, params);
    } else {
        Globals::LogMessage("Unknown server message: " + cmd);
    }
}

FrontendCache::Events frmClientService::FrontendCacheEvents(const std::string& context, const std::string& cmd,
                                                           const std::string& params) {
    FrontendCache::Events events;
    events.Reply = [this](const std::string& reply, const std::vector<std::string>& fields) {
        SendToServer("", reply, fields);
    };
    events.Invalid = [this, context, cmd, params] { ReplyInvalid(context, cmd, params); };
    events.Removed = [this](int32_t FrontendID) {
        m_localConnections.ForEachOf<ClientConnUI>(
            [FrontendID](const std::shared_ptr<ClientConnUI>& ui) { ui->RemoveFrontendEntry(FrontendID); });
    };
    events.Deployed = [this](int32_t FrontendVersionID) { TellNewVersion(FrontendVersionID); };
    events.OrderStands = [this, generation = m_serverLinkGeneration] { return generation == m_serverLinkGeneration; };
    return events;
}

void frmClientService::FrontendVersionDeploy(int32_t FrontendVersionID, const std::string& username, bool copyFiles) {
    QueueFileWork([this, FrontendVersionID, username, copyFiles](LoopWorker& worker) {
        FrontendDeploy::FrontendVersionDeploy(FrontendVersionID, username, copyFiles,
                                              copyFiles ? "FRONTEND_DEPLOY" : "FRONTEND_MAKE_AVAILABLE",
                                              FrontendCacheEvents("", "", ""), &worker);
    });
}

void frmClientService::TellNewVersion(int32_t FrontendVersionID) {
    m_localConnections.ForEach([FrontendVersionID](const std::shared_ptr<ClientConn>& conn) {
        if (auto ui = std::dynamic_pointer_cast<ClientConnUI>(conn)) {
            ui->SendFrontendList();
            return;
        }
        auto helper = std::dynamic_pointer_cast<ClientConnHelper>(conn);
        if (!helper || helper->Username().empty()) return;
        auto rs = Globals::OpenRecordset(
            "SELECT FrontendID, FrontendName, Username FROM DeployedFrontends WHERE FrontendVersionID = ? AND "
            "Username = ?",
            {int64_t{FrontendVersionID}, helper->Username()});
        while (!rs->IsEOF() && !helper->IsRowOfPeer(Jet::ToText(rs->Field("Username")))) rs->MoveNext();
        if (!rs->IsEOF())
            helper->MaybeShowNewVersionMessage(static_cast<int32_t>(Jet::ToLong(rs->Field("FrontendID"))),
                                               Jet::ToText(rs->Field("FrontendName")));
        rs->Close();
    });
}

void frmClientService::RemoveAllFrontendVersions(int32_t FrontendID, const std::string& username, bool quiet) {
    QueueFileWork([this, FrontendID, username, quiet](LoopWorker& worker) {
        FrontendCache::RemoveAllFrontendVersions(FrontendID, username, quiet, FrontendCacheEvents("", "", ""), 0, {},
                                                 &worker);
    });
}

void frmClientService::ReplyInvalid(const std::string& context, const std::string& cmd, const std::string& params) {
    ReplyError(context, cmd, params, 87, LocalLink::InvalidParameters);
}

void frmClientService::ReplyError(const std::string& context, const std::string& cmd, const std::string& params,
                                  int32_t code, const std::string& text) {
    // The order's parameters follow as they came (none when it had none).
    const std::vector<std::string> about = params.empty() ? std::vector<std::string>{cmd} : std::vector{cmd, params};
    const LocalLink::Message error = LocalLink::GeneralErrorMessage(code, text, about);
    SendToServerEx(context, error.Command, error.Data());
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
    const std::string check =
        Globals::GenerateQAVChecksum(uuid + '\0' + computer + '\0' + domain + '\0' + m_challenge + '\0' + salt);
    m_loginToken = check + salt;
    std::vector<std::string> login = {m_loginToken, uuid, computer, domain, Util::Self(), Win32::IsWinNT() ? "1" : "0",
                                      Win32::OSVersionString(), MDBTools::InstalledAccessVersionsText(),
                                      Win32::ProgramFilesPath(), Win32::CommonAppDataPath(), m_connectionMethod};
    // A server of an earlier release reads the first eleven fields only.
    m_offersCompressedTransfers = CompressedTransfers::EnabledOnThisMachine();
    if (m_offersCompressedTransfers) login.push_back(CompressedTransfers::Announcement);
    SendToServer("", "LOGIN", login);
}

void frmClientService::ServerLoginOk(const std::string& params) {
    // The server proves that it holds this site's keys: a check value over
    // this login, which only a holder of the keys can compute.
    const std::vector<std::string> fields = Util::SplitParams(params);
    const std::string expected = m_loginToken.empty() ? std::string() : Globals::ServerLoginProof(m_challenge, m_loginToken);
    if (expected.empty() || fields.empty() || !Util::ConstantTimeEquals(fields[0], expected)) {
        RefuseServer("The server at " + m_serverHost + " did not prove that it belongs to this site");
        return;
    }
    m_loginAccepted = true;
    // Files come compressed only from a server that says it sends them so.
    m_compressedTransfers =
        m_offersCompressedTransfers && fields.size() > 1 && CompressedTransfers::Announces(fields[1]);
    if (m_compressedTransfers) Globals::LogMessage("The server sends files compressed");
    m_linkUpTick = 0;
    m_nextRetry = std::min(FirstRetryInterval, m_retryCeiling);
    // The first ping leaves between 0 and 225000 ms after the login.
    m_lastPing = Util::GetTickCountEx() - Util::ScaledInterval(Util::RandomLong(FirstPingMinOffset, FirstPingMaxOffset));
    if (m_lastPing == 0) m_lastPing = -1;
    m_pingOutstanding = false;
    // What an earlier link ordered and is still under way (a copy, a
    // removal, a file's digest) ends first: the report shows what it left.
    // The processes' arrivals follow the report, as at a user's login.
    AfterOrdersReceived([this] {
        SendCurrentFrontends();
        UpdateServerConnected(true);
        SendToAllHelpers("", LocalLink::ResetActiveFrontendsStatus, {});
    });
}

void frmClientService::ServerSetServer(const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    const std::string address = fields.empty() ? std::string() : fields[0];
    Globals::LogMessage("Server says to open new connections to " + (address.empty() ? "<domain/broadcast>" : address));
    Globals::SetSettingValue("ServerAddress", Util::NullIfEmpty(address));
}

void frmClientService::RefuseServer(const std::string& why) {
    Globals::LogMessage(why);
    m_refusedServers[m_serverHost] = Util::GetTickCountEx();
    LookForServerAgain();
}

void frmClientService::ServerFindServerAgain() {
    Globals::LogMessage("Server wants us to disconnect and find a new server");
    LookForServerAgain();
}

void frmClientService::LookForServerAgain() {
    // Dropping the link raises no "connection lost": what the old link sent
    // and asked for is dropped here, and its login deadline with it.
    m_sckServer->Reset();
    NewServerLinkGeneration();
    m_loginAccepted = false;
    m_loginToken.clear();
    m_linkUpTick = 0;
    m_foundByBroadcast = false;
    m_discoveryState = 0;
    LocateServer();
}

// ---------------------------------------------------------------- local relays

void frmClientService::ServerCloseFrontend(const std::string& context, const std::string& cmd,
                                           const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    if (fields.size() < 7) {
        ReplyInvalid(context, cmd, params);
        return;
    }
    const int32_t slot = Util::toLong(fields[0], -1);
    if (slot > MaxClientID()) RuntimeError::Raise(RuntimeError::SubscriptOutOfRange, "frmClientService.CloseFrontend");
    if (slot < 0) return;
    const std::shared_ptr<ClientConn> conn = ClientData(slot);
    if (!conn) return;
    std::vector<std::string> order(fields.begin() + 1, fields.begin() + 7);
    // A window the helper reported without its id is closed by the id this
    // service reported for it: the helper is given the id it holds.
    if (const auto helper = std::dynamic_pointer_cast<ClientConnHelper>(conn)) {
        const int32_t ordered = Util::toLong(order[0], 0);
        const int32_t held = ordered == 0 ? 0 : helper->HeldFrontendID(order[1], ordered);
        if (held != ordered) order[0] = std::to_string(held);
    }
    SendToClient(slot, context, cmd, order);
}

void frmClientService::ServerStartFrontend(const std::string& context, const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    const int32_t helperSlot = Util::toLong(fields[0], -1);
    const int32_t uiSlot = Util::toLong(fields[3], -1);
    const std::string& name = fields[2];
    // The request named its UI by the slot's generation: a grant for a
    // process that has gone reaches nobody, and a helper of another user
    // never starts anything for this one.
    const auto ui = std::dynamic_pointer_cast<ClientConnUI>(
        uiSlot >= 0 ? ClientOfGeneration(uiSlot, context) : nullptr);
    if (!ui) {
        Globals::LogMessage("Start of frontend #" + fields[1] + " for a local process that has gone: dropped");
        return;
    }
    auto helper = std::dynamic_pointer_cast<ClientConnHelper>(
        helperSlot >= 0 ? ClientData(helperSlot) : nullptr);
    if (helper && helper->Username() != ui->Username()) helper.reset();
    if (!helper) {
        ui->SendData("", LocalLink::StartHelper, {});
        ui->SendData("", LocalLink::MsgBox,
                     LocalLink::MsgBoxMessage(LocalLink::TemporarilyUnavailable, name, LocalLink::MsgBoxCritical).Params);
    } else {
        const std::string reason = helper->StartFrontend(Util::toLong(fields[1], 0));
        if (!reason.empty())
            ui->SendData("", LocalLink::MsgBox,
                         LocalLink::MsgBoxMessage(LocalLink::CurrentlyUnavailable + reason, name,
                                                  LocalLink::MsgBoxCritical)
                             .Params);
    }
    ui->SendData("", LocalLink::StartFrontendDone, {});
}

void frmClientService::ServerDenyFrontend(const std::string& context, const std::string& params) {
    const std::vector<std::string> fields = Util::SplitParams(params);
    const int32_t uiSlot = Util::toLong(fields[3], -1);
    const auto ui = std::dynamic_pointer_cast<ClientConnUI>(
        uiSlot >= 0 ? ClientOfGeneration(uiSlot, context) : nullptr);
    if (!ui) return;
    ui->SendData("", LocalLink::MsgBox, LocalLink::MsgBoxMessage(fields[4], fields[2], Util::toLong(fields[5], 0)).Params);
    ui->SendData("", LocalLink::StartFrontendDone, {});
}
