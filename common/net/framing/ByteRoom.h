#pragma once
// A room of bytes that grows without writing them first: bytes are
// appended, or a stretch is added at its end for the caller to write into
// (a record sealed there, or plaintext opened there). A std::string writes
// zeros over every byte it grows by: a secure stream's sender wrote each
// byte it sent twice (the zeros, then the record sealed over them) before
// the kernel copied it.
//
// Owns: its room.

#include <cstddef>
#include <memory>
#include <string_view>

class ByteRoom {
public:
    ByteRoom() = default;
    ByteRoom(ByteRoom&& other) noexcept { Swap(other); }
    ByteRoom& operator=(ByteRoom&& other) noexcept;
    ByteRoom(const ByteRoom&) = delete;
    ByteRoom& operator=(const ByteRoom&) = delete;

    char* Data() { return m_bytes.get(); }
    const char* Data() const { return m_bytes.get(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    bool Empty() const { return m_size == 0; }
    std::string_view View() const { return {m_bytes.get(), m_size}; }

    // Nothing held; the room stays.
    void Clear() { m_size = 0; }
    // A room of at least capacity bytes, of just that size when it must
    // grow (growing by doubling would make a 64 KiB message's records, just
    // past 64 KiB, take 128 KiB); the bytes held stay.
    void Reserve(size_t capacity);
    // size more bytes at the end, not written yet: the caller writes them.
    char* Extend(size_t size);
    void Append(const char* data, size_t size);
    void Append(std::string_view bytes) { Append(bytes.data(), bytes.size()); }
    // Only the first size bytes stay.
    void Truncate(size_t size) { m_size = size < m_size ? size : m_size; }
    // The first size bytes go; the rest moves to the front.
    void EraseFront(size_t size);
    void Swap(ByteRoom& other) noexcept;
    // The room goes with what it held.
    void Release();

private:
    std::unique_ptr<char[]> m_bytes;
    size_t m_size = 0;
    size_t m_capacity = 0;
};
