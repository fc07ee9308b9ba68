#include "LauncherGreeting.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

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
bool ConnectWithin(int fd, const sockaddr_in& address, int32_t limitMs) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd writable{fd, POLLOUT, 0};
    int ready = 0;
    while ((ready = ::poll(&writable, 1, limitMs)) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    return ready == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

// The whole of the bytes, or false (a greeting cut short is no greeting).
bool WriteWhole(int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string Framed(const LocalLink::Message& message) {
    const std::string text = Util::BuildMessage("", message.Command, Util::JoinParams(message.Params));
    Globals::MaybeLogProtocolData(text, true, {});
    return Frame::Encode(text);
}
}  // namespace

int& LauncherGreeting::Held() {
    static int fd = -1;
    return fd;
}

void LauncherGreeting::Send() {
    if (Held() >= 0) return;
    const int fd = OpenCheckedLink();
    if (fd < 0) return;
    if (!SendGreeting(fd)) {
        ::close(fd);
        return;
    }
    Held() = fd;
}

int LauncherGreeting::Take() {
    const int fd = Held();
    Held() = -1;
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
    if (!ConnectWithin(fd, address, kConnectLimitMs) ||
        !ServiceListener::RefusalReason(fd, Globals::Hooks().ServiceName, "client service", port).empty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool LauncherGreeting::SendGreeting(int fd) {
    // One write, traced in the order the service reads them.
    std::string bytes = Framed(LocalLink::HelloMessage(LocalLink::RemoteTypeUI));
    bytes += Framed(LocalLink::UILogin(Util::FullUsername(), Util::UserFullName(), Win32::UserLocalSettingsAppDataPath()));
    return WriteWhole(fd, bytes);
}
