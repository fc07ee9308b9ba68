#pragma once
// The room a stream is read into: the thread's, which every link's reads
// reuse (an idle link keeps none, and a busy stream's reads land in memory
// still in the processor's caches), or one of its own for a read made while
// the thread's is in use (a handler that let the event loop run).
//
// Owns: a room of its own when the thread's was taken; the thread's room
// stays the thread's.

#include <cstddef>
#include <memory>

class ReadRoom {
public:
    // The size of every room: one receive takes up to this much.
    static constexpr size_t kBytes = 262144;

    ReadRoom();
    ~ReadRoom();
    ReadRoom(const ReadRoom&) = delete;
    ReadRoom& operator=(const ReadRoom&) = delete;
    char* Bytes() const { return m_bytes; }

private:
    struct Kept {
        std::unique_ptr<char[]> bytes;
        bool leased = false;
    };
    static Kept& ThreadRoom();
    std::unique_ptr<char[]> m_own;
    char* m_bytes = nullptr;
};
