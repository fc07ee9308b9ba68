#pragma once
// The secure link of one Socket: its adapter between the descriptor and the
// link's SecureSession. It holds the key asked for, the session of the
// current connection (on a handshake worker while a step is away), the
// handshake's place in the thread's HandshakeGate and the records made that
// have not left yet, and it takes the handshake on, protects what the socket
// sends, and hands up the plaintext of what came within the wake's turn.
//
// Part of Socket (Socket.h says what the link does). It keeps its own fields
// and asks its socket only what SocketCore offers; the socket and its send
// path call it through the questions and steps below.
//
// Owns: the session, the records that wait, the place in the gate.
// Does not own: the descriptor, the send buffer (the send path's, handed in
// where a chunk is protected), the socket's life.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ByteRoom.h"

class SecureSession;
class SendBuffer;
class SiteLinkKey;
class SocketCore;
class SocketLife;
struct iovec;

// How a secure link ended: this end turned the peer down, the link was lost
// (a close, or an end without close_notify), or the handshake took too long.
enum class SecureEnd { Refused, Lost, TimedOut };

class SocketSecureLink {
public:
    // Whether the peer, whose first bytes are no TLS record, may speak plain.
    using PlainPeerRule = std::function<bool()>;
    // The error the link raises (Socket::ErrSecureLink), and its cause when
    // its handshake's place was taken back and it did not end in time.
    static constexpr int32_t ErrSecureLink = static_cast<int32_t>(0x80040010);
    static constexpr const char* HandshakeFlightOverdueCause = "no handshake within 5000 ms of losing its place";

    SocketSecureLink(SocketCore& socket, SocketLife& life) : m_socket(socket), m_life(life) {}
    ~SocketSecureLink();
    SocketSecureLink(const SocketSecureLink&) = delete;
    SocketSecureLink& operator=(const SocketSecureLink&) = delete;

    // A key was asked for: the connection is secured.
    bool Asked() const { return m_secureKey != nullptr; }
    const std::shared_ptr<const SiteLinkKey>& Key() const { return m_secureKey; }
    // The current connection has a session (it may still be handshaking).
    bool Active() const { return m_secure != nullptr; }
    bool Handshaking() const;
    bool HandshakeBegun() const { return m_handshakeTicket != 0; }
    // The peer spoke plain and a rule let it (the session went).
    bool PlainByRule() const { return m_plainByRule; }
    const std::string& Failure() const { return m_secureFailure; }
    // The room the session's input takes (none while a worker has its step).
    size_t InputRoom() const;
    // What came from the peer and was not handed up yet (none while a worker has its step).
    size_t InputHeld() const;
    // While anything waits to leave, the rooms of its records (the link's
    // and the session's, whether they are filled yet or not); none once all
    // has left, as OutputDrained gives the rooms back.
    size_t OutputHeld() const;
    // The session's room for the next records goes while it is empty: for a
    // link that will not send for long (its peer does not read).
    void LetSpareRoomGo();
    // The session's room for what comes goes (SecureSession::LetInputRoomGo):
    // for a link whose owner stops reading it for a while.
    void LetInputRoomGo();

    // What the send path asks (SocketSendPath.h). Nothing the socket queues
    // may leave before the handshake is done.
    bool HoldsSends() const;
    // The session is established and no step of it is on a worker.
    bool SecureEstablished() const;
    bool SecureOutputWaiting() const { return m_secureSent < m_secureOut.Size(); }
    // The next chunk of plaintext: protected when nothing protected waits
    // to leave; the plaintext bytes it stood for are counted only once all
    // of it has left (until then: -1 with EAGAIN).
    ssize_t WriteSecureChunk(SendBuffer& plaintext);
    // A chunk of a direct send (pieces of offered bytes): offered once all
    // its records have left, else -1 with errno (EAGAIN when the kernel
    // takes no more: the records that wait stand for the chunk, which must
    // then lead plaintext, the send buffer).
    ssize_t WriteSecureDirectly(const struct iovec* pieces, size_t count, size_t offered, SendBuffer& plaintext);
    // Everything the socket queued has left: the link's rooms go back to the
    // thread (SecureSession::GiveBackRoom), so that a link that stops
    // sending holds none while a stream takes them back at once.
    void OutputDrained();

