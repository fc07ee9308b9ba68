#include "SocketSecureLink.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>

#include "HandshakeGate.h"
#include "HandshakeWorkers.h"
#include "LoopDeadlines.h"
#include "ReadRoom.h"
#include "SecureSession.h"
#include "SendBuffer.h"
#include "SocketCore.h"
#include "SocketLife.h"
#include "WinsockModule.h"

struct SocketSecureLink::StepDescriptor {
    std::mutex lock;
    int fd = -1;  // -1 once the socket closes it

    // What the kernel takes of the flight leaves now; the rest stays in it
    // for the loop (which also meets any failure of the link there).
    void Send(ByteRoom& flight) {
        const std::lock_guard<std::mutex> held(lock);
        if (fd == -1 || flight.Empty()) return;
        ssize_t sent;
        do {
            sent = ::send(fd, flight.Data(), flight.Size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        } while (sent < 0 && errno == EINTR);
        if (sent > 0) flight.EraseFront(static_cast<size_t>(sent));
    }
};

void SocketSecureLink::SayCloseNotify() {
    // A deliberate close of an established secure link says so, so that the
    // peer can tell it from a cut; only when everything sent before it has
    // left (what waits would go with the close anyway).
    if (!m_secure || m_handshakeAway || !m_secure->Established() || m_secure->Failed() || m_secure->PeerEnded() ||
        m_streamEnded || !m_socket.IsConnected() || m_socket.QueuedBytes() > 0 || SecureOutputWaiting())
        return;
    m_secure->CloseNotify();
    m_secure->TakeOutput(m_secureOut);
    int ignored = 0;
    FlushSecureOutput(ignored);
}

void SocketSecureLink::SecureWith(std::shared_ptr<const SiteLinkKey> key, int32_t handshakeLimitMs,
                                  PlainPeerRule plainPeerAllowed) {
    m_secureKey = std::move(key);
    m_handshakeLimitMs = handshakeLimitMs;
    m_plainPeerAllowed = std::move(plainPeerAllowed);
    // The server's end: the client speaks first, so the session only waits.
    if (m_secureKey && m_socket.Descriptor() != -1 && m_socket.IsConnected() && !m_secure) {
        m_secure = std::make_shared<SecureSession>(m_secureKey, SecureSession::Role::Server);
        ArmHandshakeDeadline();
    }
}

SocketSecureLink::~SocketSecureLink() {
    HandshakeWorkers::Release(std::move(m_endedSecure));
    HandshakeWorkers::Release(std::move(m_secure));
}

void SocketSecureLink::ConnectionClosed() {
    LeaveHandshakeGate();
    // Freed at the next end or with the socket (m_endedSecure says why),
    // off the loop.
    HandshakeWorkers::Release(std::move(m_endedSecure));
    m_endedSecure = std::move(m_secure);
    m_handshakeAway = false;
    m_overdueAway = false;
    m_flightWaiting = false;
    m_plaintextHeld = false;
    m_secureOut.Release();
    m_secureSent = 0;
    m_securePlain = 0;
}

void SocketSecureLink::DescriptorClosing() {
    if (!m_stepDescriptor) return;
    {
        // A worker sending now finishes first.
        const std::lock_guard<std::mutex> held(m_stepDescriptor->lock);
        m_stepDescriptor->fd = -1;
    }
    m_stepDescriptor.reset();
}

std::shared_ptr<SocketSecureLink::StepDescriptor> SocketSecureLink::StepDescriptorOfConnection() {
    // Only the loop sets fd, so it reads it here without the lock.
    if (!m_stepDescriptor || m_stepDescriptor->fd != m_socket.Descriptor()) {
        m_stepDescriptor = std::make_shared<StepDescriptor>();
        m_stepDescriptor->fd = m_socket.Descriptor();
    }
    return m_stepDescriptor;
}

size_t SocketSecureLink::OutputHeld() const {
    if (!SecureOutputWaiting() && m_socket.QueuedBytes() == 0) return 0;
    return m_secureOut.Capacity() + (m_secure && !m_handshakeAway ? m_secure->OutputRoom() : 0);
}

void SocketSecureLink::LetSpareRoomGo() {
    if (m_secure && !m_handshakeAway) m_secure->LetOutputRoomGo();
}

void SocketSecureLink::LetInputRoomGo() {
    if (m_secure && !m_handshakeAway) m_secure->LetInputRoomGo();
}

void SocketSecureLink::OutputDrained() {
    if (SecureOutputWaiting()) return;
    SecureSession::GiveBackRoom(m_secureOut);
    LetSpareRoomGo();
}

size_t SocketSecureLink::InputRoom() const { return m_secure && !m_handshakeAway ? m_secure->InputRoom() : 0; }

size_t SocketSecureLink::InputHeld() const { return m_secure && !m_handshakeAway ? m_secure->InputHeld() : 0; }

bool SocketSecureLink::Handshaking() const { return m_secure && (m_handshakeAway || !m_secure->Established()); }

bool SocketSecureLink::HoldsSends() const { return m_secure && !SecureEstablished(); }

bool SocketSecureLink::OwnOutputFirst() const { return m_secure && (!SecureEstablished() || m_securePlain == 0); }

bool SocketSecureLink::PausedForStep() {
    if (!m_handshakeAway) return false;
    m_socket.HoldReading(SocketCore::ReadHold::HandshakeStep, true);
    return true;
}

bool SocketSecureLink::FlightWanted() const {
    if (!m_secure) return false;
    if (m_secure->FirstFlightWanted() > 0) return true;
    // A later flight of the server's handshake under way (its first step
    // taken), none waiting to be taken on.
    return m_handshakeTicket != 0 && !m_handshakeAway && !m_flightWaiting && !m_secure->FirstFlightReady() &&
           !m_secure->Established();
}

bool SocketSecureLink::FlightReady() const { return m_secure && (m_flightWaiting || m_secure->FirstFlightReady()); }

bool SocketSecureLink::PeerSaidClose() const { return m_secure && m_secure->PeerEnded(); }

bool SocketSecureLink::SecureEstablished() const { return m_secure && !m_handshakeAway && m_secure->Established(); }

bool SocketSecureLink::PassedHandshakeGate() {
    // Only the server's end waits: its session exists from the accept on,
    // in the Connected state, and the client speaks first.
    if (m_handshakeTicket != 0 || !Handshaking() || !m_socket.IsConnected()) return true;
    const SocketLife::Later later(m_life, "Socket.HandshakeGate");
    const auto wake = [later, this](uint64_t ticket) {
        // The place is this link's from now on: its bytes are read with the
        // next wake (a first flight already read is taken on at once).
        return later([ticket, this] {
            if (m_handshakeTicket != 0 || !Handshaking()) return false;
            m_handshakeTicket = ticket;
            m_socket.HoldReading(SocketCore::ReadHold::HandshakeGate, false);
            if (m_secure->FirstFlightReady()) m_socket.ReadSoon();
            return true;
        });
    };
    const auto expired = [later, this](uint64_t ticket) {
        later([ticket, this] {
            if (m_handshakeTicket == ticket) HandshakePlaceExpired();
        });
    };
    m_handshakeTicket = HandshakeGate::ForThisThread().Enter(wake, expired);
    if (m_handshakeTicket != 0) return true;
    m_socket.HoldReading(SocketCore::ReadHold::HandshakeGate, true);
    return false;
}

void SocketSecureLink::HandshakePlaceExpired() {
    // Taken back for links that waited while this one kept it. Whatever the
    // handshake is doing now (its peer owes the next flight, sends it a byte
    // at a time, or a worker has its step), it has HandshakeGate::kOwedMs
    // more: a workstation in a storm answers late but answers within that,
    // and a peer that stalls or trickles holds its SSL object no longer.
    if (!Handshaking()) return;
    LoopDeadlines::OfTheLoop().After(HandshakeGate::kOwedMs,
                                     [later = SocketLife::Later(m_life, "Socket.HandshakeFlightOverdue"), this] {
                                         later([this] { HandshakeFlightOverdue(); });
                                     });
}

void SocketSecureLink::HandshakeFlightOverdue() {
    if (!Handshaking()) return;
    // The session is a worker's until its step comes back: it ends then.
    if (m_handshakeAway) {
        m_overdueAway = true;
        return;
    }
    if (FlightWaitsUnread()) {
        LoopDeadlines::OfTheLoop().After(UnreadFlightRecheckMs,
                                         [later = SocketLife::Later(m_life, "Socket.HandshakeFlightOverdue"), this] {
                                             later([this] { HandshakeFlightOverdue(); });
                                         });
        return;
    }
    SecureLinkFailed(HandshakeFlightOverdueCause, SecureEnd::TimedOut);
}

bool SocketSecureLink::FlightWaitsUnread() const {
    // Only the system's bytes: what the session holds of a flight is the
    // start of a record the peer has not finished (a trickle).
    return m_socket.UnreadInSystem() > 0;
}

bool SocketSecureLink::ReadFlight() {
    const ReadRoom room;
    const bool first = m_secure->FirstFlightWanted() > 0;
    const size_t wanted =
        std::min(first ? m_secure->FirstFlightWanted() : m_socket.ReadSize(), static_cast<size_t>(ReadRoom::kBytes));
    const ssize_t n = ::recv(m_socket.Descriptor(), room.Bytes(), wanted, 0);
    m_socket.Received(n, wanted);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) {
        m_socket.StreamEnded(n == 0 ? 0 : errno);
        return false;
    }
    if (first && StaysPlain(room.Bytes(), static_cast<size_t>(n))) {
        m_socket.StartWake();
        m_socket.HandUp(std::string_view(room.Bytes(), static_cast<size_t>(n)));
        return false;
    }
    m_secure->Received(room.Bytes(), static_cast<size_t>(n));
    if (m_secure->Failed()) {
        SecureLinkFailed(m_secure->Failure());
        return false;
    }
    if (first) return m_secure->FirstFlightReady();
    m_flightWaiting = true;
    return true;
}

