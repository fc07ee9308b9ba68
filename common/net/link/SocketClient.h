#pragma once
// The client end of a framed TCP link: connects to a host and port, keeps the
// link alive with empty frames, takes whole messages out of the stream and
// reconnects RetryInterval ms after every failure or loss, without limit.
//
// Events (std::function members, raised on the event loop):
//   MessageReceived(message)   a whole frame arrived, also an empty one; the
//                              message lies in the link's buffers
//   ConnectionEstablished()    the socket connected
//   ConnectionLost()           a link that was up was given up
//   ConnectionRetryFailed()    an attempt failed (or Reconnect while not up)
//   LinkRefused(why)           the peer proved it is not the holder of the
//                              secure link's key (SecureSession.h: it holds
//                              other keys, or a record failed its check): why
//                              names the peer and the cause; raised before
//                              the retry. Any other failure of the secure link
//                              is logged and tried again as a lost link.
// A handler may Reset (no retry follows then), Reconnect or destroy the client.
//
// With LinkKey set, each attempt asks it for the key of the secure link (none:
// the plain protocol); the link is up (ConnectionEstablished) only once the
// handshake is done, which must be within the handshake limit. When the key
// changes (LinkKeyWatch), a link (or attempt) made with the one before is
// given up as a lost one, with one log line, and made again.
//
// Keep-alive frames go out every KeepAliveInterval ms (30000: half the idle
// limit of the server end, so that timer drift never lets a live link look
// idle). Intervals are documented values; CTimer scales them.
//
// Owns: its socket, its timers, its receive buffer. Shares: the message window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "CTimer.h"
#include "Frame.h"
#include "LinkKeyWatch.h"
#include "Socket.h"

class SocketClient : private SocketEvent {
public:
    static constexpr int32_t DefaultRetryInterval = 30000;
    static constexpr int32_t DefaultKeepAliveInterval = 30000;

    SocketClient();
    ~SocketClient() override;
    SocketClient(const SocketClient&) = delete;
    SocketClient& operator=(const SocketClient&) = delete;

    // The message lies where it came in the link's buffers (no copy is
    // made) and is valid during the call only: a handler that lets the
    // event loop run copies what it keeps first.
    std::function<void(std::string_view MessageData)> MessageReceived;
    std::function<void()> ConnectionEstablished;
    std::function<void()> ConnectionLost;
    std::function<void()> ConnectionRetryFailed;
    std::function<void(const std::string& why)> LinkRefused;
    // The key of the secure link for the next attempt, or none for a plain link.
    std::function<std::shared_ptr<const SiteLinkKey>()> LinkKey;
    void SetHandshakeLimit(int32_t ms) { m_handshakeLimit = ms; }

    // The message window, or none (reading does not create one).
    std::shared_ptr<MessageWindow> MsgWnd() const { return m_msgWnd; }
    // Only while the client has no socket; otherwise error 382.
    void SetMsgWnd(std::shared_ptr<MessageWindow> window);
    int32_t RetryInterval() const { return m_retryInterval; }
    // Values below 1 raise error 380 to the caller.
    void SetRetryInterval(int32_t ms);
    // Sends Data as one frame: its header is made in place, and the two
    // leave without being joined (Socket::SendData copies only what the
    // kernel does not take).
    void SendData(std::string_view Data);
    // The same for a message the caller lets the link hold: what waits of
    // it is not copied but kept alive, where it lies, until it has gone (a
    // caller that changes its message later makes a new string for it).
    void SendData(std::shared_ptr<const std::string> Data);
    void Reset();
    bool IsConnected() const { return m_connected; }
    void Init(const std::string& Hostname, int32_t Port, int32_t RetryInterval);
    // As Init, but the first link is connectedFd, a TCP connection to that
    // host and port that is up already (its owner has spoken on it): the
    // client is connected at once, without ConnectionEstablished. A loss
    // and what follows it are Init's. False, with the descriptor closed and
    // nothing started, when it is no such connection.
    bool Adopt(const std::string& Hostname, int32_t Port, int32_t RetryInterval, int connectedFd);
    void Reconnect();
    // Gives the link up as a loss would (ConnectionLost when it was up) and
    // tries again RetryInterval ms later.
    void Drop();
    void RetryConnectNow();

    int32_t KeepAliveInterval() const { return m_keepAlive.Interval(); }
    void SetKeepAliveInterval(int32_t ms) { m_keepAlive.SetInterval(ms); }
    // The current socket (none after Reset), for inspection.
    const Socket* CurrentSocket() const { return m_socket.get(); }
    // What the peer sent waits unread, in the system's buffers or the
    // secure session: the loop has not reached it yet (it was held), so an
    // answer that seems late may be there.
    bool HoldsUnread() const { return m_socket && m_socket->UnreadInput() > 0; }

private:
    std::shared_ptr<MessageWindow> Window();
    // A socket of this client's, for a new connection (the read buffer emptied).
    SocketPtr NewSocket(const std::shared_ptr<MessageWindow>& window);
    // Gives the current attempt or link up (raising ConnectionLost or
    // ConnectionRetryFailed) and arms the retry; false when a handler
    // destroyed or reset the client meanwhile (nothing armed then).
    bool RetryConnectSoon();
    void OnRetryTimer();
    void OnKeepAlive();
    // The key of the secure link changed: a link made with the one before goes.
    void DropLinkOfOtherKeys(const std::shared_ptr<const SiteLinkKey>& now);
    void SendFrame(std::string_view message, std::shared_ptr<const void> keeper);

    void Error(Socket&, int32_t, int32_t, const std::string&) override;
    void Closed(Socket&, int32_t) override;
    void Connected(Socket&, int32_t) override;
    void DataReceived(Socket&, int32_t, std::string_view Data) override;
    char* ReceiveRoom(Socket&, int32_t, size_t coming, size_t& wanted, size_t& room) override;
    void DataInRoom(Socket&, int32_t, size_t size) override;
    // What came (data, or inRoom bytes written into the buffer's RestRoom)
    // joins the buffer, and its messages are handed out.
    void BytesCame(Socket& source, std::string_view data, size_t inRoom);

    SocketPtr m_socket;
    bool m_connected = false;
    std::string m_host;
    int32_t m_port = 0;
    int32_t m_retryInterval = DefaultRetryInterval;
    std::shared_ptr<MessageWindow> m_msgWnd;
    FrameBuffer m_buffer;
    std::unique_ptr<CTimer> m_retryTimer;
    CTimer m_keepAlive;
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
    int32_t m_handshakeLimit = 0;
    LinkKeyWatch m_keyWatch;
    uint64_t m_resets = 0;  // counts Reset calls, so an event can tell one happened inside it
};
