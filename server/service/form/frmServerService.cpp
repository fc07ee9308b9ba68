#include "frmServerService.h"

#include <QAbstractEventDispatcher>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <set>

#include "BroadcastUDP.h"
#include "DeployRefusals.h"
#include "DescriptorLimit.h"
#include "EpollEventDispatcher.h"
#include "ErrorRecord.h"
#include "GlobalsChecksum.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsServerActivityLog.h"
#include "GlobalsServerRepository.h"
#include "GlobalsState.h"
#include "MessageRoom.h"
#include "MessageWindow.h"
#include "PassRowWrites.h"
#include "PassWrites.h"
#include "PathParts.h"
#include "PeerCredentials.h"
#include "ProgramHooks.h"
#include "RecordsToHeal.h"
#include "RegistryKeys.h"
#include "ServerConn.h"
#include "RepositoryMemo.h"
#include "RepositoryStart.h"
#include "ServerConnClient.h"
#include "ServerConnClientChild.h"
#include "ServerConnUI.h"
#include "ServiceControl.h"
#include "ServiceHost.h"
#include "SettingsModule.h"
#include "SiteLinkKey.h"
#include "Socket.h"
#include "SocketServer.h"
#include "ThreadSpare.h"
#include "TimeScale.h"
#include "TransferCache.h"
#include "Util.h"

namespace {
frmServerService* g_instance = nullptr;

// The room every message the service sends is made in (a send that reaches
// another inside it gets a room of its own), and the most it keeps: a file
// block and its header.
MessageRoom& OutgoingRooms() {
    static MessageRoom rooms;
    return rooms;
}
constexpr size_t kKeptOutgoingRoom = 128 * 1024;

// The room each message of a link is handled from: what came lies in the
// link's buffers, which its handler may close before it is done with it.
MessageRoom& IncomingRooms() {
    static MessageRoom rooms;
    return rooms;
}

// Unload reasons as the form events name them.
constexpr int16_t vbFormControlMenu = 0;
constexpr int16_t vbFormCode = 1;
constexpr int16_t vbAppWindows = 2;

bool IdleLimitPassed(int64_t lastHeard) {
    return Util::CheckTickCountEx(lastHeard, static_cast<int32_t>(Util::ScaledInterval(frmServerService::IdleLimit)));
}

// The label of a link's trace lines ("#id[ip]"), written only for a line
// that its budget lets through.
std::function<void(std::string&)> TraceLabel(frmServerService& service, int32_t ClientID) {
    return [&service, ClientID](std::string& label) { service.ClientIDStringInto(label, ClientID); };
}
}  // namespace

frmServerService* frmServerService::Load() {
    if (!g_instance) {
        g_instance = new frmServerService();
        Globals::KeepProcessAlive(g_instance);
        g_instance->Form_Load();
    }
    return g_instance;
}

frmServerService* frmServerService::Instance() { return g_instance; }

frmServerService& frmServerService::Current() {
    if (!g_instance) RaiseError(91, "frmServerService", "Object variable or With block variable not set");
    return *g_instance;
}

ServerLinks& ServerLinks::Current() { return frmServerService::Current(); }

frmServerService::frmServerService() {
    tmrPoll.SetInterval(PollInterval);
    tmrPoll.ThatTime = [this] { tmrPoll_Timer(); };
    tmrMaintenance.SetInterval(MaintenanceInterval);
    tmrMaintenance.ThatTime = [this] { tmrMaintenance_Timer(); };
    tmrPendingFrontendUpdates.SetEnabled(false);
    tmrPendingFrontendUpdates.SetInterval(PendingUpdatesInterval);
    tmrPendingFrontendUpdates.ThatTime = [this] { tmrPendingFrontendUpdates_Timer(); };
    tmrHandshake.SetInterval(HandshakeCheckInterval);
    tmrHandshake.ThatTime = [this] { tmrHandshake_Timer(); };
}

frmServerService::~frmServerService() {
    if (g_instance == this) g_instance = nullptr;
    // The connection handlers call back into the form while they close:
    // release them while the form is still whole.
    tmrPoll.SetEnabled(false);
    tmrMaintenance.SetEnabled(false);
    tmrPendingFrontendUpdates.SetEnabled(false);
    tmrHandshake.SetEnabled(false);
    m_sckClients.reset();
    m_bcuLocator.reset();
    SetLoopPasses(false);
}

namespace {
// The work of one wake-up of the service's loop: its writes are committed
// together, then its log lines written together, then what it sent to each
// link leaves in one write. Its logins read the site's keys once.
struct LoopPass {
    Socket::SendCork sends;
    Globals::CheckKeysHeld keys;
    Globals::LogBatch lines;
    PassWrites writes;
};
}  // namespace

