#include "SendBuffer.h"

#include <algorithm>
#include <cstring>

namespace {
// The smallest room: a few small messages that wait for a cork's end fit
// in it, and rooms grow by doubling from there.
constexpr size_t kSmallestRoom = 4096;
// Spare rooms a thread keeps, and the bytes they may hold together: enough
// for the longest queue a server lets a link have (SocketServer's send
// queue limit, whose ring is twice that rounded up) and a few small ones.
// A room that does not fit goes back to the allocator.
constexpr size_t kSpareRooms = 8;
constexpr size_t kSpareBytes = size_t{32} << 20;

struct SpareRoom {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
};
// Trivially destroyed, so that a buffer that goes after its thread's spares
// (a static one at exit) can still tell.
thread_local bool t_sparesGone = false;
struct SpareRooms {
    SpareRoom rooms[kSpareRooms];
    size_t count = 0;
    size_t bytes = 0;
    ~SpareRooms() { t_sparesGone = true; }
};
thread_local SpareRooms t_spares;
}  // namespace

SendBuffer::~SendBuffer() { Clear(); }

SendBuffer::Room SendBuffer::TakeSpareRoom(size_t atLeast, bool largest) {
    if (!t_sparesGone) {
        // A first room is the smallest spare that fits (a few bytes under a
        // cork do not take the large one); a buffer that outgrew its room
        // is a busy stream's and takes the largest, so it grows once.
        SpareRooms& spares = t_spares;
        SpareRoom* best = nullptr;
        for (size_t i = 0; i < spares.count; ++i) {
            const size_t capacity = spares.rooms[i].capacity;
            if (capacity >= atLeast && (!best || (largest ? capacity > best->capacity : capacity < best->capacity)))
                best = &spares.rooms[i];
        }
        if (best) {
            Room room{std::move(best->bytes), best->capacity};
            spares.bytes -= room.capacity;
            *best = std::move(spares.rooms[--spares.count]);
            return room;
        }
    }
    size_t capacity = kSmallestRoom;
    while (capacity < atLeast) capacity *= 2;
    return Room{std::make_unique_for_overwrite<char[]>(capacity), capacity};
}

void SendBuffer::GiveRoomBack() {
    if (m_room.bytes && !t_sparesGone && m_room.capacity <= kSpareBytes) {
        SpareRooms& spares = t_spares;
        // Smaller spares make way for a larger room: the larger one serves them too.
        for (;;) {
            if (spares.count < kSpareRooms && spares.bytes + m_room.capacity <= kSpareBytes) {
                spares.bytes += m_room.capacity;
                spares.rooms[spares.count++] = SpareRoom{std::move(m_room.bytes), m_room.capacity};
                break;
            }
            SpareRoom* smallest = std::min_element(spares.rooms, spares.rooms + spares.count,
                                                   [](const SpareRoom& a, const SpareRoom& b) { return a.capacity < b.capacity; });
            if (smallest == spares.rooms + spares.count || smallest->capacity >= m_room.capacity) break;
            spares.bytes -= smallest->capacity;
            *smallest = std::move(spares.rooms[--spares.count]);
        }
    }
    m_room = Room{};
    m_start = 0;
}

void SendBuffer::Reserve(size_t total) {
    if (total <= m_room.capacity) return;
    Room room = TakeSpareRoom(std::max(total, 2 * m_room.capacity), m_room.capacity > 0);
    // The waiting bytes move to the start of the new room, in order.
    if (m_size > 0) {
        const size_t first = std::min(m_size, m_room.capacity - m_start);
        std::memcpy(room.bytes.get(), m_room.bytes.get() + m_start, first);
        std::memcpy(room.bytes.get() + first, m_room.bytes.get(), m_size - first);
    }
    GiveRoomBack();
    m_room = std::move(room);
    m_start = 0;
}

void SendBuffer::CopyIn(size_t at, std::string_view bytes) {
    // at is an offset from the start; the ring wraps at its capacity.
    const size_t position = (m_start + at) % m_room.capacity;
    const size_t first = std::min(bytes.size(), m_room.capacity - position);
    std::memcpy(m_room.bytes.get() + position, bytes.data(), first);
    std::memcpy(m_room.bytes.get(), bytes.data() + first, bytes.size() - first);
}

void SendBuffer::Append(std::string_view bytes) {
    if (bytes.empty()) return;
    Reserve(m_size + bytes.size());
    CopyIn(m_size, bytes);
    m_size += bytes.size();
}

size_t SendBuffer::Gather(iovec* pieces, size_t maxPieces, size_t limit, size_t& count) const {
    count = 0;
    size_t bytes = 0;
    size_t position = m_start;
    while (count < maxPieces && bytes < std::min(limit, m_size)) {
        const size_t take = std::min({m_size - bytes, limit - bytes, m_room.capacity - position});
        pieces[count++] = iovec{m_room.bytes.get() + position, take};
        bytes += take;
        position = 0;  // the rest lies at the ring's start
    }
    return bytes;
}

void SendBuffer::Drop(size_t n) {
    n = std::min(n, m_size);
    m_size -= n;
    m_start = m_size == 0 ? 0 : (m_start + n) % m_room.capacity;
    if (m_size == 0) GiveRoomBack();
}

void SendBuffer::Clear() {
    m_size = 0;
    GiveRoomBack();
}
