#pragma once
// The bytes of one link that the kernel has not taken yet, in a chain of
// blocks: appending copies them in once, writing takes them from where they
// lie (a piece per block), and nothing moves as the front leaves.
//
// A block that empties goes to its thread's spare blocks, and the next
// block any buffer of the thread needs is the one that went last: the
// bytes of a busy stream are written to memory the kernel has just read,
// still in the processor's caches, and a stream allocates nothing per
// message. An emptied buffer holds no block, so a server's idle links hold
// nothing; a buffer's first block is a small one when its first bytes are
// few (a small message that waits for a cork's end).
//
// Owns: its blocks.

#include <sys/uio.h>

#include <cstddef>
#include <string_view>

class SendBuffer {
public:
    // Bytes in a block, and in a buffer's small first block.
    static constexpr size_t kBlockBytes = 65536;
    static constexpr size_t kSmallBlockBytes = 1024;

    SendBuffer() = default;
    ~SendBuffer();
    SendBuffer(const SendBuffer&) = delete;
    SendBuffer& operator=(const SendBuffer&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Appends head, then body.
    void Append(std::string_view head, std::string_view body);
    // The first waiting bytes, at most limit of them, as at most maxPieces
    // pieces (count set): the number of bytes.
    size_t Gather(struct iovec* pieces, size_t maxPieces, size_t limit, size_t& count) const;
    // The first n bytes have gone.
    void Drop(size_t n);
    // Everything goes, unsent.
    void Clear();

    struct Block;

private:
    void Append(std::string_view bytes);

    bool m_smallStart = false;  // the first block of this append is a small one
    Block* m_head = nullptr;
    Block* m_tail = nullptr;
    size_t m_headOffset = 0;  // bytes of the head block that have gone
    size_t m_size = 0;
};
