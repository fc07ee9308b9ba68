#pragma once
// The bytes of one link that the kernel has not taken yet, in a chain of
// blocks: appending copies them in once, writing takes them from where they
// lie (a piece per block), and nothing moves as the front leaves.
//
// A large body whose owner lets it be held (Append with a keeper) is not
// copied: the chain keeps a reference to it (the keeper) and the kernel
// reads it where the caller made it; only its head (a frame's header) is
// copied, into the block before it or a small room of its own.
//
// A block that empties goes to its thread's spare blocks, and the next
// block any buffer of the thread needs is the one that went last: the
// bytes of a busy stream are written to memory the kernel has just read,
// still in the processor's caches, and a stream allocates nothing per
// message. An emptied buffer holds no block (and no held body), so a
// server's idle links hold nothing; a buffer's first block is a small one
// when its first bytes are few (a small message that waits for a cork's end).
//
// Owns: its blocks. Shares: the held bodies, until they have gone.

#include <sys/uio.h>

#include <cstddef>
#include <memory>
#include <string_view>

class SendBuffer {
public:
    // Bytes in a block, and in a buffer's small first block.
    static constexpr size_t kBlockBytes = 65536;
    static constexpr size_t kSmallBlockBytes = 1024;
    // The room for the head of a held body that has no block to go into.
    static constexpr size_t kHeadRoomBytes = 16;
    // A body smaller than this is copied even when it could be held: a
    // piece of its own would cost the writes more than the copy.
    static constexpr size_t kHeldAtLeast = 4096;

    SendBuffer() = default;
    ~SendBuffer();
    SendBuffer(const SendBuffer&) = delete;
    SendBuffer& operator=(const SendBuffer&) = delete;

    size_t Size() const { return m_size; }
    bool Empty() const { return m_size == 0; }
    // Appends head, then body (both copied).
    void Append(std::string_view head, std::string_view body);
    // The same, but body lies in memory that keeper keeps alive and
    // unchanged: it is held (not copied) until it has gone, when it is
    // large enough to be worth a piece of its own.
    void Append(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper);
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
    // A block of this capacity at the end of the chain.
    void AddBlock(size_t capacity);

    bool m_smallStart = false;  // the first block of this append is a small one
    Block* m_head = nullptr;
    Block* m_tail = nullptr;
    size_t m_headOffset = 0;  // bytes of the head block that have gone
    size_t m_size = 0;
};
