/*
 * Builds the service's single form, wires its sockets, timers and service control together, and
 * takes them down again in a fixed order. Load creates the form and Form_Load hands callbacks to
 * the service host, whose start event leads to Start; the init timer then begins the search for
 * the server. Stopping can begin at the host's stop event or at Unload; both paths meet in
 * NTService1_Stop, and two flags keep either from running twice. Connection objects call back into
 * the form, so the links are closed while the form and the database still exist.
 */
#include "frmClientService.h"

#include "BroadcastUDP.h"
#include "ClientConn.h"
#include "ClientConnHelper.h"
#include "CurrentFrontends.h"
#include "DescriptorLimit.h"
#include "ErrorRecord.h"
#include "GlobalsClient.h"
#include "GlobalsDatabase.h"
#include "GlobalsErrors.h"
#include "GlobalsGui.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "GlobalsState.h"
#include "GlobalsUpdate.h"
#include "MessageWindow.h"
#include "OrphanCopies.h"
#include "ProgramHooks.h"
#include "ServiceControl.h"
#include "ServiceHost.h"
#include "SiteLinkKey.h"
#include "SocketClient.h"
#include "SocketServer.h"
#include "UtilClient.h"
#include "UtilIdentity.h"
#include "UtilPorts.h"
#include "UtilTime.h"
#include "UtilTimeScale.h"

namespace {
frmClientService* g_instance = nullptr;
}  // namespace

frmClientService* frmClientService::Load() {
    if (!g_instance) {
        // The pointer is set before Form_Load runs, so Instance() already answers during loading.
        // The form is not owned by the caller: Unload schedules its deletion.
        g_instance = new frmClientService();
        Globals::KeepProcessAlive(g_instance);
        g_instance->Form_Load();
    }
    return g_instance;
}

frmClientService* frmClientService::Instance() { return g_instance; }

frmClientService::frmClientService() {
    tmrInit.SetEnabled(false);
    tmrInit.SetInterval(InitInterval);
    tmrInit.ThatTime = [this] { tmrInit_Timer(); };
    tmrKeepAlive.SetInterval(KeepAliveInterval);
    tmrKeepAlive.ThatTime = [this] { tmrKeepAlive_Timer(); };
    tmrLocateServer.SetEnabled(false);
    tmrLocateServer.ThatTime = [this] { tmrLocateServer_Timer(); };
    tmrMaintenance.SetInterval(MaintenanceInterval);
    tmrMaintenance.ThatTime = [this] { tmrMaintenance_Timer(); };
    // Each time the file worker falls idle, the work and server messages held back meanwhile get
    // their turn.
    m_fileWorker.Idle = [this] { DrainServerBacklog(); };
}

frmClientService::~frmClientService() {
    // Cleared first, so that code reached while the connections below close gets null from
    // Instance() rather than a form half destroyed.
    if (g_instance == this) g_instance = nullptr;
    tmrInit.SetEnabled(false);
    tmrKeepAlive.SetEnabled(false);
    tmrLocateServer.SetEnabled(false);
    tmrMaintenance.SetEnabled(false);
    // The connection objects call back into the form while they close.
    m_sckClients.reset();
    m_localConnections.Clear();
    m_sckServer.reset();
    m_bcuLocator.reset();
}

// ---------------------------------------------------------------- loading

void frmClientService::Form_Load() {
    try {
        Globals::LogMessage("Initializing service");
        m_Caption = Globals::Hooks().ServiceDisplayName + " Service";
        // The log file keeps the access of its folder: no one else may write
        // the root service's log.
        if (Globals::DebugMode()) {
            if (ServiceControl::GetServiceStatus() == 4) {
                Globals::MsgBox(m_Caption + " is currrently running. Please stop it before starting another instance",
                                16);
                Globals::Terminate(1);
            }
            m_Caption += " Debug Mode";
        }
        NTService1 = std::make_unique<ServiceHost>(nullptr);
        // The callbacks are set before StartService is called, so no event of the host can find
        // one missing.
        NTService1->Start = [this] {
            bool success = false;
            NTService1_Start(success);
        };
        NTService1->Stop = [this] { NTService1_Stop(); };
        NTService1->Control = [this](int32_t code) { HandleControlEvent(code); };
        NTService1->Status = [this] { return StatusLine(); };
        if (!NTService1->StartService()) Unload();
    } catch (...) {
        Globals::HandleError("frmService.Form_Load");
    }
}

