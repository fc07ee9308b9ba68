#include "SendBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// A block's bytes follow it in the same heap block.
struct SendBuffer::Block {
    Block* next = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    char* Bytes() const { return reinterpret_cast<char*>(const_cast<Block*>(this) + 1); }

    static Block* Make(size_t capacity) {
        Block* block = new (::operator new(sizeof(Block) + capacity)) Block;
        block->capacity = capacity;
        return block;
    }
    static void Free(Block* block) {
        block->~Block();
        ::operator delete(block);
    }
};

namespace {
// Spare blocks a thread keeps, of each size: enough for the longest queue a
// server lets a link have (SocketServer's send queue limit, 16 MiB) and for
// many links' small first blocks at once. A block beyond that goes back to
// the allocator (from the heap: blocks are far below the size the allocator
// maps on its own, HeapThresholds).
constexpr size_t kSpareBlocks = 256;
constexpr size_t kSpareSmallBlocks = 1024;

// Last in, first out: the block taken is the one whose bytes were read last.
struct SpareStack {
    SendBuffer::Block* top = nullptr;
    size_t count = 0;
};
// Trivially destroyed, so that a buffer that goes after its thread's spares
// (a static one at exit) can still tell.
thread_local bool t_sparesGone = false;
struct SpareBlocks {
    SpareStack large;
    SpareStack small;
    ~SpareBlocks();
};
thread_local SpareBlocks t_spares;

void FreeStack(SpareStack& stack) {
    while (SendBuffer::Block* block = stack.top) {
        stack.top = block->next;
        SendBuffer::Block::Free(block);
    }
    stack.count = 0;
}

SpareBlocks::~SpareBlocks() {
    t_sparesGone = true;
    FreeStack(large);
    FreeStack(small);
}

SendBuffer::Block* TakeBlock(size_t capacity) {
    if (!t_sparesGone) {
        SpareStack& stack = capacity == SendBuffer::kBlockBytes ? t_spares.large : t_spares.small;
        if (SendBuffer::Block* block = stack.top) {
            stack.top = block->next;
            --stack.count;
            block->next = nullptr;
            block->used = 0;
            return block;
        }
    }
    return SendBuffer::Block::Make(capacity);
}

void GiveBlockBack(SendBuffer::Block* block) {
    if (!t_sparesGone) {
        const bool large = block->capacity == SendBuffer::kBlockBytes;
        SpareStack& stack = large ? t_spares.large : t_spares.small;
        if (stack.count < (large ? kSpareBlocks : kSpareSmallBlocks)) {
            block->next = stack.top;
            stack.top = block;
            ++stack.count;
            return;
        }
    }
    SendBuffer::Block::Free(block);
}
}  // namespace

SendBuffer::~SendBuffer() { Clear(); }

void SendBuffer::Append(std::string_view head, std::string_view body) {
    // The first block is a small one when the whole send is small.
    m_smallStart = !m_tail && head.size() + body.size() <= kSmallBlockBytes;
    Append(head);
    Append(body);
}

void SendBuffer::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!m_tail || m_tail->used == m_tail->capacity) {
            const bool small = !m_tail && m_smallStart;
            Block* block = TakeBlock(small ? kSmallBlockBytes : kBlockBytes);
            if (m_tail) m_tail->next = block;
            else m_head = block;
            m_tail = block;
        }
        const size_t take = std::min(bytes.size(), m_tail->capacity - m_tail->used);
        std::memcpy(m_tail->Bytes() + m_tail->used, bytes.data(), take);
        m_tail->used += take;
        m_size += take;
        bytes.remove_prefix(take);
    }
}

size_t SendBuffer::Gather(iovec* pieces, size_t maxPieces, size_t limit, size_t& count) const {
    count = 0;
    size_t bytes = 0;
    size_t offset = m_headOffset;
    for (const Block* block = m_head; block && count < maxPieces && bytes < limit; block = block->next) {
        const size_t take = std::min(block->used - offset, limit - bytes);
        if (take > 0) {
            pieces[count++] = iovec{block->Bytes() + offset, take};
            bytes += take;
        }
        offset = 0;
    }
    return bytes;
}

void SendBuffer::Drop(size_t n) {
    n = std::min(n, m_size);
    m_size -= n;
    while (n > 0) {
        const size_t inHead = m_head->used - m_headOffset;
        if (n < inHead) {
            m_headOffset += n;
            return;
        }
        n -= inHead;
        Block* gone = m_head;
        m_head = gone->next;
        if (!m_head) m_tail = nullptr;
        m_headOffset = 0;
        GiveBlockBack(gone);
    }
}

void SendBuffer::Clear() {
    while (Block* block = m_head) {
        m_head = block->next;
        GiveBlockBack(block);
    }
    m_tail = nullptr;
    m_headOffset = 0;
    m_size = 0;
}
