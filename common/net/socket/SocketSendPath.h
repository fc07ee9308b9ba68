#pragma once
// The send path of one Socket: direct sends from the caller's buffers, the
// writes from the send buffer (in chunks, with the kernel's segments in
// mind), the thread's cork, and the SendProgress and SendComplete reports.
//
// Part of Socket (Socket.h says what a send does): it works on its socket's
// descriptor, state and send buffer, and raises the socket's events.

#include <sys/types.h>

#include <chrono>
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
    // Writes what waits while the kernel takes it. final: the loop's write
    // event (or a cork's end), which writes everything; otherwise a part
    // segment held back by a large send stays (WriteLimit).
    void SendSomeData(bool postCompletion, bool final);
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
    // Writes the next chunk of the send buffer (EINTR tried again): the bytes the
    // kernel took, or -1 with errno.
    ssize_t WriteChunk(size_t limit);
    // How much the next write from the send buffer takes: a chunk that more
    // follows ends where a segment ends; the last one is written whole,
    // except the rest of a large send outside the loop's write event
    // (final false), which leaves in whole segments: 0 when less than one waits.
    size_t WriteLimit(bool final) const;
    // bytes cut down to whole segments of the link (bytes when its segment is not known).
    size_t WholeSegments(size_t bytes) const;
    // True when a large send left at once less than kStreamGapMs ago.
    bool FollowsALargeSend() const;
    // The next chunk of a write of bytes: all of them up to kSendChunk,
    // otherwise whole segments up to it (more follows).
    size_t ChunkOf(size_t bytes) const;
    // Looks up the link's segment size again now and then (it grows with the peer's window).
    void RefreshSegment(bool now);
    // A part segment waits in the send buffer: the loop's next pass writes it.
    void HoldPartSegment();
    void DropSent(size_t sent);
    void PostSendComplete();
    void OnSendCompleteMessage(uint64_t serial);
    size_t m_completionsDue = 0;  // SendComplete reports the posted notice owes
    bool m_inSend = false;
    bool m_corked = false;  // queued for the end of the thread's cork
    // The link's segment size (0: not known), and the writes left before it is looked up again.
    size_t m_segment = 0;
    int m_writesBeforeSegmentLook = 0;
    bool m_partSegmentHeld = false;  // the send buffer ends with a part segment held back for the loop's next pass
    std::chrono::steady_clock::time_point m_lastLargeSend;  // when the last large send left at once

    Socket& m_socket;
};