void frmServerService::SetLoopPasses(bool on) {
    auto* dispatcher = dynamic_cast<EpollEventDispatcher*>(QAbstractEventDispatcher::instance());
    if (!dispatcher || on == m_LoopPasses) return;
    m_LoopPasses = on;
    dispatcher->SetBatchScope(on ? EpollEventDispatcher::BatchScope([] { return std::make_shared<LoopPass>(); })
                                 : EpollEventDispatcher::BatchScope());
}

// ---------------------------------------------------------------- loading

void frmServerService::Form_Load() {
    try {
        Globals::LogMessage("Initializing service");
        // A refusal is told once per run of the service.
        DeployRefusals::Clear();
        m_Caption = Globals::Hooks().ServiceDisplayName + " Service";
        if (Globals::DebugMode()) {
            if (ServiceControl::GetServiceStatus() == 4) {
                Globals::MsgBox(m_Caption +
                                    " is currrently running. Please stop it before starting another instance",
                                16);
                Globals::Terminate(1);
            }
            m_Caption += " Debug Mode";
        } else {
            m_TrapErrors = true;
        }
        // The service control: it claims the service for this process (in
        // debug mode too, so that the manager sees it running) and raises
        // Start at once, Stop on the manager's stop or SIGTERM.
        NTService1 = std::make_unique<ServiceHost>(nullptr);
        NTService1->Start = [this] {
            bool success = false;
            NTService1_Start(success);
        };
        NTService1->Stop = [this] { NTService1_Stop(); };
        NTService1->Status = [this] { return StatusLine(); };
        if (!NTService1->StartService()) {
            Unload();
            return;
        }
    } catch (...) {
        Globals::HandleError("frmService.Form_Load");
    }
}

bool frmServerService::Form_QueryUnload(int16_t UnloadMode) {
    bool cancel = true;
    try {
        cancel = !(UnloadMode == vbFormCode || UnloadMode == vbAppWindows || m_Stopping);
        Globals::LogMessage("Server Service Query Unload (" + Util::UnloadModeToString(UnloadMode) + ")" +
                            (cancel ? " (cancelling)" : ""));
    } catch (...) {
        Globals::HandleError("frmServerService.Form_QueryUnload");
    }
    return cancel;
}

void frmServerService::Form_Unload() {
    try {
        Globals::LogMessage("Server Service Unload");
        m_Handlers9x = false;  // no session-end handlers are registered on this system
        if (!m_StopSequenceRan) StopSequence();
    } catch (...) {
        Globals::HandleError("frmService.Form_Unload");
    }
}

void frmServerService::Unload() {
    if (m_Unloading) return;
    if (Form_QueryUnload(vbFormCode)) return;
    m_Unloading = true;
    Form_Unload();
    deleteLater();
}

void frmServerService::StopService9x() {
    try {
        m_Stopping = true;
        Unload();
    } catch (...) {
        Globals::HandleError("frmServerService.StopService9x");
    }
}

void frmServerService::HandleControlEvent(int32_t code) {
    Globals::LogMessage("Got service control event: " + std::to_string(code));
    if (code != SettingsControlCode) return;
    try {
        Util::ResetIdentityCache();
        SetSendQueueLimit(static_cast<uint32_t>(
            SettingsModule::MachineNumber(RegistryKeys::SendQueueLimit, RegistryKeys::SendQueueLimitDefault)));
        ServerConnClient::ReadCompressedTransfersSetting();
        Globals::LogMessage("The machine settings were read again");
    } catch (...) {
        Globals::HandleError("frmServerService.HandleControlEvent");
    }
}

void frmServerService::cmdStop_Click() {
    try {
        Unload();
    } catch (...) {
        Globals::HandleError("frmServerService.cmdStop_Click");
    }
}

void frmServerService::cmdTest_Click() {
    try {
        bool any = false;
        for (auto& [id, client] : HandlersOf<ServerConnClient>(false)) {
            any = true;
            std::string location = client->InstallLocation();
            std::string lower = location;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            const std::string tail = "/old.exe";
            if (lower.size() >= tail.size() && (lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0 ||
                                                lower.compare(lower.size() - tail.size(), tail.size(), "\\old.exe") == 0)) {
                client->SendData("", "UPDATED_BINARY", {location.substr(0, location.size() - 7) + "new.exe"});
                Globals::MsgBox("Sent update to client #" + std::to_string(id), 0);
            } else {
                Globals::MsgBox("Unrecognized path for client #" + std::to_string(id), 16);
            }
        }
        if (!any) Globals::MsgBox("No clients connected", 16);
    } catch (...) {
        Globals::HandleError("frmServerService.cmdTest_Click");
    }
}

// ---------------------------------------------------------------- start and stop

