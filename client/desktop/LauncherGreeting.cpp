/*
 * Opens the launcher's link to the client service on this machine ahead of the form, and does the
 * first exchange on it with plain sockets and time limits. Send connects, checks the listener,
 * sends hello and login, gathers the replies up to the end of the frontend list and then asks for
 * the frontend's start. The result waits in one process-wide Link until Take hands the socket and
 * the gathered messages on. A failure on the way closes the socket and leaves nothing held.
 */
#include "LauncherGreeting.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "Frame.h"
#include "GlobalsLog.h"
#include "LocalLink.h"
#include "ProgramHooks.h"
#include "ServiceListener.h"
#include "UtilIdentity.h"
#include "UtilMessage.h"
#include "UtilPorts.h"
#include "UtilUserFullName.h"
#include "Win32Client.h"

namespace {
using Clock = std::chrono::steady_clock;

// Waits until fd is ready for events or the deadline passes.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        // Worked out anew in each round, so that interrupted waits do not add up beyond the
        // deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd ready{fd, events, 0};
        // A negative timeout would make poll wait without end; a deadline passed 5 ms ago gives
        // -5, raised to 0, and so one immediate look.
        const int got = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left)));
        if (got < 0 && errno == EINTR) continue;
        // An error or hang-up reported without the wanted event counts as not ready.
        return got == 1 && (ready.revents & events) != 0;
    }
}

bool ConnectWithin(int fd, const sockaddr_in& address, int32_t limitMs) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    // The socket is non-blocking, so a connect still under way reports EINPROGRESS; other errors
    // are final.
    if (errno != EINPROGRESS) return false;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
    return WaitReady(fd, POLLOUT, Clock::now() + std::chrono::milliseconds(limitMs)) &&
           ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The whole of the bytes, or false (a message cut short is none).
bool WriteWhole(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a link closed by the other side into an error return instead of a
        // SIGPIPE that would end the process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer is given up to a second to drain; the limit applies to each wait, not
        // to the whole write.
        if (n < 0 && errno == EAGAIN && WaitReady(fd, POLLOUT, Clock::now() + std::chrono::seconds(1))) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Ended: the link ended or failed before a message began; the form's own
// socket finds that out again and handles it as a loss. CutOff: only part of
// a message came, which no other reader could take up.
enum class Read { Whole, Nothing, Ended, CutOff };

// Exactly size bytes; Nothing when none came by the deadline (the rest, once
// some came, is waited for until later).
Read ReadExactly(int fd, char* into, size_t size, Clock::time_point deadline, Clock::time_point later) {
    size_t got = 0;
    while (got < size) {
        // The first byte must come by deadline; once one is there, the rest has until later.
        if (!WaitReady(fd, POLLIN, got == 0 ? deadline : later)) return got == 0 ? Read::Nothing : Read::CutOff;
        const ssize_t n = ::recv(fd, into + got, size - got, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // recv returns 0 when the other side has closed; after part of the bytes that is a cut,
        // before them a plain end.
        if (n <= 0) return got == 0 ? Read::Ended : Read::CutOff;
        got += static_cast<size_t>(n);
    }
    return Read::Whole;
}

// One whole framed message; Nothing when none began by the deadline.
Read ReadMessage(int fd, Clock::time_point deadline, std::string& message) {
    // A message that begins just before the deadline still gets this extra time to arrive whole.
    const Clock::time_point later = deadline + std::chrono::milliseconds(LauncherGreeting::kConnectLimitMs);
    char header[4];
    const Read head = ReadExactly(fd, header, sizeof header, deadline, later);
    if (head != Read::Whole) return head;
    const int32_t length = Frame::BytesToLength(header);
    // The header is already consumed, so after an unusable length the start of the next message
    // cannot be found: the link counts as cut off.
    if (length < 0 || static_cast<size_t>(length) > Frame::MaxBuffered) return Read::CutOff;
    message.assign(static_cast<size_t>(length), '\0');
    if (length == 0) return Read::Whole;
    // With the header read, even a body of which nothing came is a cut message, so Nothing and
    // Ended both become CutOff.
    return ReadExactly(fd, message.data(), message.size(), later, later) == Read::Whole ? Read::Whole : Read::CutOff;
}

std::string Text(const LocalLink::Message& message) {
    return Util::BuildMessage("", message.Command, Util::JoinParams(message.Params));
}
}  // namespace

LauncherGreeting::Link& LauncherGreeting::Held() {
    static Link link;
    return link;
}

void LauncherGreeting::Send(int32_t frontendId, const std::string& frontendName) {
    Link& link = Held();
    // A link already held is kept, and a second greeting does nothing.
    if (link.Fd >= 0) return;
    const int fd = OpenCheckedLink();
    if (fd < 0) return;
    Link made;
    made.Fd = fd;
    bool usable = SendMessages(fd, {Text(LocalLink::HelloMessage(LocalLink::RemoteTypeUI)),
                                    Text(LocalLink::UILogin(Util::FullUsername(), Util::UserFullName(),
                                                            Win32::UserLocalSettingsAppDataPath()))}) &&
                  ReadUntilListEnd(made);
    // The start request goes out only if the list's end was seen. If it did not come in time, the
    // link is still held, with StartRequested false.
    if (usable && made.StartRequested)
        usable = SendMessages(fd, {Text(LocalLink::StartFrontendRequest(frontendId, frontendName))});
    if (!usable) {
        ::close(fd);
        return;
    }
    // Until here the descriptor belongs to this function; from now on Held keeps it for Take.
    link = std::move(made);
}

int LauncherGreeting::Take(std::vector<std::string>& received) {
    Link& link = Held();
    const int fd = link.Fd;
    received = std::move(link.Received);
    // Emptied without closing the socket: the descriptor now belongs to the caller.
    link = Link{};
    return fd;
}

int LauncherGreeting::OpenCheckedLink() {
    const int32_t port = Util::LocalPort();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    // As every outgoing link of the programs: reset at once when closed, no
    // delay for small messages.
    const linger resetOnClose{1, 0};
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &resetOnClose, sizeof resetOnClose);
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // The listener is checked on the connected socket before anything is sent, so a refused one
    // receives neither login nor names.
    if (!ConnectWithin(fd, address, kConnectLimitMs) ||
        !ServiceListener::RefusalReason(fd, Globals::Hooks().ServiceName, "client service", port).empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// In one write, traced in the order the service reads them.
bool LauncherGreeting::SendMessages(int fd, const std::vector<std::string>& messages) {
    std::string bytes;
    for (const std::string& message : messages) {
        Globals::MaybeLogProtocolData(message, true, {});
        bytes += Frame::Encode(message);
    }
    return WriteWhole(fd, bytes);
}

bool LauncherGreeting::ReadUntilListEnd(Link& link) {
    // One deadline for the whole list, not a new one for each message.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kListLimitMs);
    for (;;) {
        std::string message;
        const Read read = ReadMessage(link.Fd, deadline, message);
        // No message was begun, so the stream still stands at a message boundary and a later
        // reader can go on from there.
        if (read == Read::Nothing || read == Read::Ended) return true;
        if (read == Read::CutOff) return false;
        std::string context, cmd, data;
        Util::SplitMessage(message, context, cmd, data);
        // The end mark is answered by Send and therefore traced here and not passed on; the
        // messages before it are kept unhandled, in order, for whoever calls Take.
        if (cmd == LocalLink::FrontendListEnd) {
            Globals::MaybeLogProtocolData(message, false, {});
            link.StartRequested = true;
            return true;
        }
        link.Received.push_back(std::move(message));
    }
}