void SocketSecureLink::TakeHandshakeStep() {
    const bool first = !m_flightWaiting;
    m_flightWaiting = false;
    if (HandOverHandshakeStep() || !AdvanceHandshake() || first) return;
    HandUpWhatCameWithTheLastFlight({});
}

void SocketSecureLink::LeaveHandshakeGate() {
    if (m_handshakeTicket == 0) return;
    HandshakeGate::ForThisThread().Leave(std::exchange(m_handshakeTicket, uint64_t{0}));
}

bool SocketSecureLink::StaysPlain(const char* data, size_t size) {
    if (!m_plainPeerAllowed) return false;
    const PlainPeerRule rule = std::move(m_plainPeerAllowed);
    m_plainPeerAllowed = nullptr;
    // A TLS client begins with a handshake record (22, then version 3.x); a
    // plain frame that began so would be longer than any first message.
    const bool record = data[0] == 0x16 && (size < 2 || data[1] == 0x03);
    if (record || !rule()) return false;
    LeaveHandshakeGate();
    m_secure.reset();
    m_secureKey.reset();
    m_plainByRule = true;
    return true;
}

void SocketSecureLink::StartSecureHandshake() {
    // The state stays Connecting until the handshake is done.
    m_secure = std::make_shared<SecureSession>(m_secureKey, SecureSession::Role::Client);
    ArmHandshakeDeadline();
    AdvanceHandshake();
}

