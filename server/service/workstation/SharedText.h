#pragma once
// A text that many records hold alike (the user name of a workstation's
// copies: a user's every copy names the same user), kept once and shared.
// An empty text holds nothing. It reads as the std::string it holds and
// compares by its characters, exactly (letter case included).
//
// The text never changes: a holder that needs another text takes another
// SharedText (ReportedCopies hands out the one it already holds for equal
// characters). It is one pointer wide, so that the records holding it stay
// small; the count of its holders is atomic like a shared pointer's.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(const std::string& text) : m_body(text.empty() ? nullptr : new Body{{1}, text}) {}
    SharedText(const SharedText& other) : m_body(other.m_body) {
        if (m_body) m_body->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : m_body(std::exchange(other.m_body, nullptr)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(m_body, other.m_body);
        return *this;
    }
    ~SharedText() {
        if (m_body && m_body->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete m_body;
    }

    const std::string& str() const { return m_body ? m_body->text : Empty(); }
    operator const std::string&() const { return str(); }  // NOLINT: reads as the text it holds
    bool empty() const { return !m_body; }

    // The very same text (not only equal characters); two empty texts are.
    bool Is(const SharedText& other) const { return m_body == other.m_body; }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.m_body == b.m_body || a.str() == b.str();
    }

private:
    struct Body {
        std::atomic<uint32_t> holders;
        std::string text;
    };
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }

    Body* m_body = nullptr;
};
