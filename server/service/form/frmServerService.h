#pragma once
// Room "form", the top of the server service: the service form (this file),
// the control panel's link (ServerConnUI, which reads the form's slots) and
// the server program's hooks (GlobalsServer). Uses the workstation, link,
// access and repository rooms; the distribution reaches it only through the
// workstation handler.
//
// The server service's process: a hidden form (a plain QObject: the service
// role creates no widget) that hosts the service control, the TCP server for
// workstations and control panels, the UDP locator and three timers. It owns
// the connection handlers through the server's slots, offers the rest of the
// service its send operations, the closing of a connection, the naming of a
// connection in log lines, and the debounced re-evaluation after repository
// changes.
//
// One instance per process (Load / Instance). The process lives while it is
// loaded; Unload runs the stop sequence (once) and deletes it.
//
// Ports: TCP and UDP Util::ServerPort() (16378 unless TESSALY_SERVER_PORT).
// Intervals are the documented ones; CTimer and the idle check scale them by
// TESSALY_TIME_SCALE.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "CTimer.h"
#include "HeapTrim.h"
#include "LongVector.h"
#include "ServerLinks.h"
#include "SourceRateLimit.h"

class BroadcastUDP;
class MessageWindow;
class RepositoryMemo;
class ServerConn;
class ServiceHost;
class SocketServer;

class frmServerService : public QObject, public ServerLinks {
public:
    static constexpr int32_t PollInterval = 30000;
    static constexpr int32_t MaintenanceInterval = 60000;
    static constexpr int32_t PendingUpdatesInterval = 2000;
    static constexpr int32_t IdleLimit = 600000;
    // A connection that has not logged in this long after it was accepted
    // (keep-alives only, or "HELLO" without "LOGIN") is closed; checked every
    // HandshakeCheckInterval ms.
    static constexpr int32_t HandshakeLimit = 60000;
    static constexpr int32_t HandshakeCheckInterval = 5000;
    // Links one source address may hold that have not logged in (scaled
    // down to the descriptor limit by the socket server): one host cannot
    // take the slots or descriptors of the others. Logged-in links are not
    // bounded per address (a site may reach the server through one).
    static constexpr size_t PreLoginLinksPerAddress = 256;
    // Links that have not logged in, of all addresses together (scaled down
    // to half the descriptor limit): a crowd of addresses cannot hold the
    // room either, while a logon storm of a whole site (10,000 workstations
    // at once) fits in it.
    static constexpr size_t PreLoginLinks = 16384;
    static constexpr int32_t MaintenancePeriod = 1800000;
    static constexpr int32_t LocatorAddressCheckInterval = 5000;
    // Locator replies to one source address per second, at most.
    static constexpr int32_t LocatorRepliesPerSecond = 20;
    static constexpr int32_t LogKeepBytes = 1048576;
    static constexpr int32_t LogMaxBytes = 1572864;

    // Loads the form (Form_Load); the one instance until it unloads.
    static frmServerService* Load();
    static frmServerService* Instance();
    // The loaded form; error 91 when there is none.
    static frmServerService& Current();

    // Unload from code: QueryUnload with mode 1, Unload, then the form goes.
    void Unload();

    // Connections.
    int32_t MaxClientID();
    std::shared_ptr<ServerConn> ClientData(int32_t ClientID);
    std::string ClientIDString(int32_t ClientID) override;
    // The same label written into text (its trace lines' label, made only for a line written).
    void ClientIDStringInto(std::string& text, int32_t ClientID);
    std::string ClientRemoteIP(int32_t ClientID) override;
    // The uid that owns the peer's socket (loopback peers), from the kernel.
    std::optional<uint32_t> ClientRemoteUid(int32_t ClientID);
    bool ConnectionClosing(int32_t ClientID) override;
    void KillConnection(int32_t ClientID, const std::string& context, const std::string& Reason,
                        bool SendReasonToRemote) override;