void frmServerService::Start() {
    try {
        DescriptorLimit::RaiseToHard();
        std::string refusal;
        if (!RepositoryStart::Prepare(refusal))
            RaiseError(ErrNum::RepositoryFileMissing, "frmService.Start", refusal);
        Globals::InitializeDatabase();
        GlobalsServer::SecureRepositoryFiles();
        m_PendingUpdates.Clear();
        m_sckClients = std::make_unique<SocketServer>();
        m_msgWnd = std::make_shared<MessageWindow>();
        m_sckClients->SetMsgWnd(m_msgWnd);
        m_sckClients->ClientConnected = [this](int32_t id) { m_sckClients_ClientConnected(id); };
        m_sckClients->ClientDisconnected = [this](int32_t id) {
            m_sckClients_ClientDisconnected(id);
            PassWrites::MessageDone();
        };
        m_sckClients->MessageReceived = [this](int32_t id, std::string_view data) {
            MessageRoom::Lease room = IncomingRooms().Take();
            room.Message().assign(data);
            m_sckClients_MessageReceived(id, room.Message());
            PassWrites::MessageDone();
        };
        m_sckClients->PassScope = [] { return std::make_shared<PassWrites>(); };
        // With the site's own keys every workstation link is a secure one;
        // with the built-in ones it is the plain protocol (the keys are read
        // afresh for each connection).
        m_sckClients->LinkKey = [] { return SiteLinkKey::ForThisSite(); };
        // The control panel's link stays plain: its peer is proved by the
        // kernel (a socket of this machine owned by an administrator).
        m_sckClients->PlainPeerAllowed = [](const Socket& peer) {
            const std::optional<uint32_t> uid = PeerCredentials::TcpPeerUid(peer.Handle());
            return uid && Util::IsAdministratorUid(*uid);
        };
        SetLoopPasses(true);
        m_sckClients->SetSendQueueLimit(static_cast<uint32_t>(
            SettingsModule::MachineNumber(RegistryKeys::SendQueueLimit, RegistryKeys::SendQueueLimitDefault)));
        m_sckClients->SetShares(SocketServer::PeerIdentity::Address, {PreLoginLinksPerAddress, 0, PreLoginLinks});
        ServerConnClient::ReadCompressedTransfersSetting();
        m_sckClients->Init(Util::ServerPort(), "");
        // The database's page cache fills again in the next pass's first reads.
        m_HeapTrim = std::make_unique<HeapTrim>([] { Globals::ReleaseDatabaseMemory(); });
        m_bcuLocator = std::make_unique<BroadcastUDP>();
        m_bcuLocator->SetMsgWnd(m_msgWnd);
        m_bcuLocator->MessageReceived = [this](const std::string& ip, int32_t port, const std::string& data) {
            m_bcuLocator_MessageReceived(ip, port, data);
        };
        if (!m_bcuLocator->Init(Util::ServerPort(), LocatorAddressCheckInterval))
            Globals::LogMessage("Unable to open the locator on UDP port " + std::to_string(Util::ServerPort()));
    } catch (...) {
        Globals::HandleError("frmService.Start", true);
    }
}

void frmServerService::NTService1_Start(bool& Success) {
    try {
        Start();
        tmrPoll.SetEnabled(true);
        GlobalsServer::AddLogEntry("Service started", 0, 0, 0, 0);
        Globals::EndStartupLines();
        Success = true;
        if (m_Stopping) Unload();
    } catch (...) {
        Globals::HandleError("frmService.Start");
        Globals::Terminate(1);
    }
}

void frmServerService::NTService1_Stop() {
    if (m_StopSequenceRan) return;
    StopSequence();
    if (!m_Unloading) Unload();
}

void frmServerService::StopSequence() {
    m_StopSequenceRan = true;
    // Each step is tried on its own: a failing step does not keep the
    // service from stopping.
    auto step = [](const char* source, const auto& body) {
        try {
            body();
        } catch (...) {
            Globals::HandleError(source);
        }
    };
    // No timer runs past the stop: a pending round or a maintenance tick
    // would open the database again once the shutdown has closed it.
    step("frmService.NTService1_Stop", [this] {
        for (CTimer* timer : {&tmrPoll, &tmrMaintenance, &tmrPendingFrontendUpdates, &tmrHandshake})
            timer->SetEnabled(false);
    });
    step("frmService.NTService1_Stop", [] { GlobalsServer::AddLogEntry("Service stopping", 0, 0, 0, 0); });
    step("frmService.NTService1_Stop", [] { GlobalsServer::AddLogEntry("Service stopped", 0, 0, 0, 0); });
    DoServiceShutdown();
    step("frmService.NTService1_Stop", [] { Globals::LogMessage("Service process terminating"); });
    m_Stopping = true;
    step("frmService.NTService1_Stop", [this] {
        if (NTService1) NTService1->StopService();
    });
}

