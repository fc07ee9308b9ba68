/*
 * Turns identities, items and counts into byte strings and back, and carries such strings over a
 * socket. Each Decode reads its fields through Reader in the very order the matching Encode put
 * them in through Writer, because the bytes hold no names or types; a change to one side needs the
 * same change to the other. SendFrame puts a length before the bytes and waits in WaitFor while
 * the socket is full. ReceiveFrame takes that length with recvmsg, which can also bring a
 * descriptor, and leaves the body to ReadAll. Integers travel in the machine's own byte order.
 */
#include "HelperLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace HelperLink {
namespace {
// A shortcut or settings file is far smaller; a frame beyond this is damaged.
constexpr uint32_t kMostFrameBytes = 256u << 20;
// Bounds the folder count of an item before Decode resizes its list, so that a damaged count
// cannot ask for a huge allocation.
constexpr size_t kMostSteps = 4096;

// Packs fields one after another without padding: Text("ab") adds six bytes, the length 2 as four
// bytes and then the two letters.
class Writer {
public:
    void U32(uint32_t value) { m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
    void I64(int64_t value) { m_bytes.append(reinterpret_cast<const char*>(&value), sizeof(value)); }
    void Text(const std::string& text) {
        U32(static_cast<uint32_t>(text.size()));
        m_bytes += text;
    }
    // Moves the bytes out, so it has to be the last call on a Writer.
    std::string Take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Holds a reference to the bytes, not a copy, so the string must outlive the Reader. A failed read
// may already have moved past a text's length, so decoding stops at the first false.
class Reader {
public:
    explicit Reader(const std::string& bytes) : m_bytes(bytes) {}
    bool U32(uint32_t& value) { return Raw(&value, sizeof(value)); }
    bool I64(int64_t& value) { return Raw(&value, sizeof(value)); }
    bool Text(std::string& text) {
        uint32_t size = 0;
        // Checked first because assign would quietly take fewer bytes when the text claims more
        // than are left.
        if (!U32(size) || size > m_bytes.size() - m_at) return false;
        text.assign(m_bytes, m_at, size);
        m_at += size;
        return true;
    }
    bool AtEnd() const { return m_at == m_bytes.size(); }

private:
    bool Raw(void* value, size_t size) {
        // m_at never passes the end, so this subtraction cannot wrap around.
        if (size > m_bytes.size() - m_at) return false;
        // Copied rather than cast, as a number after a text may lie at an unaligned offset.
        std::memcpy(value, m_bytes.data() + m_at, size);
        m_at += size;
        return true;
    }
    const std::string& m_bytes;
    size_t m_at = 0;
};

// Waits until fd is ready for events or the deadline passes.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew each round, so interrupted polls do not stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd ready{fd, events, 0};
        // The cast above drops part of a millisecond, and the one added makes up for it: with 2.7
        // ms left, poll gets 3, not 2.
        const int got = ::poll(&ready, 1, static_cast<int>(std::min<int64_t>(left + 1, INT_MAX)));
        // An error or hang-up on the socket also counts as ready; the caller's next send then
        // reports it.
        if (got > 0) return true;
        if (got < 0 && errno != EINTR) return false;
    }
}
}  // namespace

std::string Encode(const Identity& identity) {
    Writer out;
    out.U32(identity.Uid);
    out.U32(identity.Gid);
    out.U32(static_cast<uint32_t>(identity.Groups.size()));
    for (const uint32_t group : identity.Groups) out.U32(group);
    out.Text(identity.Home);
    out.I64(identity.IdleMs);
    return out.Take();
}

// On false the identity may be partly filled and must not be used.
bool Decode(const std::string& bytes, Identity& identity) {
    Reader in(bytes);
    uint32_t count = 0;
    if (!in.U32(identity.Uid) || !in.U32(identity.Gid) || !in.U32(count) || count > NGROUPS_MAX) return false;
    identity.Groups.resize(count);
    for (uint32_t& group : identity.Groups)
        if (!in.U32(group)) return false;
    // Bytes left over after the last field make the message invalid too.
    return in.Text(identity.Home) && in.I64(identity.IdleMs) && in.AtEnd();
}

