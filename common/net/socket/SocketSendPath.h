#pragma once
// The send path of one Socket: direct sends from the caller's buffers, the
// writes from the send buffer (in chunks), the thread's cork, and the
// SendProgress and SendComplete reports.
//
// Part of Socket (Socket.h says what a send does): it works on its socket's
// descriptor, state and send buffer, and raises the socket's events.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

class Socket;

class SocketSendPath {
    friend class Socket;
    friend class SocketSecureLink;

public:
    explicit SocketSendPath(Socket& socket) : m_socket(socket) {}
    SocketSendPath(const SocketSendPath&) = delete;
    SocketSendPath& operator=(const SocketSendPath&) = delete;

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
    void DropSent(size_t sent);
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
    // The descriptor is gone: no completion is owed and no cork is on.
    void ConnectionClosed();
    size_t m_completionsDue = 0;  // SendComplete reports the posted notice owes
    bool m_burstCorked = false;  // the descriptor is corked until the notice arrives
    bool m_inSend = false;
    bool m_corked = false;  // queued for the end of the thread's cork

    Socket& m_socket;
};