void frmClientService::Form_Unload() {
    try {
        Globals::LogMessage("Client Service Unload");
        m_serverConnected = false;
        NTService1_Stop();
    } catch (...) {
        Globals::HandleError("frmService.Form_Unload");
    }
}

// Unload and NTService1_Stop call each other. Entered here, m_Unloading keeps the stop sequence
// from calling back; entered there, m_StopSequenceRan makes the nested stop return at once. The
// deletion is deferred because the caller may be a callback of one of the form's own members,
// which must not be destroyed under it.
void frmClientService::Unload() {
    if (m_Unloading) return;
    m_Unloading = true;
    Form_Unload();
    deleteLater();
}

void frmClientService::StopService9x() {
    try {
        m_Stopping = true;
        Unload();
    } catch (...) {
        Globals::HandleError("frmClientService.StopService9x");
    }
}

std::string frmClientService::StatusLine() const {
    int32_t users = 0;
    m_localConnections.ForEachOf<ClientConnHelper>([&users](const std::shared_ptr<ClientConnHelper>&) { ++users; });
    std::string line = m_serverConnected ? "Connected to the server " + m_serverHost : "Not connected to a server";
    line += "; " + std::to_string(users) + " users connected";
    if (m_download) line += "; a download under way";
    // The job in the worker has already left the queue, so it is added: two waiting and one
    // running show as 3.
    if (!m_fileWork.empty() || m_fileWorker.Busy())
        line += "; copies under way (" + std::to_string(m_fileWork.size() + (m_fileWorker.Busy() ? 1 : 0)) + ")";
    return line;
}

void frmClientService::HandleControlEvent(int32_t code) {
    Globals::LogMessage("Got service control event: " + std::to_string(code));
    try {
        switch (code) {
            case FindServerControlCode:
                Globals::LogMessage("The server's address or the domain controller changed: finding the server again");
                // The remembered domain controller has to go before the search starts, or the
                // search could settle on the old one again.
                Util::ForgetPrimaryDomainController();
                LookForServerAgain();
                break;
            case ReportVersionsControlCode:
                // There is no step to run, only the report, which goes out after the server's
                // answer. Without a server link the request is dropped, not kept for later.
                if (m_serverConnected) AfterServerAnswered({}, true);
                break;
            case SettingsControlCode:
                Util::ResetIdentityCache();
                break;
            default:
                break;
        }
    } catch (...) {
        Globals::HandleError("frmClientService.HandleControlEvent");
    }
}

// ---------------------------------------------------------------- start and stop

// The locator's answers come back to the port its broadcasts leave from: a
// fixed one (UDP, the number of the local link's port) lets a firewall accept
// exactly them. A port another program holds still leaves discovery working
// where no firewall stands in the way.
void frmClientService::OpenLocator() {
    const int32_t port = Util::LocalPort();
    if (m_bcuLocator->Init(port, LocatorRecheckInterval)) return;
    Globals::LogMessage("The locator's UDP port " + std::to_string(port) +
                        " cannot be had: answers to its broadcasts come to another port");
    // Port 0 lets the system pick a free port. If even that fails it is only logged, and the rest
    // of the start goes on.
    if (!m_bcuLocator->Init(0, LocatorRecheckInterval)) Globals::LogMessage("Unable to open the locator endpoint");
}