void SocketSecureLink::ArmHandshakeDeadline() {
    if (m_handshakeLimitMs <= 0) return;
    const int32_t limit = m_handshakeLimitMs;
    LoopDeadlines::OfTheLoop().After(limit, [later = SocketLife::Later(m_life, "Socket.HandshakeDeadline"), this, limit] {
        later([this, limit] { HandshakeDeadlinePassed(limit); });
    });
}

void SocketSecureLink::HandshakeDeadlinePassed(int32_t limit) {
    if (!Handshaking()) return;
    if (FlightWaitsUnread()) {
        LoopDeadlines::OfTheLoop().After(UnreadFlightRecheckMs,
                                         [later = SocketLife::Later(m_life, "Socket.HandshakeDeadline"), this, limit] {
                                             later([this, limit] { HandshakeDeadlinePassed(limit); });
                                         });
        return;
    }
    SecureLinkFailed("no handshake within " + std::to_string(limit) + " ms", SecureEnd::TimedOut);
}

bool SocketSecureLink::AdvanceHandshake() {
    const SecureSession::Step step = m_secure->Handshake();
    m_secure->TakeOutput(m_secureOut);
    if (step == SecureSession::Step::Failed) {
        SecureLinkFailed(m_secure->Failure());
        return false;
    }
    // The client's last flight waits for the first frame, which the
    // Connected handler usually queues: both then go in one segment, and
    // the server wakes once for them.
    const bool lastFlightWaits = step == SecureSession::Step::Done && m_socket.IsConnecting();
    if (!lastFlightWaits && !FlushSecureOutputOrFail()) return false;
    if (step == SecureSession::Step::Pending) return false;
    LeaveHandshakeGate();
    SecureHandshakeDone();
    return m_socket.Descriptor() != -1 && m_secure;
}

