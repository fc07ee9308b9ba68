#pragma once
// Room service: the client program's hooks (GlobalsClient), which start the
// service or a desktop role; the service's hidden form (this class, split by
// topic over the frmClientService*.cpp files named below); the connection
// objects of the local peers (ClientConn, ClientConnUI, ClientConnHelper),
// which call back into the form, and their table (LocalConnections). The
// form, its connection objects and the hooks depend on each other, so they
// share this room; it uses every other room.
//
// The client service's process: a hidden form (a plain QObject: the service
// role creates no widget) that hosts the service control, the TCP link to the
// server, the local TCP server for the user-side processes on 127.0.0.1, the
// UDP locator endpoint and its timers. All state of the service lives here.
//
//   discovery (frmClientServiceDiscovery.cpp): the configured address, else
//     the domain controller, else "LOCATE" broadcasts with their back-off;
//   session and dispatch (frmClientServiceSession.cpp): "HELLO"/"LOGIN",
//     pings, the server's commands, the replies; while a deployment copies
//     on the file worker, the server's later messages wait their turn;
//   local server (frmClientServiceLocal.cpp): accepting, the handshake, the
//     senders; the connection table itself is LocalConnections, which the
//     form changes only through its members;
//   report (CurrentFrontends.cpp): what the workstation holds;
//   self-upgrade (frmClientServiceUpgrade.cpp): "UPDATED_BINARY", the pending
//     new executable, and its start once no local process is connected.
//
// Debug mode ("-debug") runs the same service in the foreground; there is no
// window, so the form's Stop button and its cancelled close from the window
// menu have no counterpart.
//
// Ports: TCP and UDP Util::ServerPort() towards the server, Util::LocalPort()
// on 127.0.0.1 for the local processes. Intervals are the documented ones;
// CTimer, the socket layer and the tick checks scale them by
// TESSALY_TIME_SCALE.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "CTimer.h"
#include "FrontendCache.h"
#include "LocalConnections.h"
#include "LoopWorker.h"
#include "PushedFiles.h"
#include "SocketClient.h"

class BroadcastUDP;
class ClientConn;
class FileDownload;
class MessageWindow;
class ServiceHost;
class SocketClient;
class SocketServer;

class frmClientService : public QObject {
public:
    static constexpr int32_t InitInterval = 1000;
    static constexpr int32_t KeepAliveInterval = 5000;
    static constexpr int32_t LocateTimerInterval = 1000;
    static constexpr int32_t MaintenanceInterval = 60000;
    static constexpr int32_t MaintenancePeriod = 1800000;
    static constexpr int32_t LocatorRecheckInterval = 5000;
    static constexpr int32_t PingInterval = 300000;
    static constexpr int32_t PingTimeout = 30000;
    static constexpr int32_t FirstPingMinOffset = 75000;
    static constexpr int32_t FirstPingMaxOffset = 300000;
    // Retry intervals of the server link: a configured address, exactly
    // "localhost", a domain controller.
    static constexpr int32_t FixedRetryInterval = 60000;
    static constexpr int32_t LocalhostRetryInterval = 1000;
    static constexpr int32_t DomainRetryInterval = 30000;
    // How long discovery passes over a server that proved it does not
    // belong to this site (ms, scaled).
    static constexpr int32_t RefusedServerSkip = 60000;
    // How long after its "LOCATE" broadcast a pass takes an answer (ms, not
    // scaled: a round trip on the local network, whatever the intervals).
    static constexpr int64_t LocateReplyWindow = 5000;
    // A server link that was lost, or an attempt that failed for any other
    // reason (a drop, a reset, a time-out, a refusal of the server's shares),
    // is tried again after FirstRetryInterval ms, then after twice as long
    // each time up to the interval of the way the server was found: a
    // server that restarts is back within a second, one that stays away is
    // not hammered. A login starts the count again.
    static constexpr int32_t FirstRetryInterval = 1000;
    // How long a server may take from the connection to "LOGIN_OK" before
    // the link is dropped and the server looked for again (ms, scaled): a
    // server that never answers must not hold the workstation.
    static constexpr int32_t LoginDeadline = 30000;
    // A local link that has not logged in this long after it was accepted
    // is closed, keep-alives or not (checked with the keep-alive timer).
    static constexpr int32_t LocalLoginLimit = 60000;
    // What one local uid may hold of the local server: links that have not
    // logged in, and links in all (both scaled down to the descriptor limit
    // by the socket server): the slot table and the descriptors are never
    // one user's to take.
    static constexpr size_t PreLoginLinksPerUid = 256;
    static constexpr size_t LinksPerUid = 1024;
    // Local links that have not logged in, of all uids together (scaled down
    // to half the descriptor limit): many uids cannot hold the room either.
    static constexpr size_t PreLoginLinks = 4096;
    static constexpr int32_t LogKeepBytes = 1048576;
    static constexpr int32_t LogMaxBytes = 1572864;

