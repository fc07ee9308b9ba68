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
//
// A body lies at an even address, so the pointer's lowest bit is free: it is
// a flag of the holder's own (a copy of a workstation's list marks whether
// the list still holds it there, and is 24 bytes instead of 32 with a field
// of its own). The flag goes with the value, as a field would: a copy or a
// move carries it; it takes no part in the text or its comparisons.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

class SharedText {
public:
    SharedText() = default;
    explicit SharedText(const std::string& text)
        : m_bits(text.empty() ? 0 : reinterpret_cast<uintptr_t>(new Body{{1}, text})) {}
    SharedText(const SharedText& other) : m_bits(other.m_bits) {
        if (Body* body = Text()) body->holders.fetch_add(1, std::memory_order_relaxed);
    }
    SharedText(SharedText&& other) noexcept : m_bits(std::exchange(other.m_bits, 0)) {}
    SharedText& operator=(SharedText other) noexcept {
        std::swap(m_bits, other.m_bits);
        return *this;
    }
    ~SharedText() {
        Body* body = Text();
        if (body && body->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete body;
    }

    const std::string& str() const { return Text() ? Text()->text : Empty(); }
    operator const std::string&() const { return str(); }  // NOLINT: reads as the text it holds
    bool empty() const { return !Text(); }

    // The very same text (not only equal characters); two empty texts are.
    bool Is(const SharedText& other) const { return Text() == other.Text(); }

    // The holder's flag (false in a new text).
    bool Flag() const { return (m_bits & FlagBit) != 0; }
    void SetFlag(bool on) { m_bits = on ? m_bits | FlagBit : m_bits & ~FlagBit; }

    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.Is(b) || a.str() == b.str(); }

private:
    struct Body {
        std::atomic<uint32_t> holders;
        std::string text;
    };
    static_assert(alignof(Body) > 1, "the flag needs a body's address to be even");
    static constexpr uintptr_t FlagBit = 1;
    Body* Text() const { return reinterpret_cast<Body*>(m_bits & ~FlagBit); }
    static const std::string& Empty() {
        static const std::string empty;
        return empty;
    }

    uintptr_t m_bits = 0;  // the body's address, and the flag
};
