/*
 * Plays the workstation or the user's panel towards a server in tests, and does the framing for
 * ServerPeer too. A message going out gets a four-byte length in SendRaw, is encrypted in WriteAll
 * when there is a secure session, and leaves through WriteRaw. Coming in, ReceiveInto takes whole
 * frames from m_received and, when there is none, sets the socket's low-water mark, polls and lets
 * ReadSome add bytes, decrypted by Take on a secure link. Connect or Adopt comes first, then
 * Secure where wanted, then messages. Separate functions make UDP requests and open a connection
 * under another user id.
 */
#include "WorkstationPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "GlobalsChecksum.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"
#include "support/FreePort.h"
#include "UtilMessage.h"
#include "UtilRandom.h"

namespace Probe {
namespace {
using Clock = std::chrono::steady_clock;

// Never negative: poll takes a negative time-out as waiting without end.
int Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

Message Parse(const std::string& data) {
    Message m;
    Util::SplitMessage(data, m.context, m.cmd, m.params);
    return m;
}

// What one read from the socket asks for at least: twice a file block's
// frame (or its records), so that a frame that has come whole is taken in
// one read.
constexpr size_t kReadChunk = 131072;
constexpr size_t kRecordPlaintext = SecureSession::kRecordPlaintext;
// A record's header: type, version, length (two bytes, big-endian).
constexpr size_t kRecordHeader = 5;
// The most a plain link waits for before it wakes the peer (the kernel
// bounds it by the receive buffer too).
constexpr size_t kMaxLowWater = 1 << 20;

// Reads the length with its lowest byte first: 2C 01 00 00 is 44 + 256 = 300. The caller makes
// sure that four bytes are there. The casts to uint8_t keep a byte from 0x80 up from being
// extended as a negative char, and the last one is widened before the shift so that it cannot
// reach an int's sign bit.
uint32_t FrameLength(std::string_view header) {
    return static_cast<uint8_t>(header[0]) | (static_cast<uint8_t>(header[1]) << 8) |
           (static_cast<uint8_t>(header[2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(header[3])) << 24);
}
}  // namespace

std::vector<std::string> Message::Fields() const { return Util::SplitParams(params); }

std::vector<std::string> LoginFields(const WorkstationInfo& info, const std::string& challenge) {
    // The salt travels in clear behind the check value, because the server needs it to compute the
    // same value.
    const std::string salt = Util::RandomString(16);
    const std::string check =
        Globals::GenerateQAVChecksum(info.uuid + '\0' + info.computer + '\0' + info.domain + '\0' + challenge + '\0' + salt);
    // The order is what ServerPeer::TokenValid reads: the token first, then the three fields that
    // the check value covers.
    std::vector<std::string> fields = {check + salt,       info.uuid,          info.computer,
                                       info.domain,        info.installLocation, info.isWinNT,
                                       info.osString,      info.accessVersions, info.programFiles,
                                       info.commonAppData, info.connectionMethod};
    // An optional twelfth field; without it the login has eleven.
    if (!info.transfers.empty()) fields.push_back(info.transfers);
    return fields;
}

std::vector<std::string> PanelLoginFields(const std::string& fullUserName, const std::string& executable) {
    // No challenge goes into this token, which is why PanelLogin can send it without reading the
    // answer to its "HELLO".
    return {Globals::GenerateQAVChecksum(fullUserName + '\0' + executable), fullUserName, executable};
}

WorkstationPeer::~WorkstationPeer() { Close(); }

// Can be called again at any time. It leaves m_received alone: whole frames that came before the
// close can still be taken with Receive, until Connect or Adopt clears them.
void WorkstationPeer::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_secure.reset();
    m_records = RecordsFollowed{};
}

void WorkstationPeer::ResetLink() {
    if (m_fd >= 0) {
        // No lingering: the close sends a reset instead of an orderly end.
        const linger abort{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    }
    Close();
}

bool WorkstationPeer::Connect(const std::string& host, int port, int timeoutMs) {
    // A peer can be used again: the old socket, session, closed mark and unread bytes must all go,
    // or the new link would start in the middle of an old frame.
    Close();
    m_closed = false;
    m_received.Clear();
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // The server may still be starting: try again until the deadline.
    do {
        // Each try gets a new socket, as one whose connect has failed cannot be relied on for
        // another.
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        sockaddr_in addr = Ipv4Address(host, port);
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // A new socket's low-water mark is 1. m_lowWater has to say the same, or SetLowWater
            // could take an old value for the current one and skip the call.
            m_lowWater = 1;
            int one = 1;
            ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            return true;
        }
        // The deadline is looked at between tries: there is one try even with timeoutMs 0, and a
        // connect that blocks can outlast it.
        Close();
        ::poll(nullptr, 0, 50);
    } while (Remaining(deadline) > 0);
    return false;
}

// Takes over a connected socket: this peer closes it from now on.
void WorkstationPeer::Adopt(int fd) {
    Close();
    m_fd = fd;
    m_closed = false;
    m_received.Clear();
    m_lowWater = 1;
}

bool WorkstationPeer::WriteAll(const std::string& bytes) {
    if (!m_secure) return WriteRaw(bytes);
    if (bytes.empty()) return true;
    // An iovec has no pointer to const, hence the cast.
    iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
    if (!m_secure->Write(&piece, 1)) return false;
    std::string out;
    // The session only produces the records; they must be taken out and written to the socket
    // here, or the message would stay in memory.
    m_secure->TakeOutput(out);
    return WriteRaw(out);
}

// Passes socket bytes to the session and moves all the plaintext it can give into m_received.
// Needs m_secure. Size 0 is allowed and just empties what the session already holds, as Secure
// does at its end. A Read of 0 means that more bytes are needed; a negative one makes the link
// fail.
bool WorkstationPeer::Take(const char* data, size_t size) {
    Follow(data, size);
    m_secure->Received(data, size);
    long got;
    // Room is asked for anew in each round, since the buffer may move when it grows.
    while ((got = m_secure->Read(m_received.Room(kRecordPlaintext), kRecordPlaintext)) > 0)
        m_received.Filled(static_cast<size_t>(got));
    return got == 0;
}

bool WorkstationPeer::ReadSome() {
    // Never waits: the poll before it said something came, and a socket
    // whose low-water is not watched by poll (a local pair) must not hold
    // the read until the rest of a frame that is still being written.
    for (;;) {
        ssize_t got;
        if (m_secure) {
            // The records go into the session at once: one room per thread serves every peer.
            static thread_local const std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
            got = ::recv(m_fd, chunk.get(), kReadChunk, MSG_DONTWAIT);
            if (got > 0) return Take(chunk.get(), static_cast<size_t>(got));
        } else {
            // For a frame larger than the usual chunk the room is made for all that is missing, so
            // that it need not grow again while the frame comes in.
            const size_t wanted = std::max(kReadChunk, MissingBytes());
            got = ::recv(m_fd, m_received.Room(wanted), wanted, MSG_DONTWAIT);
            if (got > 0) {
                m_received.Filled(static_cast<size_t>(got));
                return true;
            }
        }
        if (got < 0 && errno == EINTR) continue;
        // Nothing to read yet is no failure: the caller polls again. An orderly end (0) and other
        // errors return false, and ReceiveInto then marks the link closed.
        return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Keeps count, without decrypting, of the bytes the session holds of an unfinished record.
// Example: 105 bytes come, and the header gives a body of 288. Five go to the header and 100 to
// the body, so bodyLeft is 188 and held 105. Once the 188 have come, everything is back at zero.
void WorkstationPeer::Follow(const char* data, size_t size) {
    while (size > 0) {
        size_t take;
        if (m_records.headerGot < kRecordHeader) {
            // A read can end inside a header, so its bytes are collected across calls until all
            // five are there.
            take = std::min(size, kRecordHeader - m_records.headerGot);
            std::memcpy(m_records.header + m_records.headerGot, data, take);
            m_records.headerGot += take;
            if (m_records.headerGot == kRecordHeader)
                m_records.bodyLeft = (static_cast<size_t>(static_cast<uint8_t>(m_records.header[3])) << 8) |
                                     static_cast<uint8_t>(m_records.header[4]);
        } else {
            take = std::min(size, m_records.bodyLeft);
            m_records.bodyLeft -= take;
        }
        m_records.held += take;
        data += take;
        size -= take;
        // Checked after both branches because a record with an empty body ends with its header.
        // Without the reset the next round would take 0 bytes and the loop would not end.
        if (m_records.headerGot == kRecordHeader && m_records.bodyLeft == 0) m_records = RecordsFollowed{};
    }
}

// How many bytes the first unread frame still lacks, 0 when it is whole. Before the prefix is
// complete only the prefix's rest is known. Example: 10 unread bytes with a length of 300 make a
// whole of 304, so 294 are missing.
size_t WorkstationPeer::MissingBytes() const {
    const std::string_view unread = m_received.Unread();
    if (unread.size() < 4) return 4 - unread.size();
    const size_t whole = 4 + static_cast<size_t>(FrameLength(unread));
    return whole > unread.size() ? whole - unread.size() : 0;
}

void WorkstationPeer::WakeForWholeFrame() {
    // Inside the secure link the bytes on the socket are records: the
    // plaintext the frame lacks takes at least as many bytes of records,
    // less those of an unfinished record that the session holds already
    // (a record is never shorter than its plaintext). At most that much
    // is waited for, so a frame's last record always wakes the peer.
    const size_t missing = MissingBytes();
    // With 294 missing and 105 held, the socket must bring at least 189 more. If the session holds
    // as much as is missing or more, nothing can be said about the rest, and any byte wakes the
    // peer.
    const size_t coming = !m_secure ? missing : missing > m_records.held ? missing - m_records.held : 1;
    SetLowWater(static_cast<int>(std::clamp<size_t>(coming, 1, kMaxLowWater)));
}

void WorkstationPeer::SetLowWater(int bytes) {
    // Saves a system call when the mark stays the same. m_lowWater changes only when the kernel
    // took the value, so a failed call is tried again next time.
    if (bytes == m_lowWater) return;
    if (::setsockopt(m_fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0) m_lowWater = bytes;
}

// Takes the first whole frame off the buffer. The view points into m_received and holds until the
// next call of Room, so it must be used before more is read. A frame of length 0 returns true with
// an empty view.
bool WorkstationPeer::NextFrame(std::string_view& message) {
    const std::string_view unread = m_received.Unread();
    if (unread.size() < 4) return false;
    const uint32_t n = FrameLength(unread);
    // At least four bytes are there, so the subtraction cannot wrap around.
    if (unread.size() - 4 < n) return false;
    message = unread.substr(4, n);
    // Consuming moves no byte: the message stays where it lies.
    m_received.Consume(4 + static_cast<size_t>(n));
    return true;
}

// Turns the plain link into a secure one, as either side. It has to run before messages are
// received: bytes already in m_received would not reach the session.
bool WorkstationPeer::Secure(std::shared_ptr<const SiteLinkKey> key, bool asServer, int timeoutMs) {
    if (m_fd < 0) return false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // A mark left from waiting for a large frame could keep poll asleep over a short handshake
    // message.
    SetLowWater(1);
    m_records = RecordsFollowed{};
    auto session = std::make_unique<SecureSession>(std::move(key), asServer ? SecureSession::Role::Server
                                                                             : SecureSession::Role::Client);
    for (;;) {
        const SecureSession::Step step = session->Handshake();
        std::string out;
        session->TakeOutput(out);
        // Output is sent before the step is judged: the side that finishes may still have its last
        // message to send, and the other side would wait for it.
        if (!out.empty() && !WriteRaw(out)) return false;
        if (step == SecureSession::Step::Failed) return false;
        if (step == SecureSession::Step::Done) break;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, Remaining(deadline)) <= 0) return false;
        char chunk[16384];
        const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        // Handshake bytes are counted too, as this read may end inside a record whose rest comes
        // through ReadSome.
        Follow(chunk, static_cast<size_t>(got));
        session->Received(chunk, static_cast<size_t>(got));
    }
    // Set only now, so that a failed handshake leaves no half-made session behind; the socket
    // stays open in that case.
    m_secure = std::move(session);
    // Records that came with the handshake's last flight.
    return Take(nullptr, 0);
}

// Reads straight from the socket, past the framing and the session, at most 16384 bytes. Time-out,
// end of the link and error all give an empty string.
std::string WorkstationPeer::ReadBytes(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    if (m_fd < 0 || ::poll(&p, 1, timeoutMs) <= 0) return {};
    char chunk[16384];
    const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, 0);
    return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : std::string();
}

bool WorkstationPeer::WriteRaw(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes, so the loop goes on from done. MSG_NOSIGNAL makes
        // a link closed by the other side an error here instead of a SIGPIPE that ends the test.
        const ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool WorkstationPeer::SendRaw(const std::string& message) {
    if (m_fd < 0) return false;
    const uint32_t n = static_cast<uint32_t>(message.size());
    std::string frame;
    // Lowest byte first, as FrameLength reads it: a message of 300 bytes begins with 2C 01 00 00.
    frame.push_back(static_cast<char>(n & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>((n >> 24) & 0xFF));
    // Prefix and message go out in one write; with TCP_NODELAY two writes could leave as two
    // packets.
    return WriteAll(frame + message);
}

// A frame of length 0, which ReceiveInto skips on the other side.
bool WorkstationPeer::SendKeepAlive() { return SendRaw(""); }

bool WorkstationPeer::SendMessage(const std::string& context, const std::string& cmd,
                                  const std::vector<std::string>& params) {
    return SendRaw(Util::BuildMessage(context, cmd, Util::JoinParams(params)));
}

std::optional<Message> WorkstationPeer::Receive(int timeoutMs) {
    Message message;
    if (!ReceiveInto(message, timeoutMs)) return std::nullopt;
    return message;
}

// Fills message with the next frame that is not empty, reusing the strings the caller passes in;
// on false message is unchanged. The deadline holds across keep-alives and partial frames.
bool WorkstationPeer::ReceiveInto(Message& message, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::string_view frame;
        while (NextFrame(frame)) {
            if (frame.empty()) continue;  // empty frames are keep-alives
            Util::SplitMessage(frame, message.context, message.cmd, message.params);
            return true;
        }
        // Looked at only when no whole frame is left, so messages that came before the link closed
        // are still delivered.
        if (m_fd < 0 || m_closed) return false;
        WakeForWholeFrame();
        pollfd p{m_fd, POLLIN, 0};
        // With no time left poll still looks once, so bytes that are already there are read even
        // with timeoutMs 0.
        const int r = ::poll(&p, 1, Remaining(deadline));
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!ReadSome()) {
            m_closed = true;
            return false;
        }
    }
}

// Messages with other commands are taken and dropped on the way; a later call cannot find them.
std::optional<Message> WorkstationPeer::ReceiveCommand(const std::string& cmd, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (auto m = Receive(Remaining(deadline))) {
        if (m->cmd == cmd) return m;
    }
    return std::nullopt;
}

// The end of a link shows only when reading, so messages are received and thrown away until it
// comes.
bool WorkstationPeer::WaitClosed(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_closed && Remaining(deadline) > 0) Receive(Remaining(deadline));
    return m_closed;
}

