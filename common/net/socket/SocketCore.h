#pragma once
// What the parts of a Socket (its secure link, SocketSecureLink.h, and its
// send path, SocketSendPath.h) ask of the socket they belong to, and all
// they may: the socket implements it, so a part depends on these questions
// and not on the socket's fields, and the room's picture has no circle
// (Socket -> SocketSendPath -> SocketSecureLink -> SocketCore <- Socket).
//
// Owns nothing; the answers are the socket's. Called on the socket's thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

class SocketCore {
public:
    // One send call takes at most this much. The loop ends when the kernel
    // takes no more whatever the chunk, so a larger one starves nothing: it
    // only saves calls (8192 bytes a call cost a framed stream a third of
    // its speed). A chunk is not cut where the link's segments end, nor a
    // part segment held back by the socket for the next send: on a link of
    // MTU 1500 the kernel fills its segments itself (MSG_MORE on all but the
    // last chunk, the cork of a burst), and cutting saved under 1.5 % of the
    // segments for about a quarter more of the sender's CPU
    // (docs/performance.md).
    static constexpr int kSendChunk = 262144;
    // A chunk's pieces: the send buffer's blocks it spans (and a partial one
    // at each end), or held bodies and their heads (two pieces a frame).
    static constexpr size_t kChunkPieces = 64;

    // Why reading is stopped: each party holds and lets go of a reason of
    // its own, and the descriptor is read while none holds it.
    enum class ReadHold : uint8_t { Owner = 1, Pause = 2, HandshakeGate = 4, HandshakeStep = 8 };

    // The connection's descriptor (-1: none).
    virtual int Descriptor() const = 0;
    // What the kernel holds of the stream that has not been read yet.
    virtual size_t UnreadInSystem() const = 0;
    // The stream is up (the Connected state), or its connect is under way
    // (the Connecting state: at the client's end, until the handshake is done).
    virtual bool IsConnected() const = 0;
    virtual bool IsConnecting() const = 0;
    // The peer's address and port ("192.0.2.1:16378"), for messages.
    virtual std::string PeerAddress() const = 0;
    // An owner listens to the socket's events.
    virtual bool HasHandler() const = 0;
    // Bytes the owner queued that have not left yet.
    virtual size_t QueuedBytes() const = 0;
    // What was queued leaves (at the cork's end while the thread's cork holds it).
    virtual void SendQueued() = 0;
    // A write met a full kernel buffer: nothing is written before the
    // descriptor's next write event (KernelFull watches for it).
    virtual bool WriteBlocked() const = 0;
    virtual void KernelFull() = 0;
    // The link failed with number (an error of the socket's numbering): it is
    // closed and the owner told; description "" says the number's own text.
    virtual void Fail(int32_t number, const std::string& description) = 0;
    virtual void RaiseSendProgress(size_t sent, size_t remaining) = 0;
    virtual void RaiseSendComplete() = 0;

    // Reading: held or let go for a reason, whether it is on, a read at the
    // loop's next turn (of what a part holds back).
    virtual void HoldReading(ReadHold reason, bool held) = 0;
    // A receive of the stream asked for that many bytes and returned n (errno
    // as it left it): when it took less, or found nothing, the kernel holds
    // nothing more until the descriptor's next readable event.
    virtual void Received(ssize_t n, size_t asked) = 0;
    // How much one receive of the stream takes (the owner's read size).
    virtual size_t ReadSize() const = 0;
    virtual bool Reading() const = 0;
    virtual void ReadSoon() = 0;
    // A wake's hand-ups: a new wake begins (from a part's own event), data
    // handed up to the owner (DataReceived), and whether the owner ended
    // the wake's turn.
    virtual void StartWake() = 0;
    virtual void HandUp(std::string_view data) = 0;
    // The owner's room for the rest of a message begun (SocketEvent::
    // ReceiveRoom), and size bytes written there handed up (DataInRoom).
    virtual char* OwnersRoom(size_t coming, size_t& wanted, size_t& room) = 0;
    virtual void HandUpInRoom(size_t size) = 0;
    virtual bool WakeEnded() const = 0;
    // The stream ended (errnoValue 0) or failed, as a read found.
    virtual void StreamEnded(int errnoValue) = 0;
    // The secure link's handshake is done: the client's end is connected
    // now (Connected), the server's says so (HandshakeDone).
    virtual void SecureLinkUp() = 0;

protected:
    ~SocketCore() = default;
};