    // Sending.
    void SendUDP(const std::string& IP, int32_t Port, const std::string& context, const std::string& cmd,
                 const std::vector<std::string>& params);
    void SendToClient(int32_t ClientID, const std::string& context, const std::string& cmd,
                      const std::vector<std::string>& params);
    void SendToClientEx(int32_t ClientID, const std::string& context, const std::string& cmd,
                        const std::string& data) override;
    void SendToAllUIs(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void SendToAllUIsEx(const std::string& context, const std::string& cmd, const std::string& data) override;
    void SendToAllClientServers(const std::string& context, const std::string& cmd,
                                const std::vector<std::string>& params);
    void SendToAllClientServersEx(const std::string& context, const std::string& cmd, const std::string& data);

    // Repository changes.
    void AddPendingFrontendUpdate(int32_t FrontendID);
    // Starts a round: every logged-in workstation is evaluated once, a few
    // per turn of the event loop (RoundSliceUs), and then told of each of
    // these frontends.
    void UpdateConnectedFrontend(const LongVector& FrontendIDs);
    // True while a round has workstations left.
    bool RoundRunning() const { return !m_Round.empty(); }

    void StopService9x();
    // The control code of the settings switch: a machine setting the service
    // keeps (the domain, the send queue limit) changed and is read again.
    static constexpr int32_t SettingsControlCode = 128;
    void HandleControlEvent(int32_t code);

    // The debug window's buttons (the form shows no window; a debug run can
    // still call them).
    void cmdStop_Click();
    void cmdTest_Click();

    // Timer handlers (public so that a test can pulse them).
    void tmrPoll_Timer();
    void tmrMaintenance_Timer();
    void tmrPendingFrontendUpdates_Timer();
    void tmrHandshake_Timer();

    // What `systemctl status` shows: the workstations and users connected,
    // the workstations files are being sent to, and the repository.
    std::string StatusLine();

    // State for tests and diagnostics.
    bool Stopping() const { return m_Stopping; }
    int32_t ListeningPort() const;
    const LongVector& PendingUpdates() const { return m_PendingUpdates; }
    // The bound on each connection's unsent bytes (the machine setting, read
    // at the start), for tests that overflow it at a chosen step.
    void SetSendQueueLimit(size_t bytes);
    // How long a connection may stay silent before it is closed, for tests
    // whose scripted peers can only keep a link alive between their steps.
    void SetIdleLimit(int32_t ms);

private:
    frmServerService();
    ~frmServerService() override;

    void Form_Load();
    bool Form_QueryUnload(int16_t UnloadMode);
    void Form_Unload();
    void NTService1_Start(bool& Success);
    void NTService1_Stop();
    void Start();
    void DoServiceShutdown();
    // Makes each wake-up of the loop one pass (LoopPass) while the service runs.
    void SetLoopPasses(bool on);
    void DoMaintenance();
    // The deployment records that a failed write or commit left behind what
    // the workstations were sent are written again (RecordsToHeal).
    void HealRecords();
    void StopSequence();

    void m_sckClients_ClientConnected(int32_t ClientID);
    void m_sckClients_ClientDisconnected(int32_t ClientID);
    void m_sckClients_MessageReceived(int32_t ClientID, const std::string& MessageData);
    void m_bcuLocator_MessageReceived(const std::string& IP, int32_t Port, const std::string& Data);

    // Whom the slot's log lines are charged to: its source address, whose
    // links share one budget whether they have logged in or not.
    std::string LogPeer(int32_t ClientID);
    // Whether the slot holds a control panel's link.
    bool IsControlPanel(int32_t ClientID) const;
    // Runs the closing work of the slot's handler (once); every close path
    // calls it before the slot lets go of the handler.
    void TeardownHandler(int32_t ClientID);
    // The handler that a "HELLO" names, or none (the reason is set then).
    std::shared_ptr<ServerConn> CreateHandler(const std::string& remoteType, std::string& reason);
    // Handlers of all slots, taken before a loop that may send.
    template <typename T>
    std::vector<std::pair<int32_t, std::shared_ptr<T>>> HandlersOf(bool loggedInOnly);

    std::unique_ptr<ServiceHost> NTService1;
    std::unique_ptr<SocketServer> m_sckClients;
    std::unique_ptr<BroadcastUDP> m_bcuLocator;
    std::shared_ptr<MessageWindow> m_msgWnd;
    LongVector m_PendingUpdates;
    // The control-panel connections, kept apart so that a notice to them
    // does not walk the slots of every workstation (the slot stays the only
    // strong holder: an entry whose handler is gone is dropped).
    std::vector<std::pair<int32_t, std::weak_ptr<ServerConn>>> m_ControlPanels;
    void NextInRound();
    // Evaluates the round's next workstation; false when none was left.
    bool EvaluateNextInRound();
    // How long one turn of the loop evaluates workstations before it serves
    // the loop again: a turn's writes commit, its log lines are written and
    // its sends leave together, so a turn per workstation paid that for each
    // of them, while a millisecond keeps a ping waiting no longer than one
    // workstation's evaluation does.
    static constexpr int64_t RoundSliceUs = 1000;
    std::deque<std::pair<int32_t, std::weak_ptr<ServerConn>>> m_Round;  // workstations still to evaluate
    LongVector m_RoundFrontends;
    std::unique_ptr<RepositoryMemo> m_RoundMemo;
    SourceRateLimit m_LocatorReplies{LocatorRepliesPerSecond};
    bool m_Stopping = false;
    bool m_LoopPasses = false;
    bool m_TrapErrors = false;
    bool m_Handlers9x = false;
    bool m_StopSequenceRan = false;
    bool m_Unloading = false;
    int64_t m_LastMaintenanceTick = 0;
    // How many workstations' records a maintenance tick writes again: a few
    // at first and while the repository still refuses them (each attempt
    // reads a workstation's rows and writes what differs, and logs each
    // copy it records), four times as many after a tick whose heal
    // committed (a site of thousands is healed in a few ticks).
    static constexpr size_t FirstHealBatch = 16;
    size_t m_HealBatch = FirstHealBatch;
    std::set<int32_t> m_Healed;  // the last tick's
    std::string m_Caption;

    CTimer tmrPoll;
    CTimer tmrMaintenance;
    CTimer tmrPendingFrontendUpdates;
    CTimer tmrHandshake;
    // Returns the heap's free pages after a burst (a storm of logons).
    std::unique_ptr<HeapTrim> m_HeapTrim;
};
