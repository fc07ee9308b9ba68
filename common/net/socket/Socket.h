#pragma once
// One IPv4 socket, TCP or UDP, on a non-blocking descriptor watched by the Qt
// event loop. Everything it sees is reported to its owner through a
// SocketEvent sink with the owner's number for it (Index).
//
// TCP data leaves straight from the caller's buffers when nothing waits
// before it (a frame's header and message in one write, in chunks of at
// most kSendChunk bytes); only what the kernel does not take is copied, into
// the socket's send buffer (SendBuffer.h), and waits there for the
// descriptor to become writable. Sends made meanwhile are appended to it. A
// message whose owner lets it be held (SendData with a keeper) is not
// copied even then: the buffer keeps a reference to it. Direct sends that
// follow one another in one pass of the loop (a burst) leave through a
// corked descriptor until the pass's completion notice, so that no
// message's last part segment leaves alone (SocketSendPath.h).
// The completion of a send started by SendData is posted and reported from the
// event loop, never inside SendData (one posted notice reports, a SendComplete
// each, every send that completed before it arrived); sends that waited in
// the send buffer together get one SendComplete, raised from the loop once it
// has emptied. Host names are looked up without blocking
// the thread (NameLookup.h). Every change of State is reported before the
// event that caused it.
//
// Owns: its descriptor, its notifiers, its parts (the send path with its
// send buffer, the secure link), which ask it only what SocketCore offers.
// Does not own: the sink, the message window (shared with its owner).
// Release with Socket::Release (or SocketPtr): a socket released while one of
// its own handlers runs is closed at once and destroyed when that handler
// returns; it raises no event after the release.
//
// While a SendCork exists on the thread, a send that leaves less than
// kCorkBytes queued waits for the cork's end, and the messages a link gets
// meanwhile leave in one write instead of one each (a server that answers
// a burst of messages in one pass of its loop). A larger queue is written
// at once, so a cork never holds more than that per link; a socket closed
// under a cork writes what waits first.
//
// A secure link (SecureWith, before Connect or right after Accept) runs the
// stream inside a SecureSession: the client's end raises Connected only when
// the handshake is done, the server's end delivers nothing before it (it
// reads the client's first flight, bounded, before anything else of the
// handshake, and raises HandshakeDone at its end), and
// what the owner sends meanwhile waits, as plaintext, in the send buffer. A
// chunk of it is protected only when the previous chunk's bytes have
// all left, so the kernel still paces the sender, and QueuedBytes and
// SendComplete mean what they mean on a plain link. As there, a send that
// nothing waits before is protected from the caller's buffers, and only
// the plaintext of records the kernel did not take at once is copied. A failed handshake or a
// record that fails its check raises Error ErrSecureLink, whose description
// names the peer's address and the cause (SecureSession.h, or one of the
// link's own below); there is no plain fallback. A handshake whose place in
// the thread's HandshakeGate was taken back ends HandshakeGate::kOwedMs
// later unless it is done by then, whatever came meanwhile (a step on a
// worker then ends first). A deliberate close (Reset, release) of an
// established link sends its close_notify first; an end of the stream
// without the peer's raises ErrSecureLink as a lost link ("Secure link with
// ... lost: ..."). The peer's close_notify ends the link: nothing after it
// is read, and the close event follows at once.

#include <netinet/in.h>
#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "GlobalsErrors.h"
#include "MessageWindow.h"
#include "ReadRoom.h"
#include "SocketCore.h"
#include "SocketEvent.h"
#include "SocketLife.h"
#include "SocketSecureLink.h"
#include "SocketSendPath.h"
#include "WinsockModule.h"

class QSocketNotifier;
class SecureSession;
class SiteLinkKey;

// The interface a datagram leaves through (0: the route decides) and its
// source address (network order; 0: the system's choice).
struct SocketVia {
    int32_t ifIndex = 0;
    uint32_t source = 0;
};

class Socket final : private SocketCore {
public:
    enum StateValue : int32_t {
        sckDisconnected = 0,
        sckResolving = 1,
        sckConnecting = 2,
        sckConnected = 3,
        sckListening = 4,
        sckOpen = 5,
    };
    enum ProtocolValue : int32_t { sckTCP = 0, sckUDP = 1 };

    // Error numbers raised by the socket.
    static constexpr int32_t ErrAlreadyActive = static_cast<int32_t>(0x80040001);
    static constexpr int32_t ErrConnecting = static_cast<int32_t>(0x80040002);
    static constexpr int32_t ErrInvalidState = static_cast<int32_t>(0x80040004);
    static constexpr int32_t ErrInvalidRequest = static_cast<int32_t>(0x80040005);
    static constexpr int32_t ErrWrongProtocol = static_cast<int32_t>(0x80040006);
    static constexpr int32_t ErrSecureLink = SocketSecureLink::ErrSecureLink;

