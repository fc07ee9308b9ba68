/*
 * Packs messages behind a four-byte length and unpacks them from a byte stream. FrameBuffer
 * appends at the end of one string and moves a read offset past each frame taken, so taking a
 * frame shifts no bytes. Append reclaims the space before that offset.
 */
#include "Frame.h"

namespace Frame {
std::string LengthToBytes(int32_t n) {
    const auto u = static_cast<uint32_t>(n);
    std::string bytes(4, '\0');
    bytes[0] = static_cast<char>(u & 0xFF);
    bytes[1] = static_cast<char>((u >> 8) & 0xFF);
    bytes[2] = static_cast<char>((u >> 16) & 0xFF);
    bytes[3] = static_cast<char>((u >> 24) & 0xFF);
    return bytes;
}

int32_t BytesToLength(const char* b) {
    // The unsigned char step prevents sign extension: a byte 0x80 would otherwise spread ones over
    // the higher bytes.
    const uint32_t u = static_cast<uint32_t>(static_cast<unsigned char>(b[0])) |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[1])) << 8 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[2])) << 16 |
                       static_cast<uint32_t>(static_cast<unsigned char>(b[3])) << 24;
    return static_cast<int32_t>(u);
}

std::string Encode(const std::string& message) {
    std::string frame;
    frame.reserve(message.size() + 4);
    frame = LengthToBytes(static_cast<int32_t>(message.size()));
    frame += message;
    return frame;
}
}  // namespace Frame

void FrameBuffer::Append(const char* data, size_t size) {
    // A fully read buffer restarts at no cost. Otherwise the front is cut only once it is at least
    // half the data, so a cut moves no more bytes than it discards.
    if (m_pos > 0 && m_pos == m_data.size()) {
        m_data.clear();
        m_pos = 0;
    } else if (m_pos >= 65536 && m_pos * 2 >= m_data.size()) {
        m_data.erase(0, m_pos);
        m_pos = 0;
    }
    m_data.append(data, size);
}

FrameBuffer::Result FrameBuffer::Next(std::string& message) {
    const size_t size = Size();
    if (size > Frame::MaxBuffered) return Result::Overflow;
    if (size < 4) return Result::NeedMore;
    const int32_t n = Frame::BytesToLength(m_data.data() + m_pos);
    if (n < 0) return Result::BadLength;
    // With N = 10 and 12 bytes waiting, 8 < 10: the offset stays and the header is read again next
    // time.
    if (size - 4 < static_cast<size_t>(n)) return Result::NeedMore;
    message.assign(m_data, m_pos + 4, static_cast<size_t>(n));
    m_pos += 4 + static_cast<size_t>(n);
    return Result::Message;
}

void FrameBuffer::Clear() {
    m_data.clear();
    m_data.shrink_to_fit();
    m_pos = 0;
}