void SocketSecureLink::SecureHandshakeDone() {
    m_socket.SecureLinkUp();
    if (m_socket.Descriptor() == -1 || !m_secure) return;
    if (m_socket.QueuedBytes() == 0) {
        FlushSecureOutputOrFail();
        return;
    }
    // What waits leaves now, or with the end of the thread's cork when one holds it.
    m_socket.SendQueued();
}

bool SocketSecureLink::FlushSecureOutputOrFail() {
    int error = 0;
    if (FlushSecureOutput(error) || error == 0) return true;
    m_socket.Fail(WinsockModule::ErrorCode(error), {});
    return false;
}

void SocketSecureLink::SecureLinkFailed(const std::string& cause, SecureEnd end) {
    LeaveHandshakeGate();
    // What the session made for the peer (its alert) goes first when the
    // kernel takes it at once, so that the peer can tell why.
    if (m_secure && !m_handshakeAway) m_secure->TakeOutput(m_secureOut);
    int ignored = 0;
    if (m_socket.Descriptor() != -1 && !m_streamEnded) FlushSecureOutput(ignored);
    m_secureFailure = cause;
    m_socket.Fail(ErrSecureLink, SecureLinkEnd(end, cause));
}

bool SocketSecureLink::FlushSecureOutput(int& error) {
    error = 0;
    while (SecureOutputWaiting()) {
        ssize_t sent;
        do {
            sent = ::send(m_socket.Descriptor(), m_secureOut.Data() + m_secureSent, m_secureOut.Size() - m_secureSent, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_socket.KernelFull();
            } else {
                error = errno;
            }
            return false;
        }
        m_secureSent += static_cast<size_t>(sent);
    }
    m_secureOut.Clear();
    m_secureSent = 0;
    return true;
}

ssize_t SocketSecureLink::WriteSecureChunk(SendBuffer& plaintext) {
    for (;;) {
        if (SecureOutputWaiting()) {
            const int more = plaintext.Size() > m_securePlain ? MSG_MORE : 0;
            ssize_t sent;
            do {
                sent = ::send(m_socket.Descriptor(), m_secureOut.Data() + m_secureSent, m_secureOut.Size() - m_secureSent,
                              MSG_NOSIGNAL | more);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0) return -1;
            m_secureSent += static_cast<size_t>(sent);
            if (SecureOutputWaiting()) {
                // Part of it left: the kernel takes no more for now.
                errno = EAGAIN;
                return -1;
            }
            // A chunk's worth stays allocated only while links are busy: a
            // stream drains between its messages and takes the room again at
            // once, a link whose bulk has ended passes little through it.
            const size_t passed = m_secureOut.Size(), room = m_secureOut.Capacity();
            if (room > 2 * static_cast<size_t>(SocketCore::kSendChunk) || SecureSession::SmallBesideRoom(passed, room))
                m_secureOut.Release();
            else
                m_secureOut.Clear();
            m_secureSent = 0;
            if (m_securePlain > 0) {
                const size_t done = m_securePlain;
                m_securePlain = 0;
                return static_cast<ssize_t>(done);
            }
        }
        if (plaintext.Size() == 0) return 0;
        // The session protects the pieces where they lie (only a piece too
        // short for a record of its own is joined with what follows it).
        iovec pieces[SocketCore::kChunkPieces];
        size_t count = 0;
        const size_t n = plaintext.Gather(pieces, SocketCore::kChunkPieces, static_cast<size_t>(SocketCore::kSendChunk), count);
        if (!m_secure->Write(pieces, count)) {
            errno = EPROTO;
            return -1;
        }
        m_secure->TakeOutput(m_secureOut);
        m_securePlain = n;
    }
}

ssize_t SocketSecureLink::WriteSecureDirectly(const iovec* pieces, size_t count, size_t offered, SendBuffer& plaintext) {
    // Protected where the caller's bytes lie. Records that do not all leave
    // wait as the buffer's do: they stand for the chunk's plaintext, which
    // the caller then keeps at the front of the send buffer.
    if (!m_secure->Write(pieces, count)) {
        errno = EPROTO;
        return -1;
    }
    m_secure->TakeOutput(m_secureOut);
    m_securePlain = offered;
    return WriteSecureChunk(plaintext);
}

void SocketSecureLink::ReceiveSecure(char* buffer, size_t size, size_t capacity) {
    if (m_secure->OpensWhereTheyCame() && !m_socket.WakeEnded()) {
        HandUpWhereTheyCame(buffer, size);
        return;
    }
    m_secure->Received(buffer, size);
    if (!m_secure->Established()) {
        // The server's end (connected from the accept on) hands its steps over.
        if (m_socket.IsConnected() && HandOverHandshakeStep()) return;
        if (!AdvanceHandshake()) return;
    }
    DeliverSecurePlaintext(buffer, capacity);
}