    // One send call takes at most this much (SocketCore.h says why).
    static constexpr int kSendChunk = SocketCore::kSendChunk;
    // One receive takes up to this much (the framing counts
    // its buffer limit in slices of 8192 bytes, Frame::ReadSlice). Several
    // frames of a stream of large messages come whole in one read, and
    // the framing hands those over where they lie: only a frame cut
    // between two reads is copied.
    static constexpr int kReceiveChunk = static_cast<int>(ReadRoom::kBytes);
    // The least an owner may ask one receive to take (SetReadSize).
    static constexpr size_t kLeastRead = 4096;
    // A readable stream is read again, up to this many receives per wake,
    // while each fills the buffer (a megabyte a wake).
    static constexpr int kReadsPerWake = 4;
    static constexpr int kMaxDatagram = 32768;

    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    static void Release(Socket* socket);
    struct Releaser {
        void operator()(Socket* socket) const { Release(socket); }
    };

    std::shared_ptr<MessageWindow> MsgWnd() const { return m_msgWnd; }
    void SetMsgWnd(std::shared_ptr<MessageWindow> window);
    int32_t Protocol() const { return m_protocol; }
    void SetProtocol(int32_t newProto);
    void setEventHandler(SocketEvent* handler, int32_t Index);
    int32_t Index() const { return m_index; }

    const std::string& RemoteHost() const { return m_remoteHost; }
    int32_t RemotePort() const { return m_remotePort; }
    const std::string& RemoteHostIP() const { return m_remoteHostIP; }
    int32_t LocalPort() const { return m_localPort; }
    int32_t Handle() const { return m_fd; }
    int32_t State() const { return m_state; }
    static std::string StateToString(int32_t state);

    void Bind(int32_t LocalPort, const std::string& LocalIP);
    // Sends one datagram. With via.ifIndex set, it leaves through that
    // interface with via.source as its source address.
    using Via = SocketVia;
    void SendTo(const std::string& RemoteHost, int32_t RemotePort, const std::string& Data) {
        SendTo(RemoteHost, RemotePort, Data, Via{});
    }
    void SendTo(const std::string& RemoteHost, int32_t RemotePort, const std::string& Data, const Via& via);
    void Reset();
    void Connect(const std::string& host, int32_t Port);
    void DNS(const std::string& HostOrIP, bool IsReverse);
    void Listen(int32_t LocalPort, const std::string& LocalIP);
    // A failure is reported, except running out of descriptors (EMFILE,
    // ENFILE), which the owner handles, and an empty queue (EAGAIN) or a
    // connection that went away before it was taken (ECONNABORTED), which
    // leave the socket disconnected: AcceptError() tells them.
    void Accept(int32_t requestID);
    // Takes over an outgoing TCP connection that is already up (a program
    // that had to speak before its event loop existed): the socket is
    // connected at once, no Connected event is raised, and what the
    // descriptor already carried in either direction is the owner's. False
    // (the descriptor closed) for one that is not a connected IPv4 TCP socket.
    bool AdoptConnected(int fd);
    int AcceptError() const { return m_acceptError; }
    // Sends head, then body (a frame's header and its message) without
    // joining them; the socket keeps no reference to either once the call
    // returns (what the kernel did not take is copied).
    void SendData(std::string_view head, std::string_view body = {});
    // The same, but body lies in memory that keeper keeps alive and
    // unchanged: what the kernel does not take of it at once waits where it
    // lies, held by the send buffer (SendBuffer.h), instead of being copied.
    void SendData(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper);

    class SendCork {
    public:
        SendCork() { SocketSendPath::CorkBegins(); }
        ~SendCork() { SocketSendPath::CorkEnds(); }
        SendCork(const SendCork&) = delete;
        SendCork& operator=(const SendCork&) = delete;
    };
    static constexpr size_t kCorkBytes = SocketSendPath::kCorkBytes;

