#pragma once
// The send path of one Socket: the send buffer, direct sends from the
// caller's buffers, the writes from the send buffer (in chunks), the
// thread's cork, and the SendProgress and SendComplete reports.
//
// Part of Socket (Socket.h says what a send does). It keeps its own fields
// and asks its socket only what SocketCore offers; on a secure link it asks
// the link (SocketSecureLink) to protect what leaves.
//
// Owns: the send buffer and the state of the sends under way.
// Does not own: the descriptor, the socket's life, the secure link.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "SendBuffer.h"

class SocketCore;
class SocketLife;
class SocketSecureLink;

class SocketSendPath {
public:
    SocketSendPath(SocketCore& socket, SocketLife& life, SocketSecureLink& secureLink)
        : m_socket(socket), m_life(life), m_secureLink(secureLink) {}
    SocketSendPath(const SocketSendPath&) = delete;
    SocketSendPath& operator=(const SocketSendPath&) = delete;

    // Sends head, then body, on the connected link: at once from where they
    // lie when nothing waits before them, else through the send buffer (a
    // body that keeper keeps alive is held there, not copied).
    void Send(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper);
    // Bytes queued and not yet taken by the kernel.
    size_t QueuedBytes() const { return m_sendBuffer.Size(); }
    // What waits leaves: at the cork's end while a cork holds it, else now.
    void SendQueued();
    // At the descriptor's write event: writes what waits while the kernel takes it.
    void SendOnWriteEvent() { SendSomeData(false); }
    // Before a deliberate close: what waits for the thread's cork leaves
    // first, as it would have without the cork.
    void WriteCorkedBeforeClose();
    // The descriptor is gone: what was not sent goes with it, no completion
    // is owed and no cork is on.
    void ConnectionClosed();

    // The thread's cork (Socket::SendCork): its depth, and at the end of the
    // last one the sends that waited for it. Under a cork, a send that
    // leaves less than kCorkBytes queued waits for its end.
    static void CorkBegins();
    static void CorkEnds();
    static constexpr size_t kCorkBytes = 16384;

private:
    // Writes what waits while the kernel takes it.
    void SendSomeData(bool postCompletion);
    // True when a send of this many bytes may leave at once from the
    // caller's buffers: nothing waits before it, the link is writable and
    // plain, and no cork holds it.
    bool SendsDirectly(size_t bytes) const;
    // Writes head and body from where they lie while the kernel takes each
    // chunk whole, keeps the rest in the send buffer, then reports.
    void SendDirectly(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper);
    // SendProgress for each chunk of a direct send that the kernel took
    // (taken bytes), raised once the rest is safe in the buffer.
    void ReportDirectProgress(size_t taken);
    // True while a cork is alive and the queue, with bytes more, stays below its share.
    bool CorkHolds(size_t bytes) const;
    // Under a cork: the send waits for its end (false when it must go now).
    bool WaitForCork();
    void SendCorked();
    void WriteQueueQuietly();
    // Writes the next chunk of the send buffer, at most kSendChunk bytes
    // (EINTR tried again): the bytes the kernel took, or -1 with errno.
    ssize_t WriteChunk();
    void PostSendComplete();
    void OnSendCompleteMessage();
    // A direct send made while an earlier send's completion notice is
    // still on its way (the caller sends a burst in one pass of the loop):
    // the descriptor is corked, so that the kernel joins each message's
    // last part segment to the next message instead of pushing it alone;
    // that notice, at the pass's end, takes the cork off and the last
    // part leaves. A lone send is pushed at once.
    void CorkBurst();
    void UncorkBurst();

    // What the kernel has not taken yet (on a secure link: as plaintext,
    // until the records that protect it have left).
    SendBuffer m_sendBuffer;
    size_t m_completionsDue = 0;  // SendComplete reports the posted notice owes
    bool m_burstCorked = false;  // the descriptor is corked until the notice arrives
    bool m_inSend = false;
    bool m_corked = false;  // queued for the end of the thread's cork

    SocketCore& m_socket;
    SocketLife& m_life;
    SocketSecureLink& m_secureLink;
};