void frmServerService::DoServiceShutdown() {
    try {
        Globals::LogMessage("Cleaning up");
        if (m_sckClients) {
            // Close the connections one slot at a time, so that each
            // handler's closing work (which may send to the other
            // connections) meets a whole table, then close the rest.
            for (int32_t id = 0; m_sckClients && id <= m_sckClients->MaxClientID(); ++id) {
                if (m_sckClients->Data(id)) KillConnection(id, "", "", false);
            }
            if (m_sckClients) m_sckClients->Reset();
            m_sckClients.reset();
        }
        // The cache's makings and index are this run's: none outlives it.
        TransferCache::Current().Reset();
        SetLoopPasses(false);
        // What the pass kept for its end (the stop's entries, the closed
        // links' stamps and entries) is written before the database closes.
        PassRowWrites::Flush();
        Globals::ShutdownDatabase();
        Globals::FlushSuppressedLines(true);
        Globals::TrimLogFile(LogKeepBytes, LogMaxBytes);
    } catch (...) {
        Globals::HandleError("frmService.DoServiceShutdown");
    }
}

// ---------------------------------------------------------------- timers

void frmServerService::tmrPoll_Timer() {
    try {
        for (auto& [id, client] : HandlersOf<ServerConnClient>(false)) {
            // What waits unread (the loop was held, or the link waits for its
            // turn or for its answers to be read) may be the ping or the
            // reply that is due: no silence, judged at a later poll.
            if (m_sckClients->HoldsUnheard(id)) continue;
            if (IdleLimitPassed(client->LastHeardTick())) KillConnection(id, "", "Idle too long (ping timeout)", false);
            // A workstation that stopped answering a push would hold its
            // queue for good; a late reply could feed the next transfer.
            else if (client->FileTransferTimedOut()) KillConnection(id, "", "File transfer timed out", false);
            // A report that does not end holds the server's orders to its
            // workstation for a bounded time only.
            else if (client->ReportOverdue()) client->EndOverdueReport();
        }
        Globals::FlushSuppressedLines();
    } catch (...) {
        Globals::HandleError("frmServerService.tmrPoll_Timer");
    }
}

void frmServerService::tmrHandshake_Timer() {
    try {
        if (!m_sckClients) return;
        for (const int32_t id : m_sckClients->OverdueLogins(HandshakeLimit)) {
            if (!m_sckClients || m_sckClients->Closing(id)) continue;
            const auto handler = ClientData(id);
            if (handler && handler->LoggedIn()) {
                m_sckClients->SetLoggedIn(id);
                continue;
            }
            // A secure link that never finished its handshake says so.
            KillConnection(id, "",
                           m_sckClients->Handshaking(id)
                               ? "no handshake within " + std::to_string(Util::ScaledInterval(HandshakeLimit)) + " ms"
                               : "No login in time (handshake timeout)",
                           false);
        }
    } catch (...) {
        Globals::HandleError("frmServerService.tmrHandshake_Timer");
    }
}

void frmServerService::tmrMaintenance_Timer() {
    try {
        HealRecords();
        if (Util::CheckTickCountEx(m_LastMaintenanceTick, static_cast<int32_t>(Util::ScaledInterval(MaintenancePeriod)))) {
            DoMaintenance();
            m_LastMaintenanceTick = Util::GetTickCountEx();
        }
    } catch (...) {
        Globals::HandleError("frmServerService.tmrMaintenance_Timer");
    }
}

void frmServerService::HealRecords() {
    const std::set<int32_t> toHeal = RecordsToHeal::Take();
    // One of the last tick's back: its heal did not commit either.
    const bool refused =
        std::any_of(m_Healed.begin(), m_Healed.end(), [&](int32_t workstation) { return toHeal.count(workstation); });
    // A failure begins with a few; a batch that committed lets more follow.
    if (refused || toHeal.empty()) m_HealBatch = FirstHealBatch;
    else if (!m_Healed.empty()) m_HealBatch = std::min(m_HealBatch * 4, size_t{1} << 20);
    m_Healed.clear();
    if (toHeal.empty()) return;
    // A workstation no longer logged in is healed by its next report.
    int32_t recorded = 0;
    std::set<int32_t> recordedOn;
    for (auto& [id, client] : HandlersOf<ServerConnClient>(true)) {
        const int32_t workstation = client->WorkstationID();
        if (!toHeal.count(workstation)) continue;
        if (m_Healed.size() >= m_HealBatch) {
            RecordsToHeal::Lost(workstation);
            continue;
        }
        const int32_t before = recorded;
        if (client->HealRecord(recorded)) m_Healed.insert(workstation);
        // A user's copy waits for the user's process: looked at again next time.
        else RecordsToHeal::Lost(workstation);
        if (recorded > before) recordedOn.insert(workstation);
    }
    // One line a pass: a heal of a thousand workstations wrote one a copy
    // and trimmed the log twice in a second.
    if (recorded > 0)
        Globals::LogMessage("Recorded " + std::to_string(recorded) + (recorded == 1 ? " copy" : " copies") + " of " +
                            std::to_string(recordedOn.size()) + (recordedOn.size() == 1 ? " workstation" : " workstations") +
                            ", which the record lacked");
}

