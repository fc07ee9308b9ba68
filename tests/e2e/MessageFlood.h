#pragma once
// A flood of messages on one link: many frames of a message as one block of
// bytes, written at once.

#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <string>

// Frames of the message (4-byte little-endian length, then the message), count times.
inline std::string Frames(const std::string& message, int count) {
    const auto n = static_cast<uint32_t>(message.size());
    std::string frame{static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF),
                      static_cast<char>((n >> 16) & 0xFF), static_cast<char>((n >> 24) & 0xFF)};
    frame += message;
    std::string frames;
    frames.reserve(frame.size() * static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) frames += frame;
    return frames;
}

inline bool WriteAllTo(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
