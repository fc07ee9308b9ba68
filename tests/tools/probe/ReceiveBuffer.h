#pragma once
// The bytes a blocking peer has received and not yet taken out as frames.
// A read or a decryption writes straight into its room at the end; frames
// are taken from the front by moving an offset, never by erasing the front.
// The unread bytes move to the front only when the room behind them runs
// short, and the offset goes back to the start whenever everything has been
// read: each byte moves at most once, and once the room has grown to the
// largest message a stream of messages allocates and frees nothing (a peer
// that freed a block's room after each message made the allocator give the
// memory back to the kernel and fault it in again for the next one).
//
// Owns: its room.

#include <cstddef>
#include <string>
#include <string_view>

namespace Probe {

class ReceiveBuffer {
public:
    // Room for at least size more bytes after the unread ones; Filled tells
    // how many were written there. The pointer is valid until the next call.
    char* Room(size_t size);
    void Filled(size_t size);
    std::string_view Unread() const { return std::string_view(m_bytes.data() + m_begin, m_end - m_begin); }
    // The first size unread bytes have been taken out.
    void Consume(size_t size);
    void Clear();

private:
    std::string m_bytes;  // the room; the unread bytes are [m_begin, m_end)
    size_t m_begin = 0;
    size_t m_end = 0;
};

}  // namespace Probe