void frmServerService::DoMaintenance() {
    try {
        Globals::TrimLogFile(LogKeepBytes, LogMaxBytes);
    } catch (...) {
        Globals::HandleError("frmServerService.DoMaintenance");
    }
}

void frmServerService::AddPendingFrontendUpdate(int32_t FrontendID) {
    try {
        Globals::ForceDBRefresh();
        m_PendingUpdates.Add(FrontendID);
        tmrPendingFrontendUpdates.SetEnabled(false);
        tmrPendingFrontendUpdates.SetEnabled(true);
    } catch (...) {
        Globals::HandleError("frmServerService.AddPendingFrontendUpdate");
    }
}

void frmServerService::tmrPendingFrontendUpdates_Timer() {
    try {
        tmrPendingFrontendUpdates.SetEnabled(false);
        // A round still under way ends first; the changes wait for the next.
        if (!m_Round.empty()) {
            tmrPendingFrontendUpdates.SetEnabled(true);
            return;
        }
        Globals::ForceDBRefresh();
        // One round: every workstation is evaluated once (the evaluation
        // covers all of its frontends, whatever the id), then told of each
        // changed frontend once, in the order the changes first arrived.
        // Entries that arrive meanwhile stay for the next round, which their
        // arrival has already armed.
        const int32_t count = m_PendingUpdates.Count();
        LongVector distinct;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t frontendID = m_PendingUpdates.Item(i);
            if (!distinct.Contains(frontendID)) distinct.Add(frontendID);
        }
        for (int32_t i = 0; i < count; ++i) m_PendingUpdates.Remove(0);
        if (distinct.Count() > 0) UpdateConnectedFrontend(distinct);
    } catch (...) {
        Globals::HandleError("frmServerService.tmrPendingFrontendUpdates_Timer");
    }
}

void frmServerService::UpdateConnectedFrontend(const LongVector& FrontendIDs) {
    try {
        m_RoundFrontends = FrontendIDs;
        for (auto& [id, client] : HandlersOf<ServerConnClient>(true)) m_Round.emplace_back(id, client);
        if (m_Round.empty()) return;
        // The repository does not change under a round: its lookups are asked once.
        m_RoundMemo = std::make_unique<RepositoryMemo>();
        // The workstations one at a time, the event loop served between them.
        QTimer::singleShot(0, this, [this] { NextInRound(); });
    } catch (...) {
        Globals::HandleError("frmServerService.UpdateConnectedFrontend");
    }
}

void frmServerService::NextInRound() {
    const auto start = std::chrono::steady_clock::now();
    while (EvaluateNextInRound() && std::chrono::steady_clock::now() - start < std::chrono::microseconds(RoundSliceUs)) {
    }
    if (!m_Round.empty()) QTimer::singleShot(0, this, [this] { NextInRound(); });
    else m_RoundMemo.reset();
}

bool frmServerService::EvaluateNextInRound() {
    if (m_Round.empty()) return false;
    const auto [id, weak] = m_Round.front();
    m_Round.pop_front();
    // One gone before its turn is skipped; one that logged in since is
    // evaluated by its own report.
    auto client = std::dynamic_pointer_cast<ServerConnClient>(weak.lock());
    if (client && client->LoggedIn() && ClientData(id) == client) {
        const Globals::LogFields fields(Globals::WorkstationField, client->ComputerName());
        try {
            client->UpdatedFrontend(m_RoundFrontends.Item(0));
        } catch (...) {
            // Reported; the other workstations still hear of the change.
            Globals::HandleError("frmServerService.UpdateConnectedFrontend");
        }
        for (int32_t i = 0; i < m_RoundFrontends.Count(); ++i)
            SendToClient(id, "", "FRONTEND_UPDATED", {std::to_string(m_RoundFrontends.Item(i))});
    }
    return true;
}

// ---------------------------------------------------------------- connections

template <typename T>
std::vector<std::pair<int32_t, std::shared_ptr<T>>> frmServerService::HandlersOf(bool loggedInOnly) {
    std::vector<std::pair<int32_t, std::shared_ptr<T>>> result;
    if (!m_sckClients) return result;
    const int32_t max = m_sckClients->MaxClientID();
    for (int32_t id = 0; id <= max; ++id) {
        auto handler = std::dynamic_pointer_cast<T>(ClientData(id));
        if (handler && (!loggedInOnly || handler->LoggedIn())) result.emplace_back(id, std::move(handler));
    }
    return result;
}

