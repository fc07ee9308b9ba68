#include "SocketSendPath.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "SocketCore.h"
#include "SocketLife.h"
#include "SocketSecureLink.h"
#include "WinsockModule.h"

namespace {
// The thread's cork: how many SendCork objects are alive, and the sends of
// the sockets that wait for the last one's end.
struct Cork {
    int depth = 0;
    std::vector<std::pair<SocketLife::Later, SocketSendPath*>> waiting;
};
Cork& ThreadCork() {
    static thread_local Cork cork;
    return cork;
}
}  // namespace

void SocketSendPath::CorkBegins() { ++ThreadCork().depth; }

void SocketSendPath::CorkEnds() {
    Cork& cork = ThreadCork();
    if (cork.depth > 1) {
        --cork.depth;
        return;
    }
    // Sends made while these go out (a completion's handler) go at once.
    std::vector<std::pair<SocketLife::Later, SocketSendPath*>> waiting;
    waiting.swap(cork.waiting);
    cork.depth = 0;
    for (const auto& [later, path] : waiting) later([path = path] { path->SendCorked(); });
}

namespace {
// The pieces of head and body from offset on, at most limit bytes: count set, bytes returned.
size_t PiecesFrom(std::string_view head, std::string_view body, size_t offset, size_t limit, iovec* pieces,
                  size_t& count) {
    count = 0;
    size_t bytes = 0;
    for (std::string_view piece : {head, body}) {
        if (offset >= piece.size()) {
            offset -= piece.size();
            continue;
        }
        const size_t take = std::min(piece.size() - offset, limit - bytes);
        if (take == 0) break;
        pieces[count++] = iovec{const_cast<char*>(piece.data()) + offset, take};
        bytes += take;
        offset = 0;
    }
    return bytes;
}
}  // namespace

void SocketSendPath::Send(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    if (SendsDirectly(head.size() + body.size())) {
        SendDirectly(head, body, std::move(keeper));
        return;
    }
    m_sendBuffer.Append(head, body, std::move(keeper));
    SendQueued();
}

void SocketSendPath::SendQueued() {
    if (WaitForCork()) return;
    SendSomeData(true);
}

void SocketSendPath::WriteCorkedBeforeClose() {
    if (!m_corked) return;
    m_corked = false;
    if (m_socket.Descriptor() != -1 && m_socket.IsConnected()) WriteQueueQuietly();
}

bool SocketSendPath::SendsDirectly(size_t bytes) const {
    // A secure link protects a chunk only once the previous chunk's records
    // have all left, and not before its handshake is done.
    const bool secureReady = !m_secureLink.Active() || (m_secureLink.SecureEstablished() && !m_secureLink.SecureOutputWaiting());
    return m_sendBuffer.Empty() && !m_inSend && !m_socket.WriteBlocked() && secureReady && m_socket.Descriptor() != -1 && !CorkHolds(bytes);
}

void SocketSendPath::SendDirectly(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    if (m_completionsDue > 0) CorkBurst();
    const size_t total = head.size() + body.size();
    size_t taken = 0;
    int error = 0;
    bool blocked = false;
    while (taken < total) {
        iovec pieces[2];
        size_t count = 0;
        const size_t offered =
            PiecesFrom(head, body, taken, std::min(total - taken, static_cast<size_t>(SocketCore::kSendChunk)), pieces, count);
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // More behind this chunk: let the kernel fill whole segments; the last chunk pushes.
        const int more = total - taken > offered ? MSG_MORE : 0;
        ssize_t sent;
        if (m_secureLink.Active()) {
            sent = m_secureLink.WriteSecureDirectly(pieces, count, offered, m_sendBuffer);
        } else {
            do {
                sent = ::sendmsg(m_socket.Descriptor(), &message, MSG_NOSIGNAL | more);
            } while (sent < 0 && errno == EINTR);
        }
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) blocked = true;
            else error = errno;
            break;
        }
        taken += static_cast<size_t>(sent);
        // Part of a chunk: the kernel takes no more for now.
        if (static_cast<size_t>(sent) < offered) {
            blocked = true;
            break;
        }
    }
    if (error != 0) {
        // As a failed write from the buffer: the link goes, and nothing of this send is kept.
        m_socket.Fail(WinsockModule::ErrorCode(error), {});
        return;
    }
    // Only what the kernel did not take is kept (a held body's rest by
    // reference, the rest copied), before any handler runs.
    m_sendBuffer.Append(head.substr(std::min(taken, head.size())), body.substr(taken > head.size() ? taken - head.size() : 0),
                        std::move(keeper));
    if (blocked) {
        m_socket.KernelFull();
    }
    ReportDirectProgress(taken);
}

