/*
 * Lends the kept room to one lease at a time through a shared flag.
 */
#include "MessageRoom.h"

#include <utility>

MessageRoom::Lease::Lease(std::shared_ptr<Kept> kept) {
    if (kept->leased) return;
    kept->leased = true;
    m_kept = std::move(kept);
}

MessageRoom::Lease::~Lease() {
    if (m_kept) m_kept->leased = false;
}