// The order matters: the database is opened and orphan copies are swept before the local server
// listens, and each socket gets its handlers before it is used. The message window comes before
// the three endpoints that share it.
void frmClientService::Start() {
    try {
        // One connection per local process: a user can open thousands.
        DescriptorLimit::RaiseToHard();
        Globals::InitializeDatabase();
        SweepOrphanCopies();
        UpdateServerConnected(false);
        m_msgWnd = std::make_shared<MessageWindow>();
        m_bcuLocator = std::make_unique<BroadcastUDP>();
        m_bcuLocator->SetMsgWnd(m_msgWnd);
        m_bcuLocator->MessageReceived = [this](const std::string& ip, int32_t port, const std::string& data) {
            m_bcuLocator_MessageReceived(ip, port, data);
        };
        OpenLocator();
        m_sckClients = std::make_unique<SocketServer>();
        m_sckClients->SetMsgWnd(m_msgWnd);
        m_sckClients->ClientConnected = [this](int32_t id) { m_sckClients_ClientConnected(id); };
        m_sckClients->ClientDisconnected = [this](int32_t id) { m_sckClients_ClientDisconnected(id); };
        m_sckClients->MessageReceived = [this](int32_t id, std::string_view data) {
            // A copy: the handler may close the link whose buffers hold what came.
            m_sckClients_MessageReceived(id, std::string(data));
        };
        // The limits are in place before Init opens the port, so they hold from the first
        // connection on.
        m_sckClients->SetShares(SocketServer::PeerIdentity::Uid, {PreLoginLinksPerUid, LinksPerUid, PreLoginLinks});
        // The local processes find the service only on this port: a port
        // that cannot be had ends the service.
        m_sckClients->Init(Util::LocalPort(), "127.0.0.1", true);
        m_sckServer = std::make_unique<SocketClient>();
        m_sckServer->SetMsgWnd(m_msgWnd);
        m_sckServer->ConnectionEstablished = [this] { m_sckServer_ConnectionEstablished(); };
        m_sckServer->ConnectionLost = [this] { m_sckServer_ConnectionLost(); };
        m_sckServer->ConnectionRetryFailed = [this] { BackOffServerRetry(); };
        m_sckServer->MessageReceived = [this](std::string_view data) { m_sckServer_MessageReceived(std::string(data)); };
        // With the site's own keys the server link is a secure one, and only
        // that: a server that proves there that it holds other keys is
        // refused like one that fails its proof. The handshake counts against
        // the login's deadline.
        m_sckServer->LinkKey = [] { return SiteLinkKey::ForThisSite(); };
        m_sckServer->SetHandshakeLimit(static_cast<int32_t>(Util::ScaledInterval(LoginDeadline)));
        m_sckServer->LinkRefused = [this](const std::string& why) { m_sckServer_LinkRefused(why); };
        // Last of all: the search for the server starts from this timer, one (scaled) second
        // later, when everything it uses exists.
        tmrInit.SetEnabled(true);
    } catch (...) {
        Globals::HandleError("frmService.Start", true);
    }
}

// What a deployment stopped by a kill left in the frontend roots goes before
// the service serves anyone.
void frmClientService::SweepOrphanCopies() {
    // Caught here and not left to Start, whose handler would skip the rest of the setup: a failed
    // sweep must not keep the local server from opening.
    try {
        OrphanCopies::Sweep();
    } catch (...) {
        Globals::HandleError("frmClientService.SweepOrphanCopies");
    }
}

void frmClientService::NTService1_Start(bool& Success) {
    try {
        Start();
        GlobalsClient::AddLogEntry("Service started", 0);
        Globals::EndStartupLines();
        Success = true;
        // A stop asked for while Start was still running is carried out now, once the start is
        // complete.
        if (m_Stopping) Unload();
    } catch (...) {
        Globals::HandleError("frmService.Start");
        Globals::Terminate(1);
    }
}