std::string frmServerService::StatusLine() {
    int32_t workstations = 0;
    int32_t users = 0;
    int32_t sending = 0;
    const int32_t max = m_sckClients ? m_sckClients->MaxClientID() : -1;
    for (int32_t id = 0; id <= max; ++id) {
        const auto workstation = std::dynamic_pointer_cast<ServerConnClient>(ClientData(id));
        if (!workstation || !workstation->LoggedIn()) continue;
        ++workstations;
        for (const auto& child : workstation->Children())
            if (child->ChildType == ServerConnClientChild::TypeHelper) ++users;
        if (workstation->UploadQueueCount() > 0) ++sending;
    }
    const auto& database = Globals::Database();
    const std::string repository = database ? PathParts::FolderOf(database->Name()) : std::string("not open");
    return std::to_string(workstations) + " workstations and " + std::to_string(users) +
           " users connected, files being sent to " + std::to_string(sending) + " workstations; repository " +
           repository;
}

int32_t frmServerService::MaxClientID() {
    try {
        return m_sckClients ? m_sckClients->MaxClientID() : -1;
    } catch (...) {
        Globals::HandleError("frmServerService.MaxClientID", true);
        throw;
    }
}

std::shared_ptr<ServerConn> frmServerService::ClientData(int32_t ClientID) {
    try {
        if (!m_sckClients) return nullptr;
        return std::static_pointer_cast<ServerConn>(m_sckClients->Data(ClientID));
    } catch (...) {
        Globals::HandleError("frmServerService.ClientData", true);
        throw;
    }
}

std::string frmServerService::ClientIDString(int32_t ClientID) {
    std::string text;
    ClientIDStringInto(text, ClientID);
    return text;
}

void frmServerService::ClientIDStringInto(std::string& text, int32_t ClientID) {
    try {
        text.clear();
        if (!m_sckClients) return;
        text.append("#").append(std::to_string(ClientID));
        const std::string ip = m_sckClients->RemoteIP(ClientID);
        if (!ip.empty()) text.append("[").append(ip).append("]");
    } catch (...) {
        Globals::HandleError("frmServerService.ClientIDString");
        text.clear();
    }
}

std::string frmServerService::ClientRemoteIP(int32_t ClientID) {
    try {
        return m_sckClients ? m_sckClients->RemoteIP(ClientID) : std::string();
    } catch (...) {
        Globals::HandleError("frmServerService.ClientRemoteIP", true);
        throw;
    }
}

std::optional<uint32_t> frmServerService::ClientRemoteUid(int32_t ClientID) {
    try {
        return m_sckClients ? m_sckClients->RemoteUid(ClientID) : std::nullopt;
    } catch (...) {
        Globals::HandleError("frmServerService.ClientRemoteUid");
        return std::nullopt;
    }
}

void frmServerService::SetSendQueueLimit(size_t bytes) {
    if (m_sckClients) m_sckClients->SetSendQueueLimit(bytes);
}

void frmServerService::SetIdleLimit(int32_t ms) {
    if (m_sckClients) m_sckClients->SetIdleLimit(ms);
}

int32_t frmServerService::ListeningPort() const { return m_sckClients ? m_sckClients->ListeningPort() : 0; }
std::string frmServerService::LogPeer(int32_t ClientID) {
    if (!m_sckClients || ClientID < 0 || ClientID > m_sckClients->MaxClientID()) return {};
    return m_sckClients->PeerOf(ClientID);
}

bool frmServerService::ConnectionClosing(int32_t ClientID) {
    return !m_sckClients || m_sckClients->Closing(ClientID);
}

void frmServerService::KillConnection(int32_t ClientID, const std::string& context, const std::string& Reason,
                                      bool SendReasonToRemote) {
    try {
        if (!m_sckClients) return;
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        if (!Reason.empty()) {
            Globals::LogMessage(ClientIDString(ClientID) + ": Closing connection: " + Reason);
            if (SendReasonToRemote) SendToClient(ClientID, context, "ERROR", {Reason});
        }
        if (!m_sckClients || ClientID < 0 || ClientID > m_sckClients->MaxClientID()) return;
        TeardownHandler(ClientID);
        if (m_sckClients && ClientID <= m_sckClients->MaxClientID()) m_sckClients->KillClient(ClientID);
    } catch (...) {
        Globals::HandleError("frmServerService.KillConnection");
    }
}

void frmServerService::m_sckClients_ClientConnected(int32_t ClientID) {
    try {
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        Globals::LogMessage(ClientIDString(ClientID) + ": Incoming Connection");
    } catch (...) {
        Globals::HandleError("frmServerService.m_sckClients_ClientConnected");
    }
}