std::optional<std::string> WorkstationPeer::Hello(const std::string& version, int timeoutMs) {
    if (!SendMessage("", "HELLO", {"QAV", "CLIENT", version})) return std::nullopt;
    auto hello = ReceiveCommand("HELLO", timeoutMs);
    if (!hello) return std::nullopt;
    // The whole parameter text is the challenge; it is not split into fields.
    m_challenge = hello->params;
    return m_challenge;
}

bool WorkstationPeer::Login(const WorkstationInfo& info, int timeoutMs) {
    // The HELLO has at least the patience asked for the login: a loaded
    // service answers the first message late, as it does the login. (With
    // five seconds for it, a loaded host lost a fifth of a hundred
    // workstations of a push before their login, the service's answer
    // on its way.)
    auto challenge = Hello("1.0.0", std::max(timeoutMs, 5000));
    if (!challenge) return false;
    if (!SendMessage("", "LOGIN", LoginFields(info, *challenge))) return false;
    // Other commands are passed over, so a refusal shows as a time-out or a closed link and not as
    // an answer of its own.
    const std::optional<Message> ok = ReceiveCommand("LOGIN_OK", timeoutMs);
    // Kept for the caller; without a "LOGIN_OK" the fields of an earlier login stay.
    if (ok) m_loginOk = ok->Fields();
    return ok.has_value();
}