    // The link runs inside a secure session with the key: call before
    // Connect (the client's end) or right after Accept (the server's end).
    // With handshakeLimitMs > 0, a handshake not done in that time fails
    // ("no handshake within N ms"); otherwise the owner's own deadline covers it.
    // At the server's end, a peer whose first bytes are no TLS record stays
    // a plain link when plainPeerAllowed says so for it (asked then, once).
    using PlainPeerRule = std::function<bool(const Socket&)>;
    void SecureWith(std::shared_ptr<const SiteLinkKey> key, int32_t handshakeLimitMs = 0,
                    PlainPeerRule plainPeerAllowed = {});
    // True while the secure link's handshake is under way.
    bool Handshaking() const;
    // At the server's end: the handshake holds a place in the thread's HandshakeGate (its first step ran).
    bool HandshakeBegun() const { return m_secureLink.HandshakeBegun(); }
    // True while the connection runs inside a secure session.
    bool Secure() const { return m_secureLink.Active(); }
    // The cause of the last ErrSecureLink of the current connection ("": none).
    const std::string& SecureFailure() const { return m_secureLink.Failure(); }
    // The key the link was made with (none: a plain link).
    const std::shared_ptr<const SiteLinkKey>& KeyOfLink() const { return m_secureLink.Key(); }
    // At the server's end: the peer was let speak plain (PlainPeerRule).
    bool PlainByRule() const { return m_secureLink.PlainByRule(); }
    // The link's own causes of ErrSecureLink (refused, lost or timed out as SecureEnd says).
    static constexpr const char* ClosedInHandshake = "closed during the handshake";
    static constexpr const char* EndedWithoutCloseNotify = "ended without close_notify";
    static constexpr const char* HandshakeFlightOverdueCause = SocketSecureLink::HandshakeFlightOverdueCause;

    // Bytes queued and not yet taken by the kernel.
    size_t QueuedBytes() const override { return m_sendPath.QueuedBytes(); }
    // The room that what came and was not read yet takes in the secure
    // session (0 on a plain link, whose reads go to its owner at once).
    size_t SecureInputRoom() const { return m_secureLink.InputRoom(); }
    // What the peer sent that waits unread: in the system's buffers, and
    // what the secure session holds of it and has not handed up yet.
    size_t UnreadInput() const;
    // What a secure link holds beyond the send buffer while anything waits
    // to leave (SocketSecureLink::OutputHeld).
    size_t SecureOutputHeld() const { return m_secureLink.OutputHeld(); }
    // For a link its owner stops reading for a while: the secure session's
    // spare rooms go (its empty room for records, and its room for what
    // comes past what the library has not read yet).
    void LetSpareSecureRoomsGo() {
        m_secureLink.LetSpareRoomGo();
        m_secureLink.LetInputRoomGo();
    }
    // Stops accept notifications of a listening socket for ms milliseconds
    // (used when the system refuses to accept, to avoid spinning).
    void PauseNotifications(int32_t ms);
    // The owner stops (false) or resumes (true) reading: while stopped, what
    // the peer sends waits in the system's buffers, and so does its close.
    // Reading goes on once no party holds it: the owner's resume does not end
    // a pause or the secure link's wait, and their ends do not undo the
    // owner's stop.
    void SetReading(bool on);
    // False while anyone holds reading (or accepting): the owner, a pause of
    // notifications, or the secure link (a place in the handshake gate, a
    // handshake step on a worker).
    bool Reading() const override;
    // Reads what waits as the loop does when the socket is readable: an owner
    // that held a handshake step back (HandshakeStepMayRun) takes it on so.
    void ReadNow() { OnReadable(); }
    // Inside DataReceived of a TCP link: which hand-up of the current wake
    // of the loop the data is (1: the first; the loop has looked at the
    // other links since the wake before), a plain receive's bytes or a
    // secure link's plaintext alike. A handler that shares the loop out in
    // turns counts a turn over the hand-ups of one wake.
    int ReadOfWake() const { return m_readOfWake; }
    // Inside DataReceived: this wake hands up nothing more from the link
    // (the handler's turn is spent); what waits comes with the next wake,
    // the plaintext a secure session holds at the loop's next pass.
    void EndWake() { m_wakeEnded = true; }
    // How much one receive of the stream takes, kReceiveChunk at most (and
    // by default), kLeastRead at least. What a receive took is the owner's
    // to hold until it has handled it: an owner that may leave a link's
    // bytes unhandled for a while (a link waiting for its turn) reads it in
    // small receives and leaves the rest in the system's buffers.
    void SetReadSize(size_t bytes);
    size_t ReadSize() const override { return m_readSize; }
    // The backlog a listening socket asks for: the system's limit
    // (net.core.somaxconn), so that a burst of connections waits in the
    // kernel's queue instead of being refused.
    static int ListenBacklog();

private:
    // What its parts ask (SocketCore.h).
    int Descriptor() const override { return m_fd; }
    size_t UnreadInSystem() const override;
    bool IsConnected() const override { return m_state == sckConnected; }
    bool HasHandler() const override { return m_handler != nullptr; }
    bool WriteBlocked() const override { return m_writeBlocked; }
    void KernelFull() override;
    void Fail(int32_t number, const std::string& description) override { RaiseErrorEvent(number, description); }
    void RaiseSendProgress(size_t sent, size_t remaining) override;
    void RaiseSendComplete() override;
    bool IsConnecting() const override { return m_state == sckConnecting; }
    std::string PeerAddress() const override { return m_remoteHostIP + ":" + std::to_string(m_remotePort); }
    void SendQueued() override { m_sendPath.SendQueued(); }
    void HoldReading(ReadHold reason, bool held) override;
    void Received(ssize_t n, size_t asked) override;
    // Reads (ReadNow) from the loop's next turn.
    void ReadSoon() override;
    void StartWake() override;
    void HandUp(std::string_view data) override;
    char* OwnersRoom(size_t coming, size_t& wanted, size_t& room) override;
    void HandUpInRoom(size_t size) override;
    bool WakeEnded() const override { return m_wakeEnded; }
    // The stream ended (errnoValue 0) or failed: a secure link that had not
    // finished its handshake, or ended without close_notify, fails; any other
    // link raises its close.
    void StreamEnded(int errnoValue) override;
    void SecureLinkUp() override;

