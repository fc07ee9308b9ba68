#include "ReceiveBuffer.h"

#include <algorithm>
#include <cstring>

namespace Probe {

char* ReceiveBuffer::Room(size_t size) {
    if (m_bytes.size() - m_end < size && m_begin > 0) {
        // The unread bytes go to the front, once, to make room behind them.
        std::memmove(m_bytes.data(), m_bytes.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    if (m_bytes.size() - m_end < size) m_bytes.resize(std::max(m_end + size, 2 * m_bytes.size()));
    return m_bytes.data() + m_end;
}

void ReceiveBuffer::Filled(size_t size) { m_end = std::min(m_end + size, m_bytes.size()); }

void ReceiveBuffer::Consume(size_t size) {
    m_begin = std::min(m_begin + size, m_end);
    if (m_begin == m_end) m_begin = m_end = 0;
}

void ReceiveBuffer::Clear() { m_begin = m_end = 0; }

}  // namespace Probe