std::optional<Message> WorkstationPeer::PanelLogin(const std::string& fullUserName, const std::string& executable,
                                                  int timeoutMs) {
    // Both messages go out one after the other. An answer to the "HELLO" is passed over while
    // waiting for "LOGIN_OK".
    if (!SendMessage("", "HELLO", {"QAV", "UI", "1.0.0"})) return std::nullopt;
    if (!SendMessage("", "LOGIN", PanelLoginFields(fullUserName, executable))) return std::nullopt;
    return ReceiveCommand("LOGIN_OK", timeoutMs);
}

std::optional<Message> UdpRequest(const std::string& host, int port, const std::string& context,
                                  const std::string& cmd, const std::vector<std::string>& params, int timeoutMs) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    const std::string data = Util::BuildMessage(context, cmd, Util::JoinParams(params));
    sockaddr_in addr = Ipv4Address(host, port);
    std::optional<Message> reply;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Datagrams may be lost while the server starts: ask again every 200 ms.
    while (!reply && Remaining(deadline) > 0) {
        ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        pollfd p{fd, POLLIN, 0};
        // The last wait is cut to what is left: 950 ms into a time-out of 1000 it lasts 50 ms, not
        // 200.
        const int wait = Remaining(deadline) < 200 ? Remaining(deadline) : 200;
        if (::poll(&p, 1, wait) > 0) {
            char buffer[65536];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            // An empty datagram is no reply; the request is sent again.
            if (got > 0) reply = Parse(std::string(buffer, static_cast<size_t>(got)));
        }
    }
    ::close(fd);
    return reply;
}

