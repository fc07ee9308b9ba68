#include "Frame.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace Frame {
void WriteLength(int32_t n, char* head) {
    const auto u = static_cast<uint32_t>(n);
    head[0] = static_cast<char>(u & 0xFF);
    head[1] = static_cast<char>((u >> 8) & 0xFF);
    head[2] = static_cast<char>((u >> 16) & 0xFF);
    head[3] = static_cast<char>((u >> 24) & 0xFF);
}

std::string LengthToBytes(int32_t n) {
    std::string bytes(4, '\0');
    WriteLength(n, bytes.data());
    return bytes;
}

int32_t BytesToLength(const char* b) {
    const uint32_t u = static_cast<uint32_t>(static_cast<unsigned char>(b[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[3])) << 24;
    return static_cast<int32_t>(u);
}

std::string Encode(const std::string& message) {
    std::string frame;
    frame.reserve(message.size() + 4);
    frame = LengthToBytes(static_cast<int32_t>(message.size()));
    frame += message;
    return frame;
}
}  // namespace Frame

void FrameBuffer::AddPending(Pending pending) {
    if (pending.bytes == 0) return;
    if (m_pending.bytes == 0) m_pending = pending;
    else m_laterPending.push_back(pending);
}

bool FrameBuffer::CountSlice() {
    if (m_pending.bytes == 0) return false;
    const size_t take = std::min(m_pending.slice, m_pending.bytes);
    m_pending.bytes -= take;
    m_counted += take;
    if (m_pending.bytes == 0 && !m_laterPending.empty()) {
        m_pending = m_laterPending.front();
        m_laterPending.erase(m_laterPending.begin());
    }
    return true;
}

void FrameBuffer::Receive(std::string_view data) {
    if (data.empty()) return;
    KeepRest();
    m_view = data;
    m_viewPos = 0;
    AddPending({data.size(), Frame::ReadSlice});
}

void FrameBuffer::Append(const char* data, size_t size) {
    if (size == 0) return;
    KeepRest();
    Keep(data, size);
    AddPending({size, size});
}

void FrameBuffer::KeepRest() {
    // The message handed out last is the caller's no more once more bytes come.
    ReleaseHandedOut();
    Keep(m_view.data() + m_viewPos, m_view.size() - m_viewPos);
    m_view = {};
    m_viewPos = 0;
}

void FrameBuffer::Keep(const char* data, size_t size) {
    if (size == 0) return;
    if (m_headSize < 4) {
        const size_t take = std::min(size, 4 - m_headSize);
        std::memcpy(m_head + m_headSize, data, take);
        m_headSize += take;
        data += take;
        size -= take;
    }
    if (size == 0) return;
    if (KeptBytes() == 0) {
        m_kept.Clear();
        m_keptPos = 0;
        // Room for the whole message at once, but never more than twice
        // what the peer has sent of it.
        const int32_t n = Frame::BytesToLength(m_head);
        // The room may be one a larger message left (rooms are swapped with
        // the reader's, see MessageRoom): a link waiting for the rest of a
        // small frame does not hold it.
        if (n > 0 && m_kept.Capacity() > kIdleRoom && m_kept.Capacity() > 2 * static_cast<size_t>(n)) m_kept.Release();
        if (n > 0 && static_cast<size_t>(n) <= Frame::MaxBuffered - 4)
            m_kept.Reserve(std::min(static_cast<size_t>(n), 2 * size));
    } else if ((m_keptPos >= 65536 && m_keptPos * 2 >= m_kept.Size()) ||
               (m_keptPos > 0 && m_kept.Size() + size > m_kept.Capacity())) {
        // What was taken out goes before the room would grow for it (a link
        // that waits for its turn keeps the rest of its read here).
        m_kept.EraseFront(m_keptPos);
        m_keptPos = 0;
    }
    m_kept.Append(data, size);
}

int32_t FrameBuffer::HeaderLength() const {
    // The header bytes not kept are the first of the current read (bytes are
    // kept after the header only once it is whole).
    char bytes[4];
    std::memcpy(bytes, m_head, m_headSize);
    // A whole kept header leaves nothing to take from the read, whose view
    // may then be empty (no data pointer at all: not even 0 bytes may be copied from it).
    if (m_headSize < 4) std::memcpy(bytes + m_headSize, m_view.data() + m_viewPos, 4 - m_headSize);
    return Frame::BytesToLength(bytes);
}

std::string_view FrameBuffer::TakeFrame(size_t length) {
    const char* view = m_view.data() + m_viewPos;
    if (m_headSize < 4) {
        // The message lies in the current read.
        const size_t headRest = 4 - m_headSize;
        m_viewPos += headRest + length;
        m_headSize = 0;
        return std::string_view(view + headRest, length);
    }
    // The message starts in the kept bytes (all of them are its, when the
    // read has the rest): completed there, it is handed out from the room.
    const size_t kept = KeptBytes();
    const size_t fromView = length > kept ? length - kept : 0;
    m_kept.Append(view, fromView);
    m_viewPos += fromView;
    const std::string_view message(m_kept.Data() + m_keptPos, length);
    m_keptPos += length;
    m_handedOut = true;
    AfterKeptFrame();
    return message;
}

