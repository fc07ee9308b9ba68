/*
 * The filler raises m_ready under the mutex, and the thread digests towards it in pieces, outside
 * the lock, so Advance need not wait for a piece to be hashed. The digest and m_digested belong to
 * the thread until it is joined; only then does Finish touch them.
 */
#include "TrailingMd5.h"

#include <algorithm>
#include <system_error>

TrailingMd5::TrailingMd5(std::string_view buffer) : m_buffer(buffer) {
    try {
        m_thread = std::thread([this] { Follow(); });
    } catch (const std::system_error&) {
        // No thread: the filler digests as it goes.
    }
}

TrailingMd5::~TrailingMd5() {
    if (!m_thread.joinable()) return;
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_one();
    m_thread.join();
}

void TrailingMd5::Advance(size_t end) {
    end = std::min(end, m_buffer.size());
    // With no thread to share with, the digest is taken here without locking.
    if (!m_thread.joinable()) return DigestUpTo(end);
    {
        const std::lock_guard lock(m_mutex);
        m_ready = std::max(m_ready, end);
    }
    m_changed.notify_one();
}

std::string TrailingMd5::Finish() {
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_finishing = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }
    m_digest.Finish();
    return m_digest.HexDigest();
}

void TrailingMd5::Follow() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || m_finishing || m_ready > m_digested; });
        if (m_stopping) return;
        // Finishing alone does not end the loop: with 2.5 MiB ready and nothing digested, it takes
        // 1, 1 and 0.5 MiB, then returns here.
        if (m_ready == m_digested) return;  // finishing, and caught up
        const size_t end = std::min(m_ready, m_digested + Piece);
        lock.unlock();
        DigestUpTo(end);
        lock.lock();
    }
}

void TrailingMd5::DigestUpTo(size_t end) {
    if (end <= m_digested) return;
    m_digest.Append(m_buffer.substr(m_digested, end - m_digested));
    m_digested = end;
}