std::string Encode(const UserWork::Item& item) {
    Writer out;
    out.U32(static_cast<uint32_t>(item.What));
    // A negative error survives the trip: -1 travels as 4294967295 and Decode casts it back.
    out.U32(static_cast<uint32_t>(item.PresetError));
    out.U32(item.Mode);
    out.U32(static_cast<uint32_t>(item.Folders.size()));
    for (const std::string& folder : item.Folders) out.Text(folder);
    out.Text(item.Name);
    out.Text(item.Data);
    out.Text(item.Access);
    out.Text(item.DefaultAccess);
    return out.Take();
}

// Source is not among the fields, since a descriptor can only travel beside the frame.
bool Decode(const std::string& bytes, UserWork::Item& item) {
    Reader in(bytes);
    uint32_t what = 0, preset = 0, count = 0;
    // FileMd5 is the last Action; one added after it is refused here until this bound moves along.
    if (!in.U32(what) || what > static_cast<uint32_t>(UserWork::Action::FileMd5) || !in.U32(preset) ||
        !in.U32(item.Mode) || !in.U32(count) || count > kMostSteps)
        return false;
    item.What = static_cast<UserWork::Action>(what);
    item.PresetError = static_cast<int32_t>(preset);
    item.Folders.resize(count);
    for (std::string& folder : item.Folders)
        if (!in.Text(folder)) return false;
    return in.Text(item.Name) && in.Text(item.Data) && in.Text(item.Access) && in.Text(item.DefaultAccess) &&
           in.AtEnd();
}

std::string EncodeCount(uint32_t count) {
    Writer out;
    out.U32(count);
    return out.Take();
}

bool DecodeCount(const std::string& bytes, uint32_t& count) {
    Reader in(bytes);
    return in.U32(count) && in.AtEnd();
}

bool SendFrame(int fd, const std::string& bytes, int passFd, Clock::time_point deadline) {
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    const size_t total = sizeof(length) + bytes.size();
    // Counts the length and the body as one run. For a 10-byte body total is 14; if the first call
    // takes 6, the next starts at body offset 2.
    size_t sent = 0;
    while (sent < total) {
        iovec parts[2];
        int count = 0;
        if (sent < sizeof(length)) {
            parts[count++] = {const_cast<char*>(reinterpret_cast<const char*>(&length)) + sent, sizeof(length) - sent};
            parts[count++] = {const_cast<char*>(bytes.data()), bytes.size()};
        } else {
            parts[count++] = {const_cast<char*>(bytes.data()) + (sent - sizeof(length)), total - sent};
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(count);
        // The descriptor travels with the frame's first bytes.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        // Attached only while nothing has been sent: a retry after a full socket offers it again,
        // but a later part of the frame does not send it twice.
        if (sent == 0 && passFd >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof(control);
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
        }
        // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE, and MSG_DONTWAIT
        // keeps even a blocking socket from waiting past the deadline.
        const ssize_t wrote = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (wrote > 0) {
            sent += static_cast<size_t>(wrote);
        } else if (wrote < 0 && errno == EINTR) {
            continue;
        } else if (wrote < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitFor(fd, POLLOUT, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

bool ReceiveFrame(int fd, std::string& bytes, UniqueFd& passed) {
    passed.Reset();
    uint32_t length = 0;
    size_t got = 0;
    while (got < sizeof(length)) {
        // Asks for no more than the rest of the length, so the body stays in the socket for
        // ReadAll.
        iovec part{reinterpret_cast<char*>(&length) + got, sizeof(length) - got};
        // Room for several descriptors, so that extra ones are received and can be closed below.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 8)];
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        const ssize_t read = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
        if (read < 0 && errno == EINTR) continue;
        if (read <= 0) return false;
        got += static_cast<size_t>(read);
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
            const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
                // One descriptor per frame; any other is not kept.
                if (!passed.Valid()) {
                    passed.Reset(received);
                } else {
                    ::close(received);
                }
            }
        }
    }
    // Tested before the resize, which would otherwise allocate whatever a damaged length names.
    if (length > kMostFrameBytes) return false;
    bytes.resize(length);
    return ReadAll(fd, bytes.data(), length);
}

// The stream ending before length bytes have come is a failure, like a read error; a length of 0
// succeeds without reading.
bool ReadAll(int fd, void* data, size_t length) {
    char* bytes = static_cast<char*>(data);
    while (length > 0) {
        const ssize_t got = ::read(fd, bytes, length);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        bytes += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}
}  // namespace HelperLink
