#pragma once
// A value of the calling thread's lent for one scope and taken back at its
// end with the heap blocks its texts hold. The service's loop thread cuts
// every message it receives into texts (thousands a second in a logon storm):
// texts that served the last message serve the next without the allocator,
// whose slow paths grow with the heap. A scope entered while the value is
// lent (a message handled within the handling of another) gets an empty
// value of its own. A text whose room grew past KeptBytes is let go at the
// end, so that one large message does not keep its room for the thread's life.
#include <string>
#include <utility>

namespace Util {
template <class Texts>
class ThreadSpare {
public:
    static constexpr size_t KeptBytes = 4096;

    ThreadSpare() : m_texts(std::move(Spare())) {}
    ~ThreadSpare() {
        LetGoLarge(m_texts);
        Spare() = std::move(m_texts);
    }
    ThreadSpare(const ThreadSpare&) = delete;
    ThreadSpare& operator=(const ThreadSpare&) = delete;

    Texts& operator*() { return m_texts; }
    Texts* operator->() { return &m_texts; }

private:
    static Texts& Spare() {
        thread_local Texts spare;
        return spare;
    }
    static void LetGoLarge(std::string& text) {
        if (text.capacity() > KeptBytes) std::string().swap(text);
    }
    // A list or an array of texts.
    template <class List>
    static void LetGoLarge(List& texts) {
        for (std::string& text : texts) LetGoLarge(text);
    }

    Texts m_texts;
};
}  // namespace Util
