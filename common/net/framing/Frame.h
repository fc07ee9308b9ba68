#pragma once
// The frame of every TCP link: a signed 32-bit little-endian length N, then N
// bytes of message. N = 0 is the keep-alive frame. Frames follow each other
// directly and may arrive split over reads or several in one read.
//
// FrameBuffer takes whole frames out of the received bytes. An end drops the
// link when more than MaxBuffered bytes wait (counted before any frame is
// taken out), so a message longer than MaxBuffered - 4 bytes can never be
// received and no length from the network is allocated unchecked. A negative
// length cannot be a frame: the link is dropped at once.

#include <cstdint>
#include <string>

#include "ByteRoom.h"
#include <string_view>
#include <vector>

namespace Frame {
constexpr size_t MaxBuffered = 524288;
// The bytes of one read count into the buffer in slices of at most this
// much, frames taken out after each: the limit above is counted as for reads
// of 8192 bytes, whatever one read brings, so a legal message followed at
// once by another never passes it.
constexpr size_t ReadSlice = 8192;
// The 4-byte header for a message of length n.
std::string LengthToBytes(int32_t n);
// The same, written to the four bytes at head (no string made).
void WriteLength(int32_t n, char* head);
int32_t BytesToLength(const char* fourBytes);
// Header + message, ready for one SendData.
std::string Encode(const std::string& message);
}  // namespace Frame

// Frames are taken out where the bytes lie: a frame whole within one read is
// handed over as a view of the read (or copied once, into a string); only
// the start of a frame that the read does not complete is kept, and the
// message it becomes is handed over from the kept room without another copy.
//
// Owns: the kept start of the next frame. Does not own: the bytes of the
// read being taken apart (see Receive).
class FrameBuffer {
public:
    enum class Result { Message, NeedMore, Overflow, BadLength };

    // One read's bytes, counted in slices of Frame::ReadSlice. They are not
    // copied: they must stay valid until Next has returned NeedMore (which
    // keeps what is left), the buffer is cleared or KeepRest is called. A
    // read handed over while an earlier one is still being taken apart (a
    // handler that let the event loop run) follows that one's bytes.
    void Receive(std::string_view data);
    // Bytes copied in and counted at once, as one slice.
    void Append(const char* data, size_t size);
    void Append(const std::string& data) { Append(data.data(), data.size()); }
    // Takes the next whole frame out: message is a view of it where it lies
    // (in the read, or in the buffer's own room for a frame that came in
    // pieces), valid until the next call on the buffer or the end of the
    // read's bytes, whichever comes first.
    Result Next(std::string_view& message);
    // The same, copied into message.
    Result Next(std::string& message);
    // After Next returned NeedMore for a frame whose header is whole: the
    // room where the bytes it still lacks may be written straight (wanted
    // is set to them; room to the bytes writable there, a few more than
    // wanted when the room holds the whole frame: a writer may put a trailer
    // of its own past what it writes), or nullptr. The room fits no more of
    // the frame than twice what has come (kept) and is coming: coming, an
    // upper bound of the bytes at hand, keeps a peer that announces a large
    // frame and sends little of it from making the room take the whole frame.
    char* RestRoom(size_t coming, size_t& wanted, size_t& room);
    // size bytes (no more than wanted) were written at RestRoom: they count
    // as one slice, as an Append would.
    void RestFilled(size_t size);
    // Copies the bytes of the current read that are still needed, so that
    // they no longer depend on the caller's buffer.
    void KeepRest();
    void Clear();
    // Bytes counted into the buffer and not yet taken out.
    size_t Size() const { return m_counted; }
    // The room it keeps of the peer's bytes (a read's bytes that it was
    // handed and has not kept are not its own).
    size_t Room() const { return m_kept.Capacity(); }
    // After Next returned NeedMore: the bytes the frame begun still lacks
    // (0 while its header is not whole).
    size_t Missing() const;
    // How many whole frames the unread bytes hold, counted up to limit (a
    // reader uses it to tell a link with a short queue from a busy one; a
    // negative length ends the count, Next reports it).
    size_t WholeFrames(size_t limit) const;

private:
    // Bytes waiting to be counted: the rest of one read (or Append) and the
    // size of its slices.
    struct Pending {
        size_t bytes;
        size_t slice;
    };
    void AddPending(Pending pending);
    bool CountSlice();
    // The unread bytes are: the kept header (m_head, m_headSize bytes), the
    // kept bytes after it (m_kept from m_keptPos; only when the header is
    // whole), then the current read (m_view from m_viewPos).
    void Keep(const char* data, size_t size);
    int32_t HeaderLength() const;
    std::string_view TakeFrame(size_t length);
    void AfterKeptFrame();
    // The kept room held the message handed out last: what it no longer
    // needs goes now.
    void ReleaseHandedOut();
    bool RoomFitsAnnouncedFrame() const;
    size_t KeptBytes() const { return m_kept.Size() - m_keptPos; }
    // The unread byte at offset, over the kept header, the kept bytes and the current read.
    char UnreadByte(size_t offset) const;
    // Room an emptied buffer may keep: a server holds one per workstation,
    // so an idle link keeps little more than the string itself.
    static constexpr size_t kIdleRoom = 256;
    // What a rest room holds past the frame's end (RestRoom).
    static constexpr size_t kRoomPastFrame = 16;

    char m_head[4] = {};
    size_t m_headSize = 0;
    // Not a string: RestRoom's bytes are written where nothing wrote before.
    ByteRoom m_kept;
    size_t m_keptPos = 0;
    bool m_handedOut = false;  // the last message handed out lies in m_kept
    bool m_restFilled = false;  // bytes came into RestRoom since the last NeedMore
    std::string_view m_view;
    size_t m_viewPos = 0;
    size_t m_counted = 0;
    Pending m_pending{0, 0};
    std::vector<Pending> m_laterPending;
};