    // Loads the form (Form_Load); the one instance until it unloads.
    static frmClientService* Load();
    static frmClientService* Instance();
    // Unload from code: the stop sequence (once), then the form goes.
    void Unload();

    // Discovery.
    void LocateServer();

    // The connection table (held by m_localConnections).
    int32_t MaxClientID();
    std::shared_ptr<ClientConn> ClientData(int32_t ClientID);
    // "#" + slot, then "[" + address + "]" when the peer's address is known.
    std::string ClientIDString(int32_t ClientID);
    // The first helper whose user is exactly this one (letter case counts); none.
    std::shared_ptr<ClientConn> FindHelperByUsername(const std::string& strUsername);
    void KillConnection(int32_t ClientID, const std::string& context, const std::string& Reason);
    // The slot's peer has not logged in (or the slot is empty).
    bool Unverified(int32_t ClientID);
    // Whom the slot's log lines are charged to: the uid that owns its peer's
    // socket, whose links share one budget whether they have logged in or not.
    std::string LogPeer(int32_t ClientID) const;
    // Closes the local links that have not logged in within LocalLoginLimit.
    void CloseLocalLinksWithoutLogin();
    // True while the slot's close is on its way (a send found its peer gone)
    // and for a slot that holds no connection.
    bool ClientClosing(int32_t ClientID) const;
    // Every accepted connection gets a service-wide generation number; a
    // reply that names one reaches the slot only while it holds that
    // connection. "g" + the number ("" for an empty slot).
    std::string SlotGenerationText(int32_t ClientID) const;
    // The uid that owns the peer's socket, from the kernel.
    std::optional<uint32_t> ClientRemoteUid(int32_t ClientID) const;
    // A local "LOGIN": the check value is that of the user, and the owner of
    // the peer's socket is that user. The peer's uid when both hold.
    std::optional<uint32_t> CheckLocalLogin(int32_t ClientID, const std::string& user, const std::string& checkValue);
    // After a local connection has ended: once its slot is released, checks
    // whether a pending upgrade can start.
    void CleanupForClient(int32_t ClientID);

    // Starts the pending new executable in update mode when no local process
    // is connected and this process is the registered service; the service
    // then stops. True when it was started.
    bool MaybeUpgradeNow();