void FrameBuffer::AfterKeptFrame() {
    // The next frame's header moves to its place.
    m_headSize = std::min<size_t>(4, KeptBytes());
    // (An empty frame handed from a room never made leaves no data pointer:
    // not even 0 bytes may be copied from it.)
    if (m_headSize > 0) std::memcpy(m_head, m_kept.Data() + m_keptPos, m_headSize);
    m_keptPos += m_headSize;
}

bool FrameBuffer::RoomFitsAnnouncedFrame() const {
    // An idle link keeps no room for messages it is not receiving; one whose
    // read ended just after a header (a secure link's records end there)
    // keeps a room that fits the frame announced, as Keep would for its body.
    if (m_headSize < 4) return false;
    const int32_t n = Frame::BytesToLength(m_head);
    return n > 0 && m_kept.Capacity() <= 2 * static_cast<size_t>(n);
}

void FrameBuffer::ReleaseHandedOut() {
    if (!m_handedOut) return;
    m_handedOut = false;
    if (KeptBytes() == 0) {
        m_kept.Clear();
        m_keptPos = 0;
    }
}

FrameBuffer::Result FrameBuffer::Next(std::string_view& message) {
    ReleaseHandedOut();
    for (;;) {
        if (m_counted > Frame::MaxBuffered) return Result::Overflow;
        if (m_counted >= 4) {
            const int32_t n = HeaderLength();
            if (n < 0) return Result::BadLength;
            if (m_counted - 4 >= static_cast<size_t>(n)) {
                message = TakeFrame(static_cast<size_t>(n));
                m_counted -= 4 + static_cast<size_t>(n);
                return Result::Message;
            }
        }
        if (CountSlice()) continue;
        KeepRest();
        // A frame completed in the rest room ends where the bytes at hand
        // ended: a stream's next frame takes the room again at once, so it
        // stays until a read that did not end so.
        if (KeptBytes() == 0 && m_kept.Capacity() > kIdleRoom && !RoomFitsAnnouncedFrame() &&
            !std::exchange(m_restFilled, false))
            m_kept.Release();
        return Result::NeedMore;
    }
}

FrameBuffer::Result FrameBuffer::Next(std::string& message) {
    std::string_view view;
    const Result result = Next(view);
    if (result == Result::Message) message.assign(view);
    return result;
}

char* FrameBuffer::RestRoom(size_t coming, size_t& wanted, size_t& room) {
    // Only once every byte handed over is counted and kept (Next returned
    // NeedMore), for a frame the limit lets come whole.
    if (m_headSize < 4 || m_pending.bytes != 0 || m_viewPos != m_view.size()) return nullptr;
    const int32_t n = Frame::BytesToLength(m_head);
    if (n <= 0 || static_cast<size_t>(n) > Frame::MaxBuffered - 4) return nullptr;
    ReleaseHandedOut();
    const size_t length = static_cast<size_t>(n), kept = KeptBytes();
    if (kept >= length) return nullptr;
    // The frame's start moves to the room's front (what a frame handed out
    // before it left there goes).
    if (m_keptPos > 0) {
        m_kept.EraseFront(m_keptPos);
        m_keptPos = 0;
    }
    // Twice what came and is at hand, as Keep's room: a room made anew for
    // every piece copied the frame's start each time.
    const size_t fits = std::min(length, 2 * (kept + coming));
    m_kept.Reserve(fits + (fits == length ? kRoomPastFrame : 0));
    wanted = length - kept;
    room = m_kept.Capacity() - m_kept.Size();
    return m_kept.Data() + m_kept.Size();
}

void FrameBuffer::RestFilled(size_t size) {
    if (size == 0) return;
    m_kept.Extend(size);
    AddPending({size, size});
    m_restFilled = true;
}

char FrameBuffer::UnreadByte(size_t offset) const {
    if (offset < m_headSize) return m_head[offset];
    offset -= m_headSize;
    if (offset < KeptBytes()) return m_kept.Data()[m_keptPos + offset];
    return m_view[m_viewPos + offset - KeptBytes()];
}

size_t FrameBuffer::WholeFrames(size_t limit) const {
    const size_t unread = m_headSize + KeptBytes() + (m_view.size() - m_viewPos);
    size_t frames = 0;
    for (size_t at = 0; frames < limit && unread - at >= 4;) {
        char header[4];
        for (size_t b = 0; b < 4; ++b) header[b] = UnreadByte(at + b);
        const int32_t n = Frame::BytesToLength(header);
        if (n < 0 || unread - at - 4 < static_cast<size_t>(n)) break;
        at += 4 + static_cast<size_t>(n);
        ++frames;
    }
    return frames;
}

size_t FrameBuffer::Missing() const {
    if (m_counted < 4) return 0;
    const int32_t n = HeaderLength();
    return n < 0 || m_counted - 4 >= static_cast<size_t>(n) ? 0 : 4 + static_cast<size_t>(n) - m_counted;
}

void FrameBuffer::Clear() {
    m_handedOut = false;
    m_restFilled = false;
    m_headSize = 0;
    m_kept.Release();
    m_keptPos = 0;
    m_view = {};
    m_viewPos = 0;
    m_counted = 0;
    m_pending = {0, 0};
    std::vector<Pending>().swap(m_laterPending);
}