void frmServerService::m_sckClients_ClientDisconnected(int32_t ClientID) {
    try {
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        // A link the service itself closes before its login says why.
        if (m_sckClients)
            if (const std::string why = m_sckClients->ClosedBeforeLoginFor(ClientID); !why.empty())
                Globals::LogMessage(ClientIDString(ClientID) + ": Closing connection: " + why);
        Globals::LogMessage(ClientIDString(ClientID) + ": Disconnected");
        // The socket server frees the slot when this returns.
        TeardownHandler(ClientID);
    } catch (...) {
        Globals::HandleError("frmServerService.m_sckClients_ClientDisconnected");
    }
}

void frmServerService::TeardownHandler(int32_t ClientID) {
    try {
        // Held here: the handler's closing work may close its own slot.
        if (auto handler = ClientData(ClientID)) handler->Teardown();
    } catch (...) {
        Globals::HandleError("frmServerService.TeardownHandler");
    }
}

std::shared_ptr<ServerConn> frmServerService::CreateHandler(const std::string& remoteType, std::string& reason) {
    if (remoteType == "CLIENT") return std::make_shared<ServerConnClient>();
    if (remoteType == "UI") return std::make_shared<ServerConnUI>();
    reason = "Invalid remote type: " + remoteType;
    return nullptr;
}

