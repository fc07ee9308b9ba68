/*
 * Runs the panel's side of the service connection from the socket's callbacks. A new connection
 * has its listener's owner checked and is followed by the handshake; each later message goes
 * through Dispatch, which either finishes the login or applies a row of ModelCommands to the live
 * model. Dispatch answers with the lists to re-read, and the coalescer turns them into refreshes.
 * m_LoggedIn gates both the model and the notices, so it has to be right before UpdateConnected
 * runs. Notices pass between m_sentNotice and m_keptNotice, depending on whether the link carried
 * them.
 */
#include "ServiceLink.h"

#include <QTimer>
#include <array>

#include "ErrorRecord.h"
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsServerRepository.h"
#include "MessageWindow.h"
#include "ProgramHooks.h"
#include "ServiceLinkHost.h"
#include "ServiceListener.h"
#include "SocketClient.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilPaths.h"
#include "UtilPorts.h"
#include "UtilText.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"

namespace {
// Function-local, so that the string is constructed at first use, whatever the order in which
// static objects are initialized.
std::string& LoginExecutableOverride() {
    static std::string path;
    return path;
}

// The model's messages: the fewest parameters each must carry, its effect
// and the lists that show what it changed.
struct ModelCommand {
    const char* name;
    // Dispatch compares this with the parameter count before it calls apply; a longer message
    // passes.
    size_t minimum;
    // False means that there is nothing to show, and the lists of the row are then not re-read.
    bool (LiveConnectionModel::*apply)(const LiveConnectionModel::Params&);
    unsigned lists;
};
using List = ListRefreshCoalescer::List;
// Keep the array size equal to the number of rows: a larger one leaves rows with a null name,
// which Dispatch would compare with a std::string.
const std::array<ModelCommand, 7> ModelCommands = {{
    {"WORKSTATION_CONNECT", 6, &LiveConnectionModel::ApplyWorkstationConnect, List::Workstations},
    {"WORKSTATION_DISCONNECT", 3, &LiveConnectionModel::ApplyWorkstationDisconnect, List::Workstations},
    {"WORKSTATION_TRANSFER", 3, &LiveConnectionModel::ApplyWorkstationTransfer, List::Workstations},
    {"HELPER_CONNECT", 6, &LiveConnectionModel::ApplyHelperConnect, List::Users},
    {"HELPER_DISCONNECT", 2, &LiveConnectionModel::ApplyHelperDisconnect, List::Users},
    {"FRONTEND_START", 8, &LiveConnectionModel::ApplyFrontendStart, List::Frontends | List::Users},
    {"FRONTEND_END", 5, &LiveConnectionModel::ApplyFrontendEnd, List::Frontends | List::Users},
}};

// 1 gives "1 user", while 0 and 2 give "0 users" and "2 users".
std::string Counted(int32_t count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}
}  // namespace

ServiceLink::ServiceLink(ServiceLinkHost& host) : m_host(host), m_refresh(host) {}

ServiceLink::~ServiceLink() {
    m_refresh.Cancel();
    // The socket's callbacks use the model and the coalescer, which as later members would be
    // destroyed before it, so the socket is released by hand while they still exist.
    m_sck.reset();
}

void ServiceLink::SetLoginExecutableForTests(const std::string& path) { LoginExecutableOverride() = path; }

std::string ServiceLink::LoginExecutable() {
    return LoginExecutableOverride().empty() ? Util::Self() : LoginExecutableOverride();
}

void ServiceLink::Start() {
    m_LoggedIn = false;
    m_sck = std::make_unique<SocketClient>();
    m_sck->SetMsgWnd(std::make_shared<MessageWindow>());
    // The callbacks are set before Init starts connecting, so that no event finds them empty.
    m_sck->ConnectionEstablished = [this] { ConnectionEstablished(); };
    m_sck->ConnectionLost = [this] { ConnectionLost(); };
    m_sck->ConnectionRetryFailed = [this] { ConnectionRetryFailed(); };
    m_sck->MessageReceived = [this](std::string_view message) { MessageReceived(std::string(message)); };
    m_sck->Init("127.0.0.1", Util::ServerPort(), RetryInterval);
}

void ServiceLink::Stop() {
    // The socket goes first: without it no later message can refill the model or ask for refreshes
    // once both are cleared.
    m_sck.reset();
    m_LoggedIn = false;
    m_refresh.Cancel();
    m_model.Clear();
}