    // Senders: the array forms join the values with NUL.
    void SendToServer(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void SendToServerEx(const std::string& context, const std::string& cmd, const std::string& data);
    void SendToClient(int32_t ClientID, const std::string& context, const std::string& cmd,
                      const std::vector<std::string>& params);
    void SendToClientEx(int32_t ClientID, const std::string& context, const std::string& cmd, const std::string& data);
    void SendToAllClients(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void SendToAllClientsEx(const std::string& context, const std::string& cmd, const std::string& data);
    void SendToAllHelpers(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    void SendToAllHelpersEx(const std::string& context, const std::string& cmd, const std::string& data);

    // Control codes of the programs' own switches, as the running service takes them:
    // the server's address or the domain controller changed: the server is found again;
    static constexpr int32_t FindServerControlCode = 128;
    // cached files were forgotten by a check: the versions held are reported again;
    static constexpr int32_t ReportVersionsControlCode = 129;
    // another machine setting changed (the domain): names are read again.
    static constexpr int32_t SettingsControlCode = 130;
    void HandleControlEvent(int32_t code);
    bool IsServerConnected() const { return m_serverConnected; }
    // What `systemctl status` shows: the server link, the users whose
    // helpers are connected, and the transfer and copies under way.
    std::string StatusLine() const;
    void StopService9x();
    // The report of the versions the workstation holds, to the server; the
    // shortcuts of copies it forgets are deleted on the file worker.
    void SendCurrentFrontends();
    // Runs step once every order the server gave before now is carried out
    // (the file worker idle, none of them waiting): at once when none waits.
    // What the workstation tells the server of its copies is taken then: a
    // report taken while a copy the server ordered was still being made (or
    // removed) showed the server the copy missing (or still there), and the
    // server made it again. The step goes with the server link it waits on.
    void AfterOrdersReceived(std::function<void()> step);
    // Runs step (and, first, the report of the workstation's copies when
    // report) once the server has answered every message sent before now
    // and the orders it gave meanwhile are carried out: a "PING" in the
    // context ReportContext goes out, and the server, which answers in
    // order, sends its "PONG" after every order it gave on those messages (a
    // user's arrival just before, a file just received). A report taken
    // sooner could cross those orders on the link. What is asked for while
    // one such round trip is out waits for the next; each round trip's report
    // is sent once, before its steps. Goes with the server link.
    void AfterServerAnswered(std::function<void()> step, bool report);
    // The "PING" of a round trip that carries a report promises the server
    // that report (the server holds its own orders to the workstation until
    // the report's end); one that carries none goes in the other context.
    static constexpr const char* ReportContext = "report";
    static constexpr const char* TurnContext = "turn";
    // A local process's message about itself to the server ("FRONTEND_START",
    // "FRONTEND_END", "START_FRONTEND"): sent after the steps that wait for
    // the server, so that none reaches the server before the "CONNECT" of the
    // process it names.
    void SendToServerInTurn(const std::string& context, const std::string& cmd, const std::string& data);
    // Work for the file worker that did not come from the server's orders
    // (a local process's login): started now when the worker is free, else
    // once it is, ahead of the server's waiting messages.
    void QueueFileWork(std::function<void(LoopWorker& worker)> start);
    // Removes every version of the frontend recorded for the user (or the
    // template for an empty name) with its files and shortcuts.
    void RemoveAllFrontendVersions(int32_t FrontendID, const std::string& username, bool quiet);
    // Makes the user's own copy of a cached version (without copyFiles: the
    // row, the icon and the shortcuts only).
    void FrontendVersionDeploy(int32_t FrontendVersionID, const std::string& username, bool copyFiles);

    // Timer handlers.
    void tmrInit_Timer();
    void tmrKeepAlive_Timer();
    void tmrLocateServer_Timer();
    void tmrMaintenance_Timer();

    // The labels of the form: how the server was found, the link's state.
    const std::string& lblMethod() const { return m_lblMethod; }
    const std::string& lblStatus() const { return m_lblStatus; }
    // A pending self-upgrade's new executable ("" when none).
    std::string m_newBinaryPath;

private:
    frmClientService();
    ~frmClientService() override;

    void Form_Load();
    void Form_Unload();
    void NTService1_Start(bool& Success);
    void NTService1_Stop();
    void Start();
    void OpenLocator();
    void DoServiceShutdown();
    void DoMaintenance();
    void SweepOrphanCopies();

    // Discovery.
    void SendLocateBroadcast();
    void RetryLocateIn(int32_t seconds);
    static int16_t BroadcastRetryDelay(int32_t state);
    void m_bcuLocator_MessageReceived(const std::string& IP, int32_t Port, const std::string& Data);
    // True when a "LOCATE_REPLY" from the address and port answers a search
    // of this workstation's: a broadcast pass sent it a moment ago, nothing
    // has been taken and no link is up. Anyone can send a datagram, from
    // any port: an answer nobody asked for must not move the workstation
    // off its server (a fixed address, a domain controller's, a live link).
    bool ReplyAnswersOurSearch(const std::string& IP, int32_t Port);
    void SetMethod(const std::string& method);
    // Hands the address to the server link's TCP client, with the longest
    // wait between its attempts (0: the one before).
    void ConnectTo(const std::string& host, int32_t retryInterval);
    // The next attempt after a loss or a failure waits longer (see FirstRetryInterval).
    void BackOffServerRetry();
    // True while the address is passed over after a failed proof.
    bool ServerRefused(const std::string& address);

    // Session and dispatch.
    void m_sckServer_ConnectionEstablished();
    void m_sckServer_ConnectionLost();
    // What speaks at the server's address proved on the secure link that it
    // does not hold the site's key (other keys, a record that fails its
    // check): the address is passed over as after a failed proof.
    void m_sckServer_LinkRefused(const std::string& why);
    void m_sckServer_MessageReceived(const std::string& MessageData);
    // One message of the server, in the order they came.
    void HandleServerMessage(const std::string& MessageData);
    // The work and the server's messages held while the file worker was
    // busy, until it is busy again or none is left.
    void DrainServerBacklog();
    // A step of AfterOrdersReceived; its errors are reported here.
    void RunStep(const std::function<void()>& step);
    // The "PING" of AfterServerAnswered for what waits; its "PONG"; the run
    // of what waited for it, once the orders before the "PONG" are carried out.
    void SendReportPing();
    void ReportPingAnswered();
    void RunAnsweredSteps();
    // A new connection to the server, or its end: what the old one asked
    // for no longer stands.
    void NewServerLinkGeneration();
    void Dispatch(const std::string& context, const std::string& cmd, const std::string& params);
    // Inside a catch: reports the error in hand and answers the server's
    // order with it, as the dispatcher does.
    void AnswerRunTimeError(const std::string& context, const std::string& cmd, const std::string& params);
    void ServerHello(const std::string& context, const std::string& cmd, const std::string& params);
    void ServerLoginOk(const std::string& params);
    // Logs why, closes the link, passes over its address for a while and
    // looks for the server again.
    void RefuseServer(const std::string& why);
    // Drops a link whose server has not accepted the login in time.
    void CheckLoginDeadline();
    void ServerSetServer(const std::string& params);
    void ServerFindServerAgain();
    // Drops the server link (and what it sent and asked for that waits) and
    // starts discovery from the beginning.
    void LookForServerAgain();
    // How the version cache replies, reports a malformed order and tells the UIs.
    FrontendCache::Events FrontendCacheEvents(const std::string& context, const std::string& cmd,
                                              const std::string& params);
    // After a user's copy is made: the UIs get their lists again, the
    // helpers of users holding the version hear of it.
    void TellNewVersion(int32_t FrontendVersionID);
    void ReplyInvalid(const std::string& context, const std::string& cmd, const std::string& params);
    void ReplyError(const std::string& context, const std::string& cmd, const std::string& params, int32_t code,
                    const std::string& text);
    void ServerUpdatedBinary(const std::string& context, const std::string& cmd, const std::string& params);
    void UpdateServerConnected(bool connected);

    // File orders and the file download (frmClientServiceFiles.cpp).
    void ServerFileBegin(const std::string& context, const std::string& cmd, const std::string& params);
    bool ServerFileOrder(const std::string& context, const std::string& cmd, const std::string& params);
    void m_download_Complete();
    void m_download_Failed(const std::string& reason);
    void ReleaseDownload();

    // Local server.
    void m_sckClients_ClientConnected(int32_t ClientID);
    void m_sckClients_ClientDisconnected(int32_t ClientID);
    void m_sckClients_MessageReceived(int32_t ClientID, const std::string& MessageData);
    void Handshake(int32_t ClientID, const std::string& context, const std::string& cmd, const std::string& params);
    void PassThrough(int32_t ClientID, const std::string& context, const std::string& params);
    // The server's answers to local start requests, and its relays.
    void ServerStartFrontend(const std::string& context, const std::string& params);
    void ServerDenyFrontend(const std::string& context, const std::string& params);
    void ServerCloseFrontend(const std::string& context, const std::string& cmd, const std::string& params);
    // The connection in a slot when it still is the one of the generation
    // the context names ("g<n>"); none otherwise.
    std::shared_ptr<ClientConn> ClientOfGeneration(int32_t ClientID, const std::string& generation);

    std::unique_ptr<ServiceHost> NTService1;
    std::shared_ptr<MessageWindow> m_msgWnd;
    std::unique_ptr<BroadcastUDP> m_bcuLocator;
    std::unique_ptr<SocketServer> m_sckClients;
    std::unique_ptr<SocketClient> m_sckServer;

    bool m_Stopping = false;
    bool m_StopSequenceRan = false;
    bool m_Unloading = false;
    std::string m_Caption;
    std::string m_lblMethod = "N/A";
    std::string m_lblStatus = "N/A";
    int64_t m_lastMaintenance = 0;

    // Discovery state.
    int32_t m_discoveryState = 0;
    std::string m_serverAddress;
    int32_t m_retryDelay = 0;
    bool m_foundByBroadcast = false;
    // When the last pass broadcast its "LOCATE" (Util::MonotonicMs); 0: no
    // search under way (a fixed address or a domain controller in use, or
    // discovery started again).
    int64_t m_locateSentMs = 0;
    std::string m_connectionMethod;
    int64_t m_retryStart = 0;
    int64_t m_retryDelayMs = 0;

    // The local peers' connections and their generations, by slot.
    LocalConnections m_localConnections;

    // Session state.
    bool m_serverConnected = false;
    // The server has said "LOGIN_OK" on the current connection: until then
    // only "HELLO" and "LOGIN" may go out.
    bool m_loginAccepted = false;
    std::string m_challenge;
    // The token of the last "LOGIN" on this connection ("" before one): the
    // server's proof in "LOGIN_OK" is computed over it.
    std::string m_loginToken;
    // This workstation announced compressed transfers in its last "LOGIN",
    // and the server answered that it sends them: encoded "FILE_BEGIN"s are
    // taken only then.
    bool m_offersCompressedTransfers = false;
    bool m_compressedTransfers = false;
    // When the current connection to the server was made; 0 once the login
    // is accepted or the link is down.
    int64_t m_linkUpTick = 0;
    // The address the server link was given, as discovery found it.
    std::string m_serverHost;
    // The waits between attempts on the server link (ms, scaled by its timer):
    // the longest, and the next one.
    int32_t m_retryCeiling = SocketClient::DefaultRetryInterval;
    int32_t m_nextRetry = FirstRetryInterval;
    // Servers that did not prove they belong to this site: address -> the
    // tick of the refusal.
    std::map<std::string, int64_t> m_refusedServers;
    int64_t m_lastPing = 0;
    bool m_pingOutstanding = false;
    // The one file transfer in progress; its context's messages go to it.
    std::shared_ptr<FileDownload> m_download;
    // The files that arrived through "FILE_BEGIN" on the current link: the
    // only ones "UPDATED_BINARY" may name.
    PushedFiles m_pushedFiles;
    // Copies of deployments run here, away from the event loop. While it is
    // busy the server's later messages wait in the backlog (except "PONG"),
    // so the replies keep the order of the orders; the local links are
    // served meanwhile.
    LoopWorker m_fileWorker;
    // A server message held while the worker is busy, or a step of ours
    // that waits for the orders before it (AfterOrdersReceived).
    struct HeldServerWork {
        std::string message;
        std::function<void()> step;
    };
    std::deque<HeldServerWork> m_serverBacklog;
    size_t m_stepsWaiting = 0;  // the backlog's steps
    // What waits for the server's answer (AfterServerAnswered): asked for
    // since the round trip out was sent; and what that round trip serves.
    struct AnsweredStep {
        std::function<void()> step;
        bool report = false;
    };
    std::vector<AnsweredStep> m_awaitingPing, m_awaitingPong;
    static bool CarriesReport(const std::vector<AnsweredStep>& steps);
    // That round trip: none out; its "PING" sent; its "PONG" heard (until
    // what it serves has run).
    enum class ReportPing { None, Sent, Answered } m_reportPing = ReportPing::None;
    std::deque<std::function<void(LoopWorker&)>> m_fileWork;
    // Changes with every connection to the server and its end: work that
    // finishes for an older one sends nothing.
    uint64_t m_serverLinkGeneration = 0;

    CTimer tmrInit;
    CTimer tmrKeepAlive;
    CTimer tmrLocateServer;
    CTimer tmrMaintenance;
};