void SocketSecureLink::HandUpWhereTheyCame(char* buffer, size_t size) {
    // As DeliverSecurePlaintext hands up what it reads, without copying
    // what came into the session first: all of it came in this one read.
    m_plaintextHeld = false;
    const std::string_view plaintext = m_secure->OpenWhereTheyCame(buffer, size);
    if (m_secure->Failed()) {
        SecureLinkFailed(m_secure->Failure());
        return;
    }
    if (plaintext.empty() || !m_socket.IsConnected()) {
        if (plaintext.empty() && m_secure->PeerEnded()) EndAtPeersClose();
        return;
    }
    m_socket.HandUp(plaintext);
    if (m_socket.Descriptor() == -1 || !m_secure) return;
    if (m_secure->PeerEnded()) EndAtPeersClose();
}

char* SocketSecureLink::StreamRoom(size_t& size) { return SecureEstablished() ? m_secure->StreamRoom(size) : nullptr; }

void SocketSecureLink::ReceivedInRoom(size_t size, char* buffer, size_t capacity) {
    m_secure->StreamRoomFilled(size);
    DeliverSecurePlaintext(buffer, capacity);
}

bool SocketSecureLink::HandOverHandshakeStep() {
    struct Result {
        SecureSession::Step step = SecureSession::Step::Pending;
        ByteRoom flight;  // what the worker did not send
        std::string opened;  // what came with the client's last flight, opened
    };
    std::shared_ptr<SecureSession> session = m_secure;
    auto result = std::make_shared<Result>();
    // The worker sends the flight it makes, unless records made before it
    // wait to leave first.
    std::shared_ptr<StepDescriptor> descriptor = SecureOutputWaiting() ? nullptr : StepDescriptorOfConnection();
    m_handshakeAway = HandshakeWorkers::Instance().Run(
        [session, result, descriptor] {
            try {
                result->step = session->Handshake();
                session->TakeOutput(result->flight);
                if (descriptor) descriptor->Send(result->flight);
                if (result->step == SecureSession::Step::Done) OpenFirstRecord(*session, result->opened);
            } catch (...) {
                result->step = SecureSession::Step::Failed;
            }
        },
        [later = SocketLife::Later(m_life, "Socket.HandshakeStep"), this, session, result] {
            later([&] {
                // A link closed meanwhile (or another connection) has no use for it.
                if (m_secure != session) return;
                HandshakeStepEnded(static_cast<int>(result->step), result->flight, result->opened);
            });
        });
    return m_handshakeAway;
}

void SocketSecureLink::OpenFirstRecord(SecureSession& session, std::string& opened) {
    // The client's last flight usually brings its first frame along: its
    // record is opened where the session was just at work (on the loop, a
    // read of a session that other links' work has long pushed out of the
    // processor's caches). What the record holds past the room, and any
    // record after it, the loop reads as it reads every other.
    char room[SecureSession::kRecordPlaintext];
    const long taken = session.Read(room, sizeof room);
    if (taken > 0) opened.assign(room, static_cast<size_t>(taken));
}

void SocketSecureLink::HandshakeStepEnded(int step, const ByteRoom& flight, std::string_view opened) {
    m_handshakeAway = false;
    m_secureOut.Append(flight.View());
    m_socket.HoldReading(SocketCore::ReadHold::HandshakeStep, false);
    if (std::exchange(m_overdueAway, false) && step != static_cast<int>(SecureSession::Step::Done)) {
        SecureLinkFailed(HandshakeFlightOverdueCause, SecureEnd::TimedOut);
        return;
    }
    if (step == static_cast<int>(SecureSession::Step::Failed)) {
        SecureLinkFailed(m_secure->Failed() ? m_secure->Failure() : SecureSession::InternalError);
        return;
    }
    if (!FlushSecureOutputOrFail() || step == static_cast<int>(SecureSession::Step::Pending)) return;
    LeaveHandshakeGate();
    SecureHandshakeDone();
    if (m_socket.Descriptor() == -1 || !m_secure) return;
    HandUpWhatCameWithTheLastFlight(opened);
}