// Runs once, whoever asks first; the flag is set before any work, so a nested call returns at
// once.
void frmClientService::NTService1_Stop() {
    if (m_StopSequenceRan) return;
    m_StopSequenceRan = true;
    // Each step has its own catch, so one that throws does not keep the later ones from running,
    // above all the shutdown and the report to the host.
    auto step = [](const auto& body) {
        try {
            body();
        } catch (...) {
        }
    };
    step([] { GlobalsClient::AddLogEntry("Service stopping", 0); });
    step([] { GlobalsClient::AddLogEntry("Service stopped", 0); });
    step([this] { DoServiceShutdown(); });
    step([] { Globals::LogMessage("Service process terminating"); });
    m_Stopping = true;
    step([this] {
        if (NTService1) NTService1->StopService();
    });
    if (!m_Unloading) Unload();
}

// Sources of new work go first (timers, file worker, queue), then the links, and the database only
// after them, since closing a connection can still call into the form. The destructor's later
// resets then find these pointers already empty.
void frmClientService::DoServiceShutdown() {
    try {
        Globals::LogMessage("Cleaning up");
        tmrInit.SetEnabled(false);
        tmrLocateServer.SetEnabled(false);
        // A copy still running gives up (its child is killed, its part file
        // removed); nothing of it reaches the database about to close.
        m_fileWorker.Abandon();
        m_fileWork.clear();
        if (m_sckServer) m_sckServer->Reset();
        // The connections end now; the server hears of it no more.
        m_serverConnected = false;
        m_sckClients.reset();
        m_localConnections.Clear();
        m_sckServer.reset();
        Globals::ShutdownDatabase();
        Globals::FlushSuppressedLines(true);
        Globals::TrimLogFile(LogKeepBytes, LogMaxBytes);
    } catch (...) {
        Globals::HandleError("frmService.DoServiceShutdown");
    }
}

// ---------------------------------------------------------------- timers

void frmClientService::tmrInit_Timer() {
    try {
        // Makes the timer fire once; switched off before the search, so that an error there does
        // not start it again every second.
        tmrInit.SetEnabled(false);
        LocateServer();
    } catch (...) {
        Globals::HandleError("frmClientService.tmrInit_Timer");
    }
}

void frmClientService::tmrMaintenance_Timer() {
    try {
        // The timer ticks every minute but the work is due every 30 minutes, so about one tick in
        // 30 does anything; both intervals are scaled alike.
        if (Util::CheckTickCountEx(m_lastMaintenance, static_cast<int32_t>(Util::ScaledInterval(MaintenancePeriod)))) {
            DoMaintenance();
            // DoMaintenance catches its own errors, so a failed round also counts and the next
            // attempt waits a full period.
            m_lastMaintenance = Util::GetTickCountEx();
        }
    } catch (...) {
        Globals::HandleError("frmClientService.tmrMaintenance_Timer");
    }
}

void frmClientService::DoMaintenance() {
    try {
        // Flushed before the trim, so that the lines this adds are part of the file when it is
        // measured.
        Globals::FlushSuppressedLines();
        Globals::TrimLogFile(LogKeepBytes, LogMaxBytes);
    } catch (...) {
        Globals::HandleError("frmClientService.DoMaintenance");
    }
}

// Report sends its lines through the first callback and names through the second the shortcuts of
// copies it forgets. These are only collected here, and deleted later on the file worker, which
// keeps the event loop free.
void frmClientService::SendCurrentFrontends() {
    std::vector<CurrentFrontends::Shortcut> forgotten;
    CurrentFrontends::Report(
        [this](const std::string& cmd, const std::vector<std::string>& params) { SendToServer("", cmd, params); },
        [&forgotten](const CurrentFrontends::Shortcut& shortcut) { forgotten.push_back(shortcut); });
    if (forgotten.empty()) return;
    // The list is captured by value: the job may wait in the queue long after this function has
    // returned.
    QueueFileWork([forgotten](LoopWorker& worker) { CurrentFrontends::DeleteShortcuts(forgotten, &worker); });
}
