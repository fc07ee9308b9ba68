#pragma once
// The control panel's link to the server service of its own machine: a
// framed TCP client to 127.0.0.1 at Util::ServerPort() that logs in on every
// connection ("HELLO", then "LOGIN" with the check value, the user's full name
// and the executable's path), keeps the live model from the service's
// messages and sends the panel's own notices and relayed commands.
//
// The link speaks only to a listener owned by the service's uid and retries
// every RetryInterval ms (scaled) after a failed attempt or a lost link. The
// model is dropped on every connection, every loss and every "LOGIN_OK"; the
// service's snapshot after "LOGIN_OK" rebuilds it; the model's messages that
// come before "LOGIN_OK" are logged and ignored.
//
// The service learns of a change of the records only from a panel's
// "FRONTEND_UPDATED": a notice the link could not carry, or that may have gone
// into a link the service had closed already, is kept and sent once the link
// is logged in again (see AnnounceFrontendUpdate).
//
// What the window must do about it goes through its ServiceLinkHost: the
// commands and the status strip at once on every change of the link's state
// and after each failed attempt; the lists through a ListRefreshCoalescer, so
// that a burst of messages re-reads each list a few times only.
//
// Owns: the socket client, the live model, the refresh timers.
// Does not own: the host, which must outlive the link.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ListRefreshCoalescer.h"
#include "LiveConnectionModel.h"

class ServiceLinkHost;
class SocketClient;

class ServiceLink {
public:
    static constexpr int32_t RetryInterval = 1000;
    static constexpr const char* NotConnectedText = "Not connected";
    // How long a notice sent is kept once the link's thread is back at its
    // event loop (scaled): a link lost by then may have been closed by the
    // service before the notice came (for silence, while the thread was busy
    // and read nothing), so the notice is sent again after the next login.
    // The close of such a link is waiting for the thread when it comes back.
    static constexpr int32_t NoticeSettleInterval = 1000;

    explicit ServiceLink(ServiceLinkHost& host);
    ~ServiceLink();
    ServiceLink(const ServiceLink&) = delete;
    ServiceLink& operator=(const ServiceLink&) = delete;

    // Test hook: the executable path that "LOGIN" names instead of
    // Util::Self(), so that a test process can log in to a real service
    // (whose own path it must name); "" restores Util::Self().
    static void SetLoginExecutableForTests(const std::string& path);
    // The path "LOGIN" names.
    static std::string LoginExecutable();

    // Creates the socket client and starts connecting.
    void Start();
    // Closes the link for good (no retry) and drops the model.
    void Stop();

    // Sends one message: context, cmd and the parameters joined with NUL.
    // True when it was handed to the connected socket; false (and logged)
    // without a socket or while the link is down. Nothing is queued.
    bool SendData(const std::string& context, const std::string& cmd, const std::vector<std::string>& params);
    // Tells the service that the records of frontendID changed (0: of several
    // frontends), after the database engine's cache is flushed so that the
    // service reads what was written. While the link is not logged in the
    // notice is kept; a notice sent on a link lost within
    // NoticeSettleInterval is kept as well; what is kept goes out once the
    // link is logged in again (several as one notice with 0, as the service
    // evaluates every workstation whatever the identifier).
    void AnnounceFrontendUpdate(int32_t frontendID);
    // The notice waiting for the next login, if any.
    std::optional<int32_t> KeptNotice() const { return m_keptNotice; }
    // Connected and logged in.
    bool ServerConnected() const;
    bool LoggedIn() const { return m_LoggedIn; }
    // The enabled commands and the status strip follow the link's state; the
    // model is dropped, and the lists that show it are re-read.
    void UpdateConnected();

    const LiveConnectionModel& Model() const { return m_model; }
    // "Not connected", or the counts of workstations, users and open frontends.
    std::string StatusMessage() const;
    // The socket client (none before Start and after Stop).
    SocketClient* Socket() const { return m_sck.get(); }
    ListRefreshCoalescer& Refreshes() { return m_refresh; }

    // One message from the service, as the socket client delivers it.
    void MessageReceived(const std::string& MessageData);

private:
    void ConnectionEstablished();
    void ConnectionLost();
    void ConnectionRetryFailed();
    void SendHandshake();
    // Handles one command; the lists its effect asks to re-read are returned
    // (a combination of ListRefreshCoalescer::List).
    unsigned Dispatch(const std::string& cmd, const std::vector<std::string>& params);
    void LoginOK(const std::vector<std::string>& params);
    void KeepNotice(int32_t frontendID);
    bool SentNoticeSettled() const;
    void SendKeptNotice();

    ServiceLinkHost& m_host;
    std::unique_ptr<SocketClient> m_sck;
    bool m_LoggedIn = false;
    // The refusal of the listener logged last (see ServiceListener).
    std::string m_refusedListener;
    LiveConnectionModel m_model;
    ListRefreshCoalescer m_refresh;
    std::optional<int32_t> m_keptNotice;
    // The notice sent last on this link and the tick at which the event loop
    // ran again after it (0 until then), until it settles.
    std::optional<int32_t> m_sentNotice;
    int64_t m_sentNoticeTick = 0;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