void SocketSecureLink::HandUpWhatCameWithTheLastFlight(std::string_view opened) {
    // The client's last flight usually brings its first frame along: the
    // handshake's end is a wake of its own, which hands up first what the
    // worker that took the last step opened.
    const ReadRoom room;
    m_socket.StartWake();
    if (!opened.empty()) {
        if (!m_socket.IsConnected()) return;
        m_socket.HandUp(opened);
        if (m_socket.Descriptor() == -1 || !m_secure) return;
    }
    DeliverSecurePlaintext(room.Bytes(), ReadRoom::kBytes);
}

void SocketSecureLink::DeliverSecurePlaintext(char* buffer, size_t capacity) {
    // The plaintext is taken into the same buffer (what came is in the
    // session now) and handed up a buffer's worth at a time, as a plain
    // read hands up what one receive took, while the wake's turn lasts:
    // what a handler that ended it leaves stays in the session until the
    // loop's next pass (or until the link reads again).
    m_plaintextHeld = false;
    for (;;) {
        if (m_socket.WakeEnded()) {
            HoldPlaintext();
            return;
        }
        const long intoRoom = OpenIntoOwnersRoom();
        if (intoRoom < 0) {
            SecureLinkFailed(m_secure->Failure());
            return;
        }
        if (intoRoom > 0) {
            m_socket.HandUpInRoom(static_cast<size_t>(intoRoom));
            if (m_socket.Descriptor() == -1 || !m_secure) return;
            continue;
        }
        // A large message's body that follows is opened into the owner's
        // room once the owner has its header (OpenIntoOwnersRoom): filled
        // on into the buffer, the body's start was copied there again.
        size_t filled = 0;
        long taken = 0;
        bool bodyNext = false;
        while (!bodyNext && filled < capacity && (taken = m_secure->Read(buffer + filled, capacity - filled)) > 0) {
            filled += static_cast<size_t>(taken);
            bodyNext = m_secure->LargeBodyNext();
        }
        if (taken < 0) {
            SecureLinkFailed(m_secure->Failure());
            return;
        }
        if (filled == 0 || !m_socket.IsConnected()) {
            if (filled == 0 && m_secure->PeerEnded()) EndAtPeersClose();
            return;
        }
        m_socket.HandUp(std::string_view(buffer, filled));
        if (m_socket.Descriptor() == -1 || !m_secure) return;
        if (filled < capacity && !bodyNext) {
            if (m_secure->PeerEnded()) EndAtPeersClose();
            return;
        }
    }
}

long SocketSecureLink::OpenIntoOwnersRoom() {
    // The rest of a message that the owner has begun (a frame cut where an
    // earlier hand-up ended) is opened where the owner keeps it: handed up
    // through the buffer, it was opened there and copied into the owner's
    // room again (a secure stream's receiver copied up to every byte so).
    const size_t coming = m_secure->PlaintextBound();
    if (coming == 0 || !m_socket.IsConnected()) return 0;
    size_t wanted = 0, room = 0;
    char* const into = m_socket.OwnersRoom(coming, wanted, room);
    if (!into) return 0;
    const size_t size = std::min(wanted, room);
    size_t filled = 0;
    long taken = 0;
    while (filled < size && (taken = m_secure->Read(into + filled, size - filled, room - filled)) > 0)
        filled += static_cast<size_t>(taken);
    return taken < 0 ? -1 : static_cast<long>(filled);
}

void SocketSecureLink::EndAtPeersClose() {
    // Nothing the peer sends after its close_notify is read: the session
    // would keep it, unread, for as long as the link lived. The link ends as
    // at the end of its stream, once the owner reads again (what came before
    // the close is the owner's first: a link waiting for its turn has
    // stopped reading).
    if (m_socket.WakeEnded() || !m_socket.Reading()) {
        HoldPlaintext();
        return;
    }
    m_socket.StreamEnded(0);
}

void SocketSecureLink::HoldPlaintext() {
    m_plaintextHeld = true;
    if (!m_socket.Reading()) return;
    // What is held comes first at the link's next read. While the kernel
    // holds more of the stream, its readiness brings that read; only a link
    // that has nothing more there has it posted (a post costs the loop heap
    // blocks, once per turn of a busy link).
    if (m_socket.UnreadInSystem() > 0) return;
    m_socket.ReadSoon();
}

std::string SocketSecureLink::SecureLinkEnd(SecureEnd end, const std::string& cause) const {
    const char* how = end == SecureEnd::Refused ? " refused: " : end == SecureEnd::Lost ? " lost: " : " timed out: ";
    return "Secure link with " + m_socket.PeerAddress() + how + cause;
}