bool ServiceLink::ServerConnected() const {
    try {
        // A connected socket is not enough: between the handshake and "LOGIN_OK" the answer is
        // still false.
        return m_sck && m_sck->IsConnected() && m_LoggedIn;
    } catch (...) {
        Globals::HandleError("frmServerMain.ServerConnected");
    }
    return false;
}

std::string ServiceLink::StatusMessage() const {
    try {
        if (!ServerConnected()) return NotConnectedText;
        const LiveConnectionModel::Counts counts = m_model.Count();
        return Counted(counts.Workstations, "workstation") + ", " + Counted(counts.Users, "user") + ", " +
               Counted(counts.OpenFrontends, "open frontend");
    } catch (...) {
        Globals::HandleError("frmServerMain.StatusMessage");
    }
    return {};
}

// ---------------------------------------------------------------- the link's state

void ServiceLink::ConnectionEstablished() {
    try {
        // A listener refused is logged once per change, not at every retry.
        if (!ServiceListener::IsOwnedByService(*m_sck, Globals::Hooks().ServiceName, "server service", "service link",
                                               Util::ServerPort(), &m_refusedListener)) {
            m_sck->Drop();  // and again after the retry interval
            return;
        }
        Globals::LogMessage("Connected");
        // Cleared before UpdateConnected, so that a host asking ServerConnected meanwhile is told
        // false until the new login is answered.
        m_LoggedIn = false;
        UpdateConnected();
        SendHandshake();
    } catch (...) {
        Globals::HandleError("frmServerMain.m_sck_ConnectionEstablished");
    }
}

void ServiceLink::SendHandshake() {
    // Both at once: the service does not answer "HELLO" on this link; it
    // answers a valid "LOGIN" with "LOGIN_OK" and closes the link otherwise.
    SendData("", "HELLO", {"QAV", "UI", Util::AppVersion()});
    const std::string user = Util::FullUsername();
    const std::string executable = LoginExecutable();
    // The check value covers the two strings sent after it. The NUL between them keeps the pairs
    // apart: "ab" with "c" gives other input than "a" with "bc".
    SendData("", "LOGIN", {Globals::GenerateQAVChecksum(user + '\0' + executable), user, executable});
}

void ServiceLink::ConnectionLost() {
    try {
        Globals::LogMessage("Connection Lost");
        m_LoggedIn = false;
        // A settled notice counts as delivered. One that has not settled moves to m_keptNotice
        // before its slot is cleared, and the next "LOGIN_OK" sends it again.
        if (m_sentNotice && !SentNoticeSettled()) KeepNotice(*m_sentNotice);
        m_sentNotice.reset();
        UpdateConnected();
    } catch (...) {
        Globals::HandleError("frmServerMain.m_sck_ConnectionLost");
    }
}

void ServiceLink::ConnectionRetryFailed() { m_host.UpdateStatus(); }

void ServiceLink::UpdateConnected() {
    try {
        m_host.UpdateEnabled();
        m_host.UpdateStatus();
        m_model.Clear();
        // The lists and panes still show what the model held.
        m_refresh.Ask(ListRefreshCoalescer::AllLists);
    } catch (...) {
        Globals::HandleError("frmServerMain.UpdateConnected");
    }
}

// ---------------------------------------------------------------- notices

void ServiceLink::AnnounceFrontendUpdate(int32_t frontendID) {
    try {
        if (!ServerConnected()) {
            KeepNotice(frontendID);
            return;
        }
        // A process without the database open has written nothing to flush.
        if (Globals::IsDatabaseOpen()) Globals::ForceDBRefresh();
        // The check above does not guarantee the send, so a refusal here keeps the notice as well.
        if (!SendData("", "FRONTEND_UPDATED", {std::to_string(frontendID)})) {
            KeepNotice(frontendID);
            return;
        }
        // Two notices in flight are kept as one for several frontends.
        m_sentNotice = m_sentNotice && !SentNoticeSettled() && *m_sentNotice != frontendID ? 0 : frontendID;
        // Back to 0 until the event loop runs again, so the settling time starts anew with every
        // send, also when the notice was merged with an earlier one.
        m_sentNoticeTick = 0;
        // The timer may fire after the link is destroyed, so the lambda tests a weak copy of
        // m_life before it touches a member. After two sends in a row the first callback sets the
        // tick and the second leaves it alone.
        QTimer::singleShot(0, [this, life = std::weak_ptr<int>(m_life)] {
            if (!life.expired() && m_sentNotice && m_sentNoticeTick == 0) m_sentNoticeTick = Util::GetTickCountEx();
        });
    } catch (...) {
        Globals::HandleError("frmServerMain.AnnounceFrontendUpdate");
    }
}

