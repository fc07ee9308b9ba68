#pragma once
// The MD5 of a buffer taken on a thread of its own while the buffer is being
// filled front to back, so that a file is made and digested at once: the
// workstation's apply fills a mapped file from a frame, and its digest
// follows a step behind on another core instead of after it (the digest was
// a third of an apply's time).
//
// The filler says how far the bytes are final (Advance): they must not
// change afterwards. Finish waits until the digest has caught up with the
// last Advance and gives it. When no thread can be had, Advance digests on
// the filler's thread instead. Destroyed without Finish (a making that
// failed), it stops after the piece it is digesting and digests nothing more.
//
// Owns its thread; reads the buffer, never writes it; the buffer must live
// until Finish or destruction.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "Md5Digest.h"

class TrailingMd5 {
public:
    // At most this much is digested between two looks at whether to stop.
    static constexpr size_t Piece = size_t{1} << 20;

    explicit TrailingMd5(std::string_view buffer);
    ~TrailingMd5();
    TrailingMd5(const TrailingMd5&) = delete;
    TrailingMd5& operator=(const TrailingMd5&) = delete;

    // The first end bytes of the buffer are final (end never goes back).
    void Advance(size_t end);
    // The digest of the bytes up to the last Advance, in lower-case hexadecimal.
    std::string Finish();

private:
    void Follow();
    void DigestUpTo(size_t end);

    const std::string_view m_buffer;
    Md5Digest m_digest;
    size_t m_digested = 0;  // the digest's own: the thread's while it runs
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_ready = 0;
    bool m_finishing = false;
    bool m_stopping = false;
    std::thread m_thread;  // last: it starts once the rest is set up
};
