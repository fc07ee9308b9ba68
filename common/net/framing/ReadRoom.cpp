/*
 * Lends the thread's buffer to one ReadRoom at a time; nested ones allocate their own.
 */
#include "ReadRoom.h"

ReadRoom::ReadRoom() {
    Kept& kept = ThreadRoom();
    if (kept.leased) {
        m_own = std::make_unique_for_overwrite<char[]>(kBytes);
        m_bytes = m_own.get();
        return;
    }
    if (!kept.bytes) kept.bytes = std::make_unique_for_overwrite<char[]>(kBytes);
    kept.leased = true;
    m_bytes = kept.bytes.get();
}

ReadRoom::~ReadRoom() {
    // A nested room must not end the outer one's lease.
    if (!m_own) ThreadRoom().leased = false;
}

ReadRoom::Kept& ReadRoom::ThreadRoom() {
    static thread_local Kept kept;
    return kept;
}