bool ServiceLink::SentNoticeSettled() const {
    // A tick of 0 means that the event loop has not run since the send, so the notice is unsettled
    // however long ago that was.
    return m_sentNoticeTick != 0 && Util::CheckTickCountEx(m_sentNoticeTick, static_cast<int32_t>(Util::ScaledInterval(NoticeSettleInterval)));
}

void ServiceLink::KeepNotice(int32_t frontendID) {
    // Keeping 5 and then 7 leaves 0, keeping 5 twice leaves 5. Once the value is 0 it stays 0
    // until the notice is taken out.
    m_keptNotice = m_keptNotice && *m_keptNotice != frontendID ? 0 : frontendID;
}

void ServiceLink::SendKeptNotice() {
    if (!m_keptNotice) return;
    const int32_t frontendID = *m_keptNotice;
    // Emptied before the send: AnnounceFrontendUpdate puts the notice back itself if it fails, and
    // a value left here after a success would go out again at the next login.
    m_keptNotice.reset();
    Globals::LogMessage("Sending the notice of a change that the link could not carry before");
    AnnounceFrontendUpdate(frontendID);
}

bool ServiceLink::SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params) {
    try {
        const std::string message = Util::BuildMessage(context, cmd, Util::JoinParams(params));
        // Comes before the link is checked, so the protocol log can also hold messages that were
        // then refused.
        Globals::MaybeLogProtocolData(message, true, "");
        if (!m_sck) {
            Globals::LogMessage("Sending message while no socket");
            return false;
        }
        if (!m_sck->IsConnected()) {
            Globals::LogMessage("Sending message while disconnected");
            return false;
        }
        m_sck->SendData(message);
        return true;
    } catch (...) {
        Globals::HandleError("frmServerMain.SendData");
    }
    return false;
}

// ---------------------------------------------------------------- messages

void ServiceLink::MessageReceived(const std::string& MessageData) {
    if (MessageData.empty()) return;  // keep-alive
    try {
        Globals::MaybeLogProtocolData(MessageData, false, "");
        std::string context, cmd, data;
        Util::SplitMessage(MessageData, context, cmd, data);
        m_refresh.MessageArrived();
        m_refresh.Ask(Dispatch(cmd, Util::SplitParams(data)));
    } catch (...) {
        // The exception ends here with the raw message attached to its report, so one bad message
        // does not keep later ones from being handled.
        ErrorRecord record = Globals::CaptureError();
        Globals::AppendDataToError(record, MessageData);
        Globals::ReportError("frmServerMain.m_sck_MessageReceived", record);
    }
}

unsigned ServiceLink::Dispatch(const std::string& cmd, const std::vector<std::string>& params) {
    if (cmd == "LOGIN_OK") {
        if (params.empty()) {
            Globals::LogMessage("Invalid parameters for LOGIN_OK");
            return 0;
        }
        LoginOK(params);
        return 0;  // UpdateConnected has asked for every list
    }
    for (const ModelCommand& command : ModelCommands) {
        if (cmd != command.name) continue;
        // The service sends its snapshot only after "LOGIN_OK"; what comes
        // before it would be dropped by the answer anyway and must not be
        // shown meanwhile.
        if (!m_LoggedIn) {
            Globals::LogMessage("Unexpected command from server before the login was answered: " + cmd);
            return 0;
        }
        if (params.size() < command.minimum) {
            Globals::LogMessage("Invalid " + cmd);
            return 0;
        }
        return (m_model.*command.apply)(params) ? command.lists : 0;
    }
    Globals::LogMessage("Unexpected command from server: " + cmd);
    return 0;
}

void ServiceLink::LoginOK(const std::vector<std::string>& params) {
    // Set before SendKeptNotice, which would otherwise find the link not logged in and only keep
    // the notice again. Dispatch has already made sure that params[0] exists.
    m_LoggedIn = true;
    // A different path only causes a warning; the login stands.
    const std::string ours = GlobalsServer::DatabasePath();
    // The service's text is shown as any peer's: its hex dump when it holds
    // characters that are not printable.
    if (params[0] != ours)
        Globals::LogMessage("Warning: Reported database path is \"" + Util::HexDumpIfNonPrintable(params[0]) +
                            "\" yet we are using \"" + ours + "\"");
    UpdateConnected();
    SendKeptNotice();
}
