#pragma once
// The frame of every TCP link: a signed 32-bit little-endian length N, then N
// bytes of message. N = 0 is the keep-alive frame. Frames follow each other
// directly and may arrive split over reads or several in one read.
//
// FrameBuffer collects received bytes and takes whole frames out of them. An
// end drops the link when more than MaxBuffered bytes wait (counted before any
// frame is taken out), so a message longer than MaxBuffered - 4 bytes can never
// be received and no length from the network is allocated unchecked. A
// negative length cannot be a frame: the link is dropped at once.

#include <cstdint>
#include <string>

namespace Frame {
constexpr size_t MaxBuffered = 524288;
// Received data goes into the buffer in slices of at most this much, frames
// taken out after each: the limit above is counted as for reads of 8192
// bytes, whatever one read brings, so a legal message followed at once by
// another never passes it.
constexpr size_t ReadSlice = 8192;
// The 4-byte header for a message of length n.
std::string LengthToBytes(int32_t n);
int32_t BytesToLength(const char* fourBytes);
// Header + message, ready for one SendData.
std::string Encode(const std::string& message);
}  // namespace Frame

class FrameBuffer {
public:
    enum class Result { Message, NeedMore, Overflow, BadLength };

    void Append(const char* data, size_t size);
    void Append(const std::string& data) { Append(data.data(), data.size()); }
    // Takes the next whole frame out into message.
    Result Next(std::string& message);
    void Clear();
    // Bytes waiting (not yet taken out).
    size_t Size() const { return m_data.size() - m_pos; }

private:
    std::string m_data;
    size_t m_pos = 0;
};
