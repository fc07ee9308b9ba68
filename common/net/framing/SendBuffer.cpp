#include "SendBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

// A block's bytes follow it in the same heap block.
// A block may end with a held body: its bytes come after the block's own.
struct SendBuffer::Block {
    Block* next = nullptr;
    size_t capacity = 0;
    size_t used = 0;
    std::string_view held;
    std::shared_ptr<const void> keeper;  // keeps held alive
    char* Bytes() const { return reinterpret_cast<char*>(const_cast<Block*>(this) + 1); }
    size_t Size() const { return used + held.size(); }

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
constexpr size_t kSpareHeadRooms = 1024;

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
    SpareStack headRooms;
    ~SpareBlocks();
    SpareStack& Of(size_t capacity) {
        if (capacity == SendBuffer::kBlockBytes) return large;
        return capacity == SendBuffer::kSmallBlockBytes ? small : headRooms;
    }
    static size_t Limit(size_t capacity) {
        if (capacity == SendBuffer::kBlockBytes) return kSpareBlocks;
        return capacity == SendBuffer::kSmallBlockBytes ? kSpareSmallBlocks : kSpareHeadRooms;
    }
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
    FreeStack(headRooms);
}

SendBuffer::Block* TakeBlock(size_t capacity) {
    if (!t_sparesGone) {
        SpareStack& stack = t_spares.Of(capacity);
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
    // A spare block holds nobody's body.
    block->held = {};
    block->keeper.reset();
    if (!t_sparesGone) {
        SpareStack& stack = t_spares.Of(block->capacity);
        if (stack.count < SpareBlocks::Limit(block->capacity)) {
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

void SendBuffer::Append(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    if (body.size() < kHeldAtLeast || !keeper) {
        Append(head, body);
        return;
    }
    m_smallStart = false;
    // The head goes into the last block when it fits there, else into a
    // small room of its own (or blocks, were it ever a large one).
    const bool fitsTail = m_tail && m_tail->held.empty() && m_tail->capacity - m_tail->used >= head.size();
    if (!fitsTail) {
        if (head.size() <= kHeadRoomBytes) AddBlock(kHeadRoomBytes);
        else Append(head);
    }
    if (fitsTail || head.size() <= kHeadRoomBytes) {
        std::memcpy(m_tail->Bytes() + m_tail->used, head.data(), head.size());
        m_tail->used += head.size();
        m_size += head.size();
    }
    m_tail->held = body;
    m_tail->keeper = std::move(keeper);
    m_size += body.size();
}

void SendBuffer::AddBlock(size_t capacity) {
    Block* block = TakeBlock(capacity);
    if (m_tail) m_tail->next = block;
    else m_head = block;
    m_tail = block;
}

void SendBuffer::Append(std::string_view bytes) {
    while (!bytes.empty()) {
        // Nothing is copied behind a held body: its bytes come before.
        if (!m_tail || m_tail->used == m_tail->capacity || !m_tail->held.empty())
            AddBlock(!m_tail && m_smallStart ? kSmallBlockBytes : kBlockBytes);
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
        if (offset < block->used) {
            const size_t take = std::min(block->used - offset, limit - bytes);
            pieces[count++] = iovec{block->Bytes() + offset, take};
            bytes += take;
        }
        const size_t heldFrom = offset > block->used ? offset - block->used : 0;
        if (heldFrom < block->held.size() && count < maxPieces && bytes < limit) {
            const size_t take = std::min(block->held.size() - heldFrom, limit - bytes);
            pieces[count++] = iovec{const_cast<char*>(block->held.data()) + heldFrom, take};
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
        const size_t inHead = m_head->Size() - m_headOffset;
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