    template <class F>
    void Raise(const char* eventName, F&& call);
    // The handler's exception, reported to it as an error of the event.
    void ReportCaughtEventError(const char* eventName);
    void ReportEventError(const char* eventName, int32_t number, const std::string& description);

    void RequireTCP(const char* operation) const;
    void RequireUDP(const char* operation) const;
    void RequireIdle(const char* operation) const;
    void SetState(int32_t state);
    void InitHwnd();
    void ConnectTo(const std::string& address, int32_t port);
    void RaiseErrorEvent(int32_t number, const std::string& description = {});
    void ConnectionClosed(int32_t error);
    // The read notifier's event: the link is read, or, when something holds
    // reading, the notifier is switched off until the hold ends.
    void ReadableEvent();
    void OnReadable();
    // The reads of a readable TCP link, up to kReadsPerWake of them.
    void ReadStream();
    // True when the link of serial may be read again at once after a read
    // (the reads-th of this wake) that filled the buffer or not.
    bool ReadsOn(uint64_t serial, bool bufferFilled, int reads) const;
    void OnWritable();
    // At a write event: what the secure session made, then the send buffer.
    void WriteWhatWaits();
    // Starts the forward look-up of name in the Resolving state; when it
    // cannot start, the state becomes stateOnFailure and the error event is raised.
    void StartForwardLookup(const std::string& name, bool actionAfter, int32_t stateOnFailure);
    // A look-up's answer (on the loop, through a SocketLife::Later).
    void LookupDone(bool reverse, int32_t error, const std::string& result);
    void Attach(int fd, bool watchWrite);
    // A connection that is up (accepted or taken over) becomes this socket's.
    void AttachConnected(int fd, const sockaddr_in& peer);
    void MakeWriteNotifier();
    void CloseHandle();
    void WatchWrite(bool on);
    // Switches the read notifier on or off (when there is one).
    void WatchRead(bool on);

    // Its life for the calls that come later (SocketLife.h): made first, gone last.
    SocketLife m_life{this, [](void* socket) { delete static_cast<Socket*>(socket); }};
    std::shared_ptr<MessageWindow> m_msgWnd;
    int32_t m_protocol = sckTCP;
    int m_fd = -1;
    int32_t m_state = sckDisconnected;
    SocketEvent* m_handler = nullptr;
    int32_t m_index = 0;
    std::string m_remoteHost;
    int32_t m_remotePort = 0;
    std::string m_remoteHostIP;
    int32_t m_localPort = 0;
    uint64_t m_lookup = 0;
    std::string m_lookupName;
    uint32_t m_reverseAddress = 0;
    bool m_actionAfterLookup = false;
    std::string m_pendingDatagram;
    Via m_pendingVia;
    int m_acceptError = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    uint8_t m_readHolds = 0;  // the ReadHold reasons held now (none on a new descriptor)
    // The last receive took all the kernel held, and no readable event has
    // come since: a hold leaves the read notifier on (HoldReading).
    bool m_kernelEmptied = false;
    bool m_readWatched = false;  // the read notifier is on
    QSocketNotifier* m_writeNotifier = nullptr;
    int m_readOfWake = 0;
    bool m_wakeEnded = false;
    size_t m_readSize = kReceiveChunk;
    bool m_writeBlocked = false;
    bool m_connectPending = false;
    // The secure link of the current connection (none: a plain one).
    SocketSecureLink m_secureLink{*this, m_life};
    // The send path of the current connection.
    SocketSendPath m_sendPath{*this, m_life, m_secureLink};
};

// Raises an event to the handler (its parts raise events too).
template <class F>
void Socket::Raise(const char* eventName, F&& call) {
    if (!m_handler) return;
    try {
        call(*m_handler);
    } catch (...) {
        ReportCaughtEventError(eventName);
    }
}

using SocketPtr = std::unique_ptr<Socket, Socket::Releaser>;
