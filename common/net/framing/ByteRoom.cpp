/*
 * Manages one heap block whose first m_size bytes are in use. Growth moves them to a new block, so
 * pointers from Data or Extend last only until then.
 */
#include "ByteRoom.h"

#include <cstring>
#include <utility>

ByteRoom& ByteRoom::operator=(ByteRoom&& other) noexcept {
    if (this != &other) {
        Release();
        // Release emptied this room, so the swap leaves other empty.
        Swap(other);
    }
    return *this;
}

void ByteRoom::Reserve(size_t capacity) {
    if (capacity <= m_capacity) return;
    auto bytes = std::make_unique_for_overwrite<char[]>(capacity);
    if (m_size > 0) std::memcpy(bytes.get(), m_bytes.get(), m_size);
    m_bytes = std::move(bytes);
    m_capacity = capacity;
}

char* ByteRoom::Extend(size_t size) {
    const size_t needed = m_size + size;
    // With capacity 100, needing 101 bytes reserves 200, while needing 500 reserves exactly 500.
    if (needed > m_capacity) Reserve(needed > 2 * m_capacity ? needed : 2 * m_capacity);
    char* const at = m_bytes.get() + m_size;
    m_size = needed;
    return at;
}

void ByteRoom::Append(const char* data, size_t size) {
    if (size == 0) return;
    std::memcpy(Extend(size), data, size);
}

void ByteRoom::EraseFront(size_t size) {
    if (size >= m_size) {
        m_size = 0;
        return;
    }
    if (size == 0) return;
    // The ranges overlap when less than half is erased, which memcpy does not allow.
    std::memmove(m_bytes.get(), m_bytes.get() + size, m_size - size);
    m_size -= size;
}

void ByteRoom::Swap(ByteRoom& other) noexcept {
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
}

void ByteRoom::Release() {
    m_bytes.reset();
    m_size = 0;
    m_capacity = 0;
}
