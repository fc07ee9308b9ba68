/*
 * Plays the service end of a TCP link for a test, with the receiving done in the background. The
 * constructor listens and starts a thread in Run, which accepts links, receives bytes and passes
 * them to TakeMessages; the test then polls the collected messages, usually through Wait. Sending
 * happens on the caller's thread, directly on the link. The mutex guards the link's descriptor,
 * the message list and the frames sent on accept, while the receive buffer belongs to the
 * background thread alone.
 */
#include "support/LocalServicePeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace {
// A NUL at the end yields an empty last part ("a", NUL gives "a" and ""), but an empty text yields
// no part, so a single empty parameter arrives as no parameters.
std::vector<std::string> SplitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    if (text.empty()) return parts;
    size_t start = 0;
    for (;;) {
        const size_t nul = text.find('\0', start);
        parts.push_back(text.substr(start, nul == std::string::npos ? std::string::npos : nul - start));
        if (nul == std::string::npos) break;
        start = nul + 1;
    }
    return parts;
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

LocalServicePeer::LocalServicePeer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so bind picks a free one and getsockname writes it back into
    // address.
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0) {
        throw std::runtime_error("LocalServicePeer: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    // Started last, since Run uses the listening socket and the wake pipe without the mutex.
    m_thread = std::thread([this] { Run(); });
}

LocalServicePeer::~LocalServicePeer() {
    // The flag goes first, so that the thread, woken by the byte, finds it set. Without the byte,
    // poll could sleep out its second.
    m_stop = true;
    (void)!::write(m_wake[1], "x", 1);
    // Only after the join may the descriptors be closed, as the thread polls them until then.
    m_thread.join();
    std::lock_guard lock(m_mutex);
    if (m_conn >= 0) ::close(m_conn);
    ::close(m_listen);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

bool LocalServicePeer::LinkOpen() const {
    std::lock_guard lock(m_mutex);
    return m_conn >= 0;
}

std::vector<LocalServicePeer::Message> LocalServicePeer::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

// The comparison is exact and received commands are stored in upper case, so the command must be
// given in upper case too.
std::vector<LocalServicePeer::Message> LocalServicePeer::Commands(const std::string& command) const {
    std::vector<Message> found;
    for (const Message& message : Messages())
        if (message.Command == command) found.push_back(message);
    return found;
}

void LocalServicePeer::ClearMessages() {
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

std::string LocalServicePeer::Frame(const std::string& context, const std::string& command,
                                    const std::vector<std::string>& params) {
    // The NULs are added as characters: a string literal holding just a NUL would append nothing.
    std::string body = context + '\0' + command + '\0';
    for (size_t i = 0; i < params.size(); ++i) body += (i ? std::string(1, '\0') : std::string()) + params[i];
    const auto n = static_cast<uint32_t>(body.size());
    std::string frame(4, '\0');
    // The length counts the body without these four bytes, lowest byte first: 300 (0x012C) becomes
    // 2C 01 00 00.
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xFF);
    return frame + body;
}

bool LocalServicePeer::Send(const std::string& context, const std::string& command,
                            const std::vector<std::string>& params) {
    const std::string frame = Frame(context, command, params);
    // Held for the whole frame, so that neither another sender's bytes nor a change of link can
    // fall in the middle of it.
    std::lock_guard lock(m_mutex);
    if (m_conn < 0) return false;
    size_t sent = 0;
    while (sent < frame.size()) {
        const ssize_t n = ::send(m_conn, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Replaces the frames set before; an empty string ends the sending. A link already open gets
// nothing.
void LocalServicePeer::SendOnAccept(std::string frames) {
    std::lock_guard lock(m_mutex);
    m_onAccept = std::move(frames);
}

void LocalServicePeer::DropLink() {
    std::lock_guard lock(m_mutex);
    // Only shut down, not closed: Run still polls this descriptor, sees the end in recv and closes
    // it there. LinkOpen may therefore stay true for a moment.
    if (m_conn >= 0) ::shutdown(m_conn, SHUT_RDWR);
}

bool LocalServicePeer::Wait(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                            const std::function<void()>& pump) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked before the clock, so the condition is tried at least once even with a zero timeout,
    // and once more after the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (pump) pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void LocalServicePeer::TakeMessages(std::string& buffer, int link) {
    while (buffer.size() >= 4) {
        uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= static_cast<uint32_t>(static_cast<unsigned char>(buffer[static_cast<size_t>(i)])) << (8 * i);
        // A frame may arrive in pieces. With a length of 8 and 10 bytes in the buffer, 12 are
        // needed, so all stay there for the next call.
        if (buffer.size() < 4 + n) return;
        const std::string body = buffer.substr(4, n);
        buffer.erase(0, 4 + n);
        if (body.empty()) continue;  // keep-alive
        Message message;
        message.Link = link;
        // Both searches may fail: a body without a NUL is a context alone, and one with a single
        // NUL has no parameters.
        const size_t first = body.find('\0');
        const size_t second = first == std::string::npos ? std::string::npos : body.find('\0', first + 1);
        message.Context = body.substr(0, first);
        if (first != std::string::npos)
            message.Command = Upper(body.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1));
        if (second != std::string::npos) message.Params = SplitAtNul(body.substr(second + 1));
        std::lock_guard lock(m_mutex);
        m_messages.push_back(std::move(message));
    }
}

void LocalServicePeer::Run() {
    std::string buffer;
    while (!m_stop) {
        int conn;
        {
            // Copied, so that the mutex is free during poll and the test can send or read messages
            // meanwhile.
            std::lock_guard lock(m_mutex);
            conn = m_conn;
        }
        pollfd fds[3] = {{m_wake[0], POLLIN, 0}, {m_listen, POLLIN, 0}, {conn, POLLIN, 0}};
        if (::poll(fds, conn >= 0 ? 3 : 2, 1000) <= 0) continue;
        if (fds[1].revents & POLLIN) {
            const int accepted = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted >= 0) {
                std::lock_guard lock(m_mutex);
                if (m_conn >= 0) ::close(m_conn);
                m_conn = accepted;
                // Half a frame of the old link must not be joined to the first bytes of the new
                // one.
                buffer.clear();
                ++m_links;
                // Sent with the mutex still held, so no Send can get ahead of these frames. If
                // they do not go out whole, the link is shut down.
                if (!m_onAccept.empty() &&
                    ::send(accepted, m_onAccept.data(), m_onAccept.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(m_onAccept.size()))
                    ::shutdown(accepted, SHUT_RDWR);
            }
            // The descriptor in conn may just have been closed, so poll starts again with the new
            // one.
            continue;
        }
        if (conn >= 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[65536];
            const ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
            if (n <= 0) {
                std::lock_guard lock(m_mutex);
                if (m_conn == conn) {
                    ::close(m_conn);
                    m_conn = -1;
                }
                continue;
            }
            buffer.append(chunk, static_cast<size_t>(n));
            // Only this thread raises the count, so it is still the number of the link the bytes
            // came from.
            TakeMessages(buffer, m_links.load());
        }
    }
}