void SocketSendPath::ReportDirectProgress(size_t taken) {
    // Sends the handlers make meanwhile wait in the buffer behind this one,
    // as they would behind a send from the buffer.
    m_inSend = true;
    for (size_t reported = 0; reported < taken && m_socket.HasHandler();) {
        const size_t chunk = std::min(taken - reported, static_cast<size_t>(SocketCore::kSendChunk));
        reported += chunk;
        const size_t remaining = taken - reported + m_sendBuffer.Size();
        m_socket.RaiseSendProgress(chunk, remaining);
    }
    m_inSend = false;
    if (!m_socket.HasHandler() || m_socket.Descriptor() == -1 || !m_socket.IsConnected()) return;
    if (m_sendBuffer.Empty()) {
        m_secureLink.OutputDrained();
        PostSendComplete();
    } else if (!m_socket.WriteBlocked()) SendSomeData(true);
}

ssize_t SocketSendPath::WriteChunk() {
    if (m_secureLink.Active()) return m_secureLink.WriteSecureChunk(m_sendBuffer);
    iovec pieces[SocketCore::kChunkPieces];
    size_t count = 0;
    const size_t n =
        m_sendBuffer.Gather(pieces, SocketCore::kChunkPieces, static_cast<size_t>(SocketCore::kSendChunk), count);
    // More queued behind this chunk: let the kernel fill whole segments
    // instead of pushing each chunk on its own; the last chunk pushes.
    const int more = m_sendBuffer.Size() > n ? MSG_MORE : 0;
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t sent;
    do {
        sent = ::sendmsg(m_socket.Descriptor(), &message, MSG_NOSIGNAL | more);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void SocketSendPath::SendSomeData(bool postCompletion) {
    if (m_inSend || QueuedBytes() == 0 || m_socket.WriteBlocked()) return;
    // The handshake's end sends what waits.
    if (m_secureLink.HoldsSends()) return;
    // No nested send: data queued by a handler meanwhile is sent by this loop.
    m_inSend = true;
    while (m_socket.IsConnected()) {
        const ssize_t sent = WriteChunk();
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // What waits now waits for the kernel; its write event writes all of it.
                m_socket.KernelFull();
            } else {
                const int32_t code = WinsockModule::ErrorCode(errno);
                m_inSend = false;
                m_socket.Fail(code, {});
                return;
            }
            break;
        }
        m_sendBuffer.Drop(static_cast<size_t>(sent));
        const size_t remaining = QueuedBytes();
        m_socket.RaiseSendProgress(static_cast<size_t>(sent), remaining);
        if (QueuedBytes() == 0) {
            m_secureLink.OutputDrained();
            if (!m_socket.HasHandler()) break;
            if (postCompletion) PostSendComplete();
            else m_socket.RaiseSendComplete();
            break;
        }
    }
    m_inSend = false;
}

bool SocketSendPath::CorkHolds(size_t bytes) const { return ThreadCork().depth > 0 && QueuedBytes() + bytes < kCorkBytes; }

bool SocketSendPath::WaitForCork() {
    Cork& cork = ThreadCork();
    if (!CorkHolds(0)) return false;
    if (!m_corked) {
        m_corked = true;
        cork.waiting.emplace_back(SocketLife::Later(m_life, "Socket.SendData"), this);
    }
    return true;
}

void SocketSendPath::WriteQueueQuietly() {
    // As much as the kernel takes now; a failure is the close's to report,
    // so nothing is raised here.
    if (m_secureLink.HoldsSends()) return;
    while (QueuedBytes() > 0) {
        const ssize_t sent = WriteChunk();
        if (sent <= 0) return;
        m_sendBuffer.Drop(static_cast<size_t>(sent));
    }
}

void SocketSendPath::SendCorked() {
    if (!m_corked) return;
    m_corked = false;
    SendSomeData(true);
}

void SocketSendPath::PostSendComplete() {
    // One notice on its way reports every send that completes before it
    // arrives (a posted notice is a heap block: one per send was one per
    // message of a stream). A notice for a descriptor that has been closed
    // since is not this socket's: it is not made.
    if (m_completionsDue > 0) {
        ++m_completionsDue;
        return;
    }
    if (m_life.Post("Socket.WinsockProc", [this] { OnSendCompleteMessage(); })) m_completionsDue = 1;
}

void SocketSendPath::CorkBurst() {
    if (m_burstCorked) return;
    const int on = 1;
    m_burstCorked = ::setsockopt(m_socket.Descriptor(), IPPROTO_TCP, TCP_CORK, &on, sizeof(on)) == 0;
}

void SocketSendPath::UncorkBurst() {
    if (!m_burstCorked) return;
    m_burstCorked = false;
    // Taking the cork off pushes what it held.
    const int off = 0;
    ::setsockopt(m_socket.Descriptor(), IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
}

void SocketSendPath::ConnectionClosed() {
    m_sendBuffer.Clear();
    m_completionsDue = 0;
    m_burstCorked = false;
    // A cork's end is not made for the next connection (its call was asked for on this one).
    m_corked = false;
}

void SocketSendPath::OnSendCompleteMessage() {
    if (m_socket.Descriptor() == -1) return;
    UncorkBurst();
    // Sends completed by the handlers below post a notice of their own.
    for (size_t due = std::exchange(m_completionsDue, size_t{0}); due > 0 && m_socket.HasHandler() && m_socket.Descriptor() != -1; --due)
        m_socket.RaiseSendComplete();
}

