#pragma once
// What the links of a socket server make it hold of one kind (the answers
// they leave unread, the messages they leave unfinished): all links together,
// and the link that holds the most. A server bounds each link's holding on
// its own; this bounds what a crowd of links, each within its own bound,
// holds together: past the bound the owner closes the link that holds the
// most, which is a crowd's before it is an honest link's (an honest link's
// holding passes quickly, and is small).
//
// Owns: the counts, and one spare entry. Knows nothing of sockets: a link is
// its slot number, and the owner keeps what each slot holds.

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>

class LinkHoldings {
public:
    // The slot held was and holds now.
    void Change(int32_t slot, size_t was, size_t now);
    size_t Total() const { return m_total; }
    // The slot that holds the most; -1 when none holds anything.
    int32_t Most() const { return m_bySize.empty() ? int32_t{-1} : m_bySize.rbegin()->second; }
    void Clear();

private:
    size_t m_total = 0;
    using BySize = std::set<std::pair<size_t, int32_t>>;
    BySize m_bySize;  // (bytes, slot) of the slots that hold some
    BySize::node_type m_spare;  // the entry of a slot that held last, kept for the next
};