    // What the socket asks and does (Socket.cpp).
    // Socket::SecureWith: the key and its rules; at the server's end of a
    // connected link the session starts waiting for the client's first flight.
    void SecureWith(std::shared_ptr<const SiteLinkKey> key, int32_t handshakeLimitMs, PlainPeerRule plainPeerAllowed);
    // A new descriptor: the last connection's failure and end are forgotten.
    void ConnectionOpened() {
        m_secureFailure.clear();
        m_streamEnded = false;
    }
    // A read found the peer's end of the stream: nothing more is written to it.
    void PeerStreamEnded() { m_streamEnded = true; }
    // The session is the connection's: the next one starts afresh.
    void ConnectionClosed();
    // The socket is about to close its descriptor: a handshake step on a
    // worker writes nothing to it from now on.
    void DescriptorClosing();
    // The session's own records (the handshake's, or records that stand for
    // no queued plaintext) leave before the send buffer's next chunk.
    bool OwnOutputFirst() const;
    // A wake while a worker has the handshake's step: reading stops until
    // the step has ended (what came waits in the kernel); false otherwise.
    bool PausedForStep();
    // At the server's end while its handshake is under way: the client's
    // next flight is to be read (its first one, or a later one while no
    // step is away and none waits), and a flight read waits for its step.
    bool FlightWanted() const;
    bool FlightReady() const;
    bool PeerSaidClose() const;
    bool PlaintextHeld() const { return m_plaintextHeld; }
    // Writes what the secure session made and has not left yet: false when
    // the kernel takes no more (writing is watched then) or the link failed
    // (error set to the errno value).
    bool FlushSecureOutput(int& error);
    void StartSecureHandshake();
    // At the server's end, before the handshake's first bytes are read: true
    // when the thread's HandshakeGate has a place for it; otherwise reading
    // stops until the gate wakes the link.
    bool PassedHandshakeGate();
    // At the server's end: reads what the client's first flight still
    // lacks, or what it sent of a later flight (one receive of the owner's
    // read size, into the session); true when a step may be taken from it
    // (false after a failure, a plain peer's bytes, or while more of the
    // first must come). Read at its event, the flight leaves nothing in the
    // kernel while its step waits for its turn or the gate, which then hold
    // reading without taking the descriptor's watch away.
    bool ReadFlight();
    // The step a flight read allows (on a worker when one takes it).
    void TakeHandshakeStep();
    // Before a deliberate close: the established secure link's close_notify.
    void SayCloseNotify();
    // Raises ErrSecureLink for the cause, ended as end says.
    void SecureLinkFailed(const std::string& cause, SecureEnd end = SecureEnd::Refused);
    // The plaintext of what came, handed up; the link may go meanwhile.
    void ReceiveSecure(char* buffer, size_t size, size_t capacity);
    // On an established link while a bulk flows in: the session's room that
    // the next read of at most size bytes goes straight into (size is set to
    // its bytes), or nullptr (the read goes to the thread's room).
    char* StreamRoom(size_t& size);
    // A read put size bytes into the StreamRoom: their plaintext is handed
    // up through buffer as ReceiveSecure's.
    void ReceivedInRoom(size_t size, char* buffer, size_t capacity);
    // The plaintext the session holds, handed up a buffer's worth at a time;
    // after the peer's close_notify, the link's end.
    void DeliverSecurePlaintext(char* buffer, size_t capacity);
    // At the server's end, before the first bytes: true when they are no
    // TLS record and the peer may speak plain (the session is dropped then).
    bool StaysPlain(const char* data, size_t size);

private:
    // FlushSecureOutput, raising the error event when the link failed: false then.
    bool FlushSecureOutputOrFail();
    void LeaveHandshakeGate();
    // The gate took the handshake's place back (HandshakeGate.h): its end is
    // armed, whatever the handshake is doing now.
    void HandshakePlaceExpired();
    // kOwedMs after that: a handshake not done by then ends (a step that a
    // worker has then ends it when it comes back).
    void HandshakeFlightOverdue();
    void ArmHandshakeDeadline();
    void HandshakeDeadlinePassed(int32_t limit);
    // The peer's next flight waits in the system, not read: the loop was
    // held, or the owner's turn for the step waits. A deadline that finds it
    // so looks again UnreadFlightRecheckMs later, once it has been read.
    bool FlightWaitsUnread() const;
    static constexpr int64_t UnreadFlightRecheckMs = 100;
    // Takes the handshake on from what came; false while it is not done or
    // when the link went (failed, or released by a handler).
    bool AdvanceHandshake();
    // At the server's end: the step that what came allows is taken by a
    // HandshakeWorkers thread; false when none can take it (then the
    // caller takes it here). Reading pauses until the step has ended.
    bool HandOverHandshakeStep();
    // On the worker, after the step that finished the handshake: the
    // plaintext of the first record that came with the client's last
    // flight (none when nothing came with it).
    static void OpenFirstRecord(SecureSession& session, std::string& opened);
    // The loop's part of a step taken by a worker: its flight leaves, and
    // a finished handshake hands up what came with the client's last one
    // (what the worker opened of it first).
    void HandshakeStepEnded(int step, const ByteRoom& flight, std::string_view opened);
    // The server's handshake ended (here or on a worker): hands up what
    // came with the client's last flight, what the worker opened first.
    void HandUpWhatCameWithTheLastFlight(std::string_view opened);
    void SecureHandshakeDone();
    // The peer said close_notify: the link ends now, or at the owner's next
    // read when it has stopped reading or ended the wake.
    void EndAtPeersClose();
    // ReceiveSecure once the session opens the records where they came.
    void HandUpWhereTheyCame(char* buffer, size_t size);
    // Opens what the session holds into the owner's room for the rest of a
    // message begun (SocketEvent::ReceiveRoom): the bytes put there (0 when
    // there is no such room or nothing came for it), -1 when the session failed.
    long OpenIntoOwnersRoom();
    // Keeps what the session holds for the link's next read (see ReadStream).
    void HoldPlaintext();
    // The descriptor as a handshake worker writes its step's flight to it.
    struct StepDescriptor;
    std::shared_ptr<StepDescriptor> StepDescriptorOfConnection();
    // The description of ErrSecureLink for a cause: "Secure link with
    // address:port refused: " + cause, "... lost: " or "... timed out: ".
    std::string SecureLinkEnd(SecureEnd end, const std::string& cause) const;