void frmServerService::m_sckClients_MessageReceived(int32_t ClientID, const std::string& MessageData) {
    try {
        if (!m_sckClients || !Globals::IsDatabaseOpen()) return;
        auto handler = ClientData(ClientID);
        const bool loggedIn = handler && handler->LoggedIn();
        // What a link makes the service write is charged to its source
        // address, whether it has logged in or not: the links of one address
        // share its budget.
        Globals::PeerLogScope peerLines(LogPeer(ClientID));
        Globals::MaybeLogProtocolDataLabelled(MessageData, false, TraceLabel(*this, ClientID));
        // The parts' texts keep their room from one message to the next.
        Util::ThreadSpare<std::array<std::string, 3>> parts;
        auto& [context, cmd, params] = *parts;
        Util::SplitMessage(MessageData, context, cmd, params);
        if (handler) {
            handler->IncomingMessage(context, cmd, params);
            // A link that has logged in leaves its address's share of links that have not.
            if (!loggedIn && handler->LoggedIn() && m_sckClients && !m_sckClients->Closing(ClientID) &&
                ClientData(ClientID) == handler)
                m_sckClients->SetLoggedIn(ClientID);
            return;
        }
        if (cmd != "HELLO") {
            KillConnection(ClientID, context, "Invalid initial command: " + cmd, false);
            return;
        }
        // Every piece counts here, empty ones too.
        std::vector<std::string> pieces;
        size_t start = 0;
        for (;;) {
            const size_t nul = params.find('\0', start);
            pieces.push_back(params.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
            if (nul == std::string::npos) break;
            start = nul + 1;
        }
        std::string reason;
        if (pieces.size() < 3) reason = "Invalid handshake";
        else if (pieces[0] != "QAV") reason = "Invalid protocol: " + pieces[0];
        else if (pieces[2].empty()) reason = "Invalid version";
        // Under the site's own keys a workstation speaks only the secure
        // link: a plain one is the control panel's.
        else if (pieces[1] == "CLIENT" && !m_sckClients->SecureLink(ClientID) && SiteLinkKey::ForThisSite())
            reason = "not speaking the secure link";
        if (reason.empty()) handler = CreateHandler(pieces[1], reason);
        if (!handler) {
            KillConnection(ClientID, context, reason, false);
            return;
        }
        // Stored before Init: a message that arrives while Init sends
        // already finds its handler.
        m_sckClients->SetData(ClientID, handler);
        if (std::dynamic_pointer_cast<ServerConnUI>(handler)) m_ControlPanels.emplace_back(ClientID, handler);
        handler->Init(ClientID, Util::ToValidUtf8(pieces[2]));
    } catch (...) {
        ErrorRecord record = Globals::CaptureError();
        Globals::AppendDataToError(record, MessageData);
        Globals::ReportError("frmServerService.m_sckClients_MessageReceived", record);
    }
}

void frmServerService::m_bcuLocator_MessageReceived(const std::string& IP, int32_t Port, const std::string& Data) {
    try {
        // Anyone can send a datagram.
        Globals::PeerLogScope peerLines;
        std::string context, cmd, params;
        Util::SplitMessage(Data, context, cmd, params);
        const std::string peer = "UDP " + IP + ":" + std::to_string(Port);
        Globals::MaybeLogProtocolData(Data, false, peer);
        const bool request = cmd == "PING" || cmd == "LOCATE";
        // A datagram's sender address can be forged: answers to one address
        // are limited, so the locator is a poor reflector.
        if (request && !m_LocatorReplies.Allow(IP, Util::MonotonicMs())) return;
        if (cmd == "PING") {
            SendUDP(IP, Port, context, "PONG", {params});
        } else if (cmd == "LOCATE") {
            SendUDP(IP, Port, context, "LOCATE_REPLY", {Util::ComputerName(), Util::DomainName(), Util::AppVersion()});
        } else {
            Globals::LogMessage("Unknown UDP message from " + IP + ":" + std::to_string(Port) + ": " +
                                Util::HexDumpIfNonPrintable(Data));
        }
    } catch (...) {
        Globals::HandleError("frmServerService.m_bcuLocater_MessageReceived");
    }
}

// ---------------------------------------------------------------- sending

void frmServerService::SendUDP(const std::string& IP, int32_t Port, const std::string& context,
                               const std::string& cmd, const std::vector<std::string>& params) {
    try {
        if (!m_bcuLocator) return;
        const std::string message = Util::BuildMessage(context, cmd, Util::JoinParams(params));
        Globals::MaybeLogProtocolData(message, true, "UDP " + IP + ":" + std::to_string(Port));
        m_bcuLocator->Send(IP, Port, message);
    } catch (...) {
        Globals::HandleError("frmServerService.SendUDP");
    }
}

void frmServerService::SendToClient(int32_t ClientID, const std::string& context, const std::string& cmd,
                                    const std::vector<std::string>& params) {
    try {
        SendToClientEx(ClientID, context, cmd, Util::JoinParams(params));
    } catch (...) {
        Globals::HandleError("frmServerService.SendToClient");
    }
}

void frmServerService::SendToClientEx(int32_t ClientID, const std::string& context, const std::string& cmd,
                                      const std::string& data) {
    try {
        if (!m_sckClients) return;
        // Made in a room of the process and sent from there: the socket
        // copies only what the kernel does not take (a file block too).
        MessageRoom::Lease room = OutgoingRooms().Take();
        std::string& message = room.Message();
        Util::BuildMessageInto(message, context, cmd, data);
        {
            Globals::PeerLogScope peerLines(LogPeer(ClientID));
            Globals::MaybeLogProtocolDataLabelled(message, true, TraceLabel(*this, ClientID));
        }
        if (IsControlPanel(ClientID)) PassWrites::PanelNotified();
        m_sckClients->SendData(message, ClientID);
        // A rare large message does not keep its room.
        if (message.capacity() > kKeptOutgoingRoom) std::string().swap(message);
    } catch (...) {
        Globals::HandleError("frmServerService.SendToClientEx");
    }
}

bool frmServerService::IsControlPanel(int32_t ClientID) const {
    for (const auto& [id, entry] : m_ControlPanels)
        if (id == ClientID && !entry.expired()) return true;
    return false;
}

void frmServerService::SendToAllUIs(const std::string& context, const std::string& cmd,
                                    const std::vector<std::string>& params) {
    try {
        SendToAllUIsEx(context, cmd, Util::JoinParams(params));
    } catch (...) {
        Globals::HandleError("frmServerService.SendToAllUIs");
    }
}

void frmServerService::SendToAllUIsEx(const std::string& context, const std::string& cmd, const std::string& data) {
    try {
        if (!m_sckClients) return;
        const std::string message = Util::BuildMessage(context, cmd, data);
        Globals::MaybeLogProtocolData(message, true, "UI");
        // Only control panels that have logged in receive live state. The
        // list is copied first: a send may let a panel come or go.
        std::erase_if(m_ControlPanels, [](const auto& entry) { return entry.second.expired(); });
        const auto panels = m_ControlPanels;
        for (const auto& [id, entry] : panels) {
            const auto handler = entry.lock();
            if (!handler || !handler->LoggedIn()) continue;
            if (!m_sckClients || ClientData(id) != handler) continue;
            PassWrites::PanelNotified();
            m_sckClients->SendData(message, id);
        }
    } catch (...) {
        Globals::HandleError("frmServerService.SendToAllUIsEx");
    }
}

void frmServerService::SendToAllClientServers(const std::string& context, const std::string& cmd,
                                              const std::vector<std::string>& params) {
    try {
        SendToAllClientServersEx(context, cmd, Util::JoinParams(params));
    } catch (...) {
        Globals::HandleError("frmServerService.SendToAllClientServers");
    }
}

void frmServerService::SendToAllClientServersEx(const std::string& context, const std::string& cmd,
                                                const std::string& data) {
    try {
        if (!m_sckClients) return;
        const std::string message = Util::BuildMessage(context, cmd, data);
        Globals::MaybeLogProtocolData(message, true, "CLIENT");
        // Only workstations that have logged in take part.
        for (auto& [id, handler] : HandlersOf<ServerConnClient>(true)) {
            if (m_sckClients && ClientData(id) == handler) m_sckClients->SendData(message, id);
        }
    } catch (...) {
        Globals::HandleError("frmServerService.SendToAllClientServersEx");
    }
}
