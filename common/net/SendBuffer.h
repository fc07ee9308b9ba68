#pragma once
// The bytes of one link that the kernel has not taken yet, in one ring of
// bytes: appending copies them in once, writing takes them from where they
// lie (at most two pieces, where the ring wraps), and nothing moves as the
// front leaves. A stream that keeps its link busy reuses the same room for
// every message.
//
// An emptied buffer keeps no room: the room goes to its thread's few spare
// rooms (the links of a thread are served one after the other, so a
// handful serves them all), and the next buffer of the thread that needs one
// takes it from there. A server's idle links hold nothing, and a busy one
// allocates nothing per message.
//
// Owns: its room (or none).

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string_view>

class SendBuffer {
public:
    SendBuffer() = default;
    ~SendBuffer();
    SendBuffer(const SendBuffer&) = delete;
    SendBuffer& operator=(const SendBuffer&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    void Append(std::string_view bytes);
    // The first waiting bytes, at most limit of them, as at most maxPieces
    // pieces (count set): the number of bytes.
    size_t Gather(struct iovec* pieces, size_t maxPieces, size_t limit, size_t& count) const;
    // The first n bytes have gone.
    void Drop(size_t n);
    // Everything goes, unsent.
    void Clear();

private:
    struct Room {
        std::unique_ptr<char[]> bytes;
        size_t capacity = 0;
    };
    void Reserve(size_t total);
    void CopyIn(size_t at, std::string_view bytes);
    void GiveRoomBack();
    static Room TakeSpareRoom(size_t atLeast, bool largest);

    Room m_room;
    size_t m_start = 0;  // where the first waiting byte lies
    size_t m_size = 0;
};