    // The secure link: the key asked for, the session of the current
    // connection, and what it made that has not left yet (m_secureSent bytes
    // of m_secureOut have), standing for m_securePlain bytes of the send buffer.
    std::shared_ptr<const SiteLinkKey> m_secureKey;
    int32_t m_handshakeLimitMs = 0;
    PlainPeerRule m_plainPeerAllowed;
    // Shared with a worker while a handshake step is away (m_handshakeAway):
    // the loop leaves the session alone until the step has ended.
    std::shared_ptr<SecureSession> m_secure;
    // The session of the connection that ended last, freed with the socket
    // or at the next end: not inside the read that found the end. A logon
    // storm ends thousands of secure links at once, and the reads that find
    // those ends come before a logged-in link's message in the loop's pass
    // (the owner's close of the slot takes its turn, and so does the free).
    std::shared_ptr<SecureSession> m_endedSecure;
    bool m_handshakeAway = false;
    // Shared with the workers that take this connection's steps, which send
    // the flights they make at once (the loop sent each one after the step
    // came back: a send of its own, and the loopback's delivery of it, on
    // the loop thread for every handshake of a storm). Withdrawn before the
    // socket closes the descriptor, so that a step that ends later writes
    // to no connection that took the same number.
    std::shared_ptr<StepDescriptor> m_stepDescriptor;
    bool m_overdueAway = false;  // the handshake's time ran out while its step was away
    bool m_flightWaiting = false;  // a later flight read into the session waits for its step
    uint64_t m_handshakeTicket = 0;  // the place the handshake holds in the gate
    bool m_plainByRule = false;
    // A handler ended the wake (or stopped reading) with plaintext, or the
    // peer's close, left in the session.
    bool m_plaintextHeld = false;
    std::string m_secureFailure;
    ByteRoom m_secureOut;
    size_t m_secureSent = 0;
    size_t m_securePlain = 0;
    bool m_streamEnded = false;  // the peer's end of the stream was read

    SocketCore& m_socket;
    SocketLife& m_life;
};