int FreePort() { return FreeTcpUdpPort(); }

// Opens a TCP connection that belongs to another user. A forked child changes its ids, so this
// process keeps its own, then connects and passes the open socket back over a local socket pair.
// The process needs the right to change its ids. The caller owns the returned descriptor; -1 means
// that it failed.
int ConnectAsUid(uint32_t uid, uint32_t gid, const std::string& host, int port) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    // Made before the fork: in a child of a process with several threads, library code could wait
    // for a lock that no thread there will release.
    sockaddr_in addr = Ipv4Address(host, port);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on.
        int fd = -1;
        // The user id changes last, because without the old one the process may no longer change
        // its groups. The direct system calls also avoid the C library's versions, which try to
        // change every thread of the process.
        if (::syscall(SYS_setgroups, 0, nullptr) == 0 && ::syscall(SYS_setresgid, gid, gid, gid) == 0 &&
            ::syscall(SYS_setresuid, uid, uid, uid) == 0) {
            fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd = -1;
        }
        // The byte is sent either way, 1 with a socket and 0 without, so that the parent hears of
        // a failed connect too.
        char byte = fd >= 0 ? 1 : 0;
        iovec io{&byte, 1};
        char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        if (fd >= 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&msg);
            header->cmsg_level = SOL_SOCKET;
            // SCM_RIGHTS makes the kernel give the parent a descriptor of its own for the same
            // connection, which lives on when the child exits.
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof(int));
        }
        ::sendmsg(pair[1], &msg, 0);
        ::_exit(0);
    }
    ::close(pair[1]);
    int received = -1;
    if (child > 0) {
        char byte = 0;
        iovec io{&byte, 1};
        char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr msg{};
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        // The close-on-exec flag does not travel with a descriptor, so it is asked for again here.
        if (::recvmsg(pair[0], &msg, MSG_CMSG_CLOEXEC) > 0 && byte == 1) {
            cmsghdr* header = CMSG_FIRSTHDR(&msg);
            if (header && header->cmsg_type == SCM_RIGHTS) std::memcpy(&received, CMSG_DATA(header), sizeof(int));
        }
        // Collects the ended child, which would otherwise stay behind as a zombie.
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    ::close(pair[0]);
    return received;
}

// The host must be an IPv4 address in dotted form; names are not looked up.
sockaddr_in Ipv4Address(const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
    return addr;
}

}  // namespace Probe
