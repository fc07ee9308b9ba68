#include "Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "GlobalsMsgBox.h"
#include "NameLookup.h"
#include "SiteLinkKey.h"

namespace {
bool ValidPort(int32_t port) { return port >= 0 && port < 65535; }

sockaddr_in Ipv4Address(uint32_t address, int32_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = address;
    return sa;
}

// A non-blocking IPv4 socket of the given type for port on localIP (any
// address when empty), made ready by setUp (false with errno set when a call
// fails). The descriptor, or -1 with error set to the errno value.
int OpenLocalSocket(int type, int protocol, int32_t port, const std::string& localIP,
                    const std::function<bool(int fd, const sockaddr_in& local)>& setUp, int& error) {
    uint32_t address = INADDR_ANY;
    if (!ValidPort(port) || (!localIP.empty() && !WinsockModule::ParseAddress(localIP, address))) {
        error = EINVAL;
        return -1;
    }
    const int fd = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
    if (fd < 0 || !setUp(fd, Ipv4Address(address, port))) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

int32_t LocalPortOf(int fd) {
    sockaddr_in sa{};
    socklen_t len = sizeof(sa);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return 0;
    return ntohs(sa.sin_port);
}

[[noreturn]] void RaiseSocketError(int32_t number, const std::string& source, const std::string& description) {
    RaiseError(number, source, description);
}
}  // namespace

Socket::Socket() = default;

Socket::~Socket() {
    m_life.End();
    m_handler = nullptr;
    Reset();
    m_msgWnd.reset();
}

void Socket::Release(Socket* socket) {
    if (!socket) return;
    if (socket->m_life.InUse()) {
        socket->m_handler = nullptr;
        socket->m_life.DestroyWhenIdle();
        socket->Reset();
        return;
    }
    delete socket;
}

void Socket::ReportCaughtEventError(const char* eventName) {
    const ErrorRecord error = Globals::CaptureError();
    ReportEventError(eventName, error.Number, error.Description);
}

void Socket::ReportEventError(const char* eventName, int32_t number, const std::string& description) {
    if (!m_handler) return;
    const std::string text =
        "SocketEvent." + std::string(eventName) + " caused error " + std::to_string(number) + ": " + description;
    try {
        m_handler->Error(*this, m_index, number, text);
    } catch (...) {
        const ErrorRecord error = Globals::CaptureError();
        const std::string box = "The SocketEvent.Error() method caused error " + std::to_string(error.Number) + ": " +
                                error.Description + " while handling:\r\n\r\n" + text +
                                "\r\n\r\nThe program will attempt to continue when you click OK";
        Globals::ShowErrorBox("SocketEvent Error", box, "SocketEvent Error: " + box);
    }
}

void Socket::SetMsgWnd(std::shared_ptr<MessageWindow> window) {
    try {
        if (m_state != sckDisconnected)
            RaiseSocketError(ErrAlreadyActive, "Socket.MsgWnd", "Disconnect first before changing the message window");
        m_msgWnd = std::move(window);
    } catch (...) {
        Globals::HandleError("Socket.MsgWnd", true);
    }
}

void Socket::SetProtocol(int32_t newProto) {
    try {
        if (m_state != sckDisconnected)
            RaiseSocketError(ErrAlreadyActive, "Socket.Protocol", "Disconnect first before changing protocol");
        if (newProto != sckTCP && newProto != sckUDP)
            RaiseSocketError(380, "Socket.Protocol", "Invalid property value");
        m_protocol = newProto;
    } catch (...) {
        Globals::HandleError("Socket.Protocol", true);
    }
}

void Socket::setEventHandler(SocketEvent* handler, int32_t Index) {
    m_handler = handler;
    m_index = Index;
}

std::string Socket::StateToString(int32_t state) {
    switch (state) {
        case sckDisconnected: return "Disconnected";
        case sckResolving: return "Resolving";
        case sckConnecting: return "Connecting";
        case sckConnected: return "Connected";
        case sckListening: return "Listening";
        case sckOpen: return "Open";
        default:
            // Only a caller's wrong argument gets here.
            Globals::LogMessage("Unknown state " + std::to_string(state) + " in Socket.StateToString");
            Globals::Terminate(1);
    }
}

void Socket::RequireTCP(const char* operation) const {
    if (m_protocol != sckTCP)
        RaiseSocketError(ErrWrongProtocol, std::string("Socket.") + operation,
                         "This operation is only supported on TCP sockets");
}

void Socket::RequireUDP(const char* operation) const {
    if (m_protocol != sckUDP)
        RaiseSocketError(ErrWrongProtocol, std::string("Socket.") + operation,
                         "This operation is only supported on UDP sockets");
}

void Socket::RequireIdle(const char* operation) const {
    if (m_fd != -1 || m_lookup != 0)
        RaiseSocketError(ErrAlreadyActive, std::string("Socket.") + operation,
                         "An operation is already active: You must disconnect first");
}

void Socket::SetState(int32_t state) {
    if (state == m_state) return;
    m_state = state;
    const std::string name = StateToString(state);
    Raise("StateChanged", [&](SocketEvent& h) { h.StateChanged(*this, m_index, state, name); });
}

void Socket::InitHwnd() {
    if (m_msgWnd) return;
    m_msgWnd = std::make_shared<MessageWindow>();
}

void Socket::Attach(int fd, bool watchWrite) {
    m_fd = fd;
    m_life.NextConnection();
    m_secureLink.ConnectionOpened();
    m_readHolds = 0;
    m_kernelEmptied = false;
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    m_readWatched = true;
    QObject::connect(m_readNotifier, &QSocketNotifier::activated,
                     [later = SocketLife::Later(m_life, "Socket.WinsockProc"), this] { later([this] { ReadableEvent(); }); });
    if (watchWrite) MakeWriteNotifier();
}

void Socket::MakeWriteNotifier() {
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write);
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated,
                     [later = SocketLife::Later(m_life, "Socket.WinsockProc"), this] { later([this] { OnWritable(); }); });
}

void Socket::WatchWrite(bool on) {
    // The write notifier is made the first time the kernel takes no more:
    // most links never fill their send buffer, and a server holds
    // thousands of them. Before Attach and after the close there is none.
    if (!m_writeNotifier) {
        if (on && m_readNotifier) MakeWriteNotifier();
        return;
    }
    if (m_writeNotifier->isEnabled() != on) m_writeNotifier->setEnabled(on);
}

void Socket::WatchRead(bool on) {
    // Its own flag, not the notifier's: the notifier lies apart from the
    // socket, and in a storm each hold fetched it from memory.
    if (!m_readNotifier || m_readWatched == on) return;
    m_readWatched = on;
    m_readNotifier->setEnabled(on);
}

void Socket::CloseHandle() {
    // The notifiers may be the ones whose signal is running: disable them now
    // and let the event loop delete them.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    m_readWatched = false;
    m_secureLink.DescriptorClosing();
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
    m_life.NextConnection();
    // What was not sent goes with the connection, and so do its completions.
    m_sendPath.ConnectionClosed();
    m_secureLink.ConnectionClosed();
}

void Socket::PauseNotifications(int32_t ms) {
    if (!m_readNotifier) return;
    HoldReading(ReadHold::Pause, true);
    QTimer::singleShot(ms, [later = SocketLife::Later(m_life, "Socket.WinsockProc"), this] {
        later([this] { HoldReading(ReadHold::Pause, false); });
    });
}

void Socket::KernelFull() {
    m_writeBlocked = true;
    WatchWrite(true);
}

void Socket::RaiseSendProgress(size_t sent, size_t remaining) {
    Raise("SendProgress", [&](SocketEvent& h) {
        h.SendProgress(*this, m_index, static_cast<int32_t>(sent), static_cast<int32_t>(remaining));
    });
}

void Socket::StartWake() {
    m_wakeEnded = false;
    m_readOfWake = 0;
}

void Socket::HandUp(std::string_view data) {
    ++m_readOfWake;
    Raise("DataReceived", [&](SocketEvent& h) { h.DataReceived(*this, m_index, data); });
}

char* Socket::OwnersRoom(size_t coming, size_t& wanted, size_t& room) {
    if (!m_handler) return nullptr;
    try {
        return m_handler->ReceiveRoom(*this, m_index, coming, wanted, room);
    } catch (...) {
        // No room (it could not be made): the plaintext goes the usual way.
        return nullptr;
    }
}

void Socket::HandUpInRoom(size_t size) {
    ++m_readOfWake;
    Raise("DataReceived", [&](SocketEvent& h) { h.DataInRoom(*this, m_index, size); });
}

void Socket::SecureLinkUp() {
    if (m_state == sckConnecting) {
        // The client's end: the link is up only now.
        SetState(sckConnected);
        if (m_state != sckConnected) return;
        Raise("Connected", [&](SocketEvent& h) { h.Connected(*this, m_index); });
    } else {
        Raise("HandshakeDone", [&](SocketEvent& h) { h.HandshakeDone(*this, m_index); });
    }
}

void Socket::RaiseSendComplete() {
    Raise("SendComplete", [&](SocketEvent& h) { h.SendComplete(*this, m_index); });
}

void Socket::SetReading(bool on) { HoldReading(ReadHold::Owner, !on); }

void Socket::SetReadSize(size_t bytes) { m_readSize = std::clamp(bytes, kLeastRead, static_cast<size_t>(kReceiveChunk)); }

void Socket::HoldReading(ReadHold reason, bool held) {
    const auto bit = static_cast<uint8_t>(reason);
    m_readHolds = held ? m_readHolds | bit : m_readHolds & ~bit;
    const bool on = m_readHolds == 0;
    // A hold that finds the kernel emptied by the last receive leaves the
    // descriptor watched: most holds (a link waiting for its turn, a
    // handshake step queued, away on a worker or waiting for the gate) end
    // before its peer sends more, and taking the watch away and back cost
    // the loop two epoll_ctl calls each. What the peer sends meanwhile
    // switches the notifier off at its event (ReadableEvent), unread.
    if (on || !m_kernelEmptied) WatchRead(on);
    // Plaintext the session held back waits for no event of the descriptor.
    if (on && m_secureLink.PlaintextHeld()) ReadSoon();
}

bool Socket::Reading() const { return m_readNotifier && m_readHolds == 0; }

size_t Socket::UnreadInSystem() const {
    int unread = 0;
    if (m_fd < 0 || m_protocol != sckTCP || ::ioctl(m_fd, FIONREAD, &unread) != 0 || unread < 0) return 0;
    return static_cast<size_t>(unread);
}

size_t Socket::UnreadInput() const { return UnreadInSystem() + m_secureLink.InputHeld(); }

int Socket::ListenBacklog() {
    // Read once: the limit is a machine setting that a running service keeps.
    static const int backlog = [] {
        std::ifstream limit("/proc/sys/net/core/somaxconn");
        int value = 0;
        if (limit >> value && value > 0) return value;
        return static_cast<int>(SOMAXCONN);
    }();
    return backlog;
}

void Socket::Reset() {
    SocketLife::Busy busy(m_life);
    m_sendPath.WriteCorkedBeforeClose();
    if (m_fd != -1) {
        m_secureLink.SayCloseNotify();
        CloseHandle();
    }
    if (m_lookup != 0) {
        NameLookup::Cancel(m_lookup);
        m_lookup = 0;
    }
    m_connectPending = false;
    SetState(sckDisconnected);
    m_writeBlocked = false;
}

void Socket::RaiseErrorEvent(int32_t number, const std::string& description) {
    Reset();
    const std::string text = description.empty() ? Win32::GetErrorString(number) : description;
    Raise("Error", [&](SocketEvent& h) { h.Error(*this, m_index, number, text); });
}

void Socket::ConnectionClosed(int32_t error) {
    if (m_fd != -1) CloseHandle();
    if (error != 0) {
        const std::string text = Win32::GetErrorString(error);
        Raise("Error", [&](SocketEvent& h) { h.Error(*this, m_index, error, text); });
    } else {
        Raise("Closed", [&](SocketEvent& h) { h.Closed(*this, m_index); });
    }
}

void Socket::Bind(int32_t LocalPort, const std::string& LocalIP) {
    SocketLife::Busy busy(m_life);
    try {
        InitHwnd();
        RequireIdle("Bind");
        RequireUDP("Bind");
        int error = 0;
        const int fd = OpenLocalSocket(SOCK_DGRAM, 0, LocalPort, LocalIP, [](int fd, const sockaddr_in& sa) {
            const int on = 1;
            const int pktinfo = 1;
            return ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 &&
                   ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 &&
                   ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &pktinfo, sizeof(pktinfo)) == 0;
        }, error);
        if (fd < 0) {
            const int32_t code = WinsockModule::ErrorCode(error);
            RaiseSocketError(code, "Socket.Bind", Win32::GetLastErrorString(code));
        }
        Attach(fd, false);
        SetState(sckOpen);
        m_localPort = LocalPortOf(fd);
    } catch (...) {
        Globals::HandleError("Socket.Bind", true);
    }
}

void Socket::SendTo(const std::string& RemoteHost, int32_t RemotePort, const std::string& Data, const Via& via) {
    SocketLife::Busy busy(m_life);
    try {
        RequireUDP("SendTo");
        if (m_state != sckOpen) RaiseSocketError(ErrInvalidState, "Socket.SendTo", "Operation invalid in this state");
        m_remoteHost = RemoteHost;
        m_remotePort = RemotePort;
        uint32_t address = INADDR_NONE;
        const bool dotted = WinsockModule::ParseAddress(RemoteHost, address);
        m_remoteHostIP = WinsockModule::AddressToText(address);
        if (!dotted && RemoteHost != "255.255.255.255") {
            m_pendingDatagram = Data;
            m_pendingVia = via;
            StartForwardLookup(RemoteHost, true, sckOpen);
            return;
        }
        // One datagram, all of the data; as before, the send's result is not examined.
        sockaddr_in sa = Ipv4Address(address, RemotePort);
        msghdr msg{};
        iovec iov{const_cast<char*>(Data.data()), Data.size()};
        msg.msg_name = &sa;
        msg.msg_namelen = sizeof(sa);
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        if (via.ifIndex != 0 || via.source != 0) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof(control);
            cmsghdr* cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = IPPROTO_IP;
            cm->cmsg_type = IP_PKTINFO;
            cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = via.ifIndex;
            info.ipi_spec_dst.s_addr = via.source;
            std::memcpy(CMSG_DATA(cm), &info, sizeof(info));
        }
        const ssize_t ignored = ::sendmsg(m_fd, &msg, MSG_NOSIGNAL);
        (void)ignored;
        RaiseSendComplete();
    } catch (...) {
        Globals::HandleError("Socket.SendTo", true);
    }
}

void Socket::Connect(const std::string& host, int32_t Port) {
    SocketLife::Busy busy(m_life);
    try {
        InitHwnd();
        RequireTCP("Connect");
        RequireIdle("Connect");
        m_remoteHost = host;
        m_remotePort = Port;
        m_localPort = 0;
        uint32_t address = 0;
        if (!WinsockModule::ParseAddress(host, address)) {
            StartForwardLookup(host, true, sckDisconnected);
            return;
        }
        m_remoteHostIP = WinsockModule::AddressToText(address);
        ConnectTo(m_remoteHostIP, m_remotePort);
    } catch (...) {
        Globals::HandleError("Socket.Connect", true);
    }
}

void Socket::ConnectTo(const std::string& address, int32_t port) {
    if (m_fd != -1) CloseHandle();
    SetState(sckConnecting);
    if (m_state != sckConnecting) return;  // the owner reset or released it meanwhile
    int fd = -1;
    uint32_t ip = 0;
    if (ValidPort(port) && WinsockModule::ParseAddress(address, ip)) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd >= 0) {
            // Closing an outgoing connection resets it at once.
            const linger lg{1, 0};
            const sockaddr_in sa = Ipv4Address(ip, port);
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            if (::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg)) != 0 ||
                (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0 && errno != EINPROGRESS)) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    if (fd < 0) {
        const std::string text = "Error connecting to " + address + ":" + std::to_string(port);
        Raise("Error", [&](SocketEvent& h) { h.Error(*this, m_index, ErrConnecting, text); });
        return;
    }
    Attach(fd, true);
    m_connectPending = true;
    m_localPort = LocalPortOf(fd);
}

void Socket::DNS(const std::string& HostOrIP, bool IsReverse) {
    SocketLife::Busy busy(m_life);
    try {
        InitHwnd();
        RequireIdle("DNS");
        if (IsReverse) {
            m_lookupName = HostOrIP;
            SetState(sckResolving);
            m_reverseAddress = ::inet_addr(HostOrIP.c_str());
            m_lookup = NameLookup::Reverse(
                m_reverseAddress,
                [later = SocketLife::Later(m_life, "Socket.RevDNSProc"), this](int32_t error, const std::string& result) {
                    later([&] { LookupDone(true, error, result); });
                });
            if (m_lookup == 0) SetState(sckDisconnected);
            return;
        }
        uint32_t address = 0;
        if (!WinsockModule::ParseAddress(HostOrIP, address)) {
            StartForwardLookup(HostOrIP, false, sckDisconnected);
            return;
        }
        SetState(sckResolving);
        SetState(sckDisconnected);
        const std::string text = WinsockModule::AddressToText(address);
        Raise("DNSComplete", [&](SocketEvent& h) { h.DNSComplete(*this, m_index, false, text); });
    } catch (...) {
        Globals::HandleError("Socket.DNS", true);
    }
}

void Socket::StartForwardLookup(const std::string& name, bool actionAfter, int32_t stateOnFailure) {
    m_lookupName = name;
    SetState(sckResolving);
    m_actionAfterLookup = actionAfter;
    m_lookup = NameLookup::Forward(
        name, [later = SocketLife::Later(m_life, "Socket.DNSProc"), this](int32_t error, const std::string& result) {
            later([&] { LookupDone(false, error, result); });
        });
    if (m_lookup == 0) {
        // Taken before the state change, whose handlers may make calls of their own.
        const int32_t code = WinsockModule::ErrorCode(errno);
        SetState(stateOnFailure);
        RaiseErrorEvent(code);
    }
}

void Socket::LookupDone(bool reverse, int32_t error, const std::string& result) {
    m_lookup = 0;
    if (reverse) {
        std::string text = result;
        if (error != 0) {
            uint32_t address = 0;
            text = WinsockModule::ParseAddress(m_lookupName, address) ? WinsockModule::AddressToText(address) : "";
        }
        if (text.size() > 256) text.resize(256);
        SetState(sckDisconnected);
        Raise("DNSComplete", [&](SocketEvent& h) { h.DNSComplete(*this, m_index, true, text); });
        return;
    }
    if (error != 0) {
        Reset();
        if (m_actionAfterLookup) {
            m_actionAfterLookup = false;
            RaiseErrorEvent(error, Win32::GetErrorString(error));
        } else {
            Raise("DNSComplete", [&](SocketEvent& h) { h.DNSComplete(*this, m_index, false, std::string()); });
        }
        return;
    }
    if (m_actionAfterLookup) {
        m_actionAfterLookup = false;
        m_remoteHostIP = result;
        if (m_protocol == sckUDP) {
            SetState(sckOpen);
            if (m_state != sckOpen) return;
            const std::string data = std::move(m_pendingDatagram);
            m_pendingDatagram.clear();
            SendTo(m_remoteHostIP, m_remotePort, data, m_pendingVia);
        } else {
            ConnectTo(m_remoteHostIP, m_remotePort);
        }
        return;
    }
    SetState(sckDisconnected);
    Raise("DNSComplete", [&](SocketEvent& h) { h.DNSComplete(*this, m_index, false, result); });
}

void Socket::Listen(int32_t LocalPort, const std::string& LocalIP) {
    SocketLife::Busy busy(m_life);
    try {
        InitHwnd();
        RequireTCP("Listen");
        RequireIdle("Listen");
        m_remoteHost.clear();
        m_remotePort = 0;
        m_localPort = 0;
        int error = 0;
        const int fd = OpenLocalSocket(SOCK_STREAM, IPPROTO_TCP, LocalPort, LocalIP, [](int fd, const sockaddr_in& sa) {
            // Lets a restarted service listen again while old connections of
            // the port linger in TIME_WAIT; two listeners are still refused.
            const int on = 1;
            return ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == 0 &&
                   ::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0 && ::listen(fd, ListenBacklog()) == 0;
        }, error);
        if (fd < 0) {
            const int32_t code = WinsockModule::ErrorCode(error);
            RaiseSocketError(code, "Socket.Listen", Win32::GetErrorString(code) + " (listening on " +
                                                        (LocalIP.empty() ? "0.0.0.0" : LocalIP) + ":" +
                                                        std::to_string(LocalPort) + ")");
        }
        Attach(fd, false);
        m_localPort = LocalPortOf(fd);
        SetState(sckListening);
    } catch (...) {
        Globals::HandleError("Socket.Listen", true);
    }
}

void Socket::Accept(int32_t requestID) {
    SocketLife::Busy busy(m_life);
    try {
        InitHwnd();
        RequireTCP("Accept");
        RequireIdle("Accept");
        sockaddr_in peer{};
        socklen_t len = sizeof(peer);
        const int fd = ::accept4(requestID, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        m_acceptError = fd < 0 ? errno : 0;
        if (fd < 0 && (m_acceptError == EMFILE || m_acceptError == ENFILE || m_acceptError == EAGAIN ||
                       m_acceptError == EWOULDBLOCK || m_acceptError == ECONNABORTED))
            return;
        if (fd < 0) RaiseSocketError(ErrInvalidRequest, "Socket.Accept", "Invalid requestID specified");
        AttachConnected(fd, peer);
    } catch (...) {
        Globals::HandleError("Socket.Accept");
    }
}

bool Socket::AdoptConnected(int fd) {
    SocketLife::Busy busy(m_life);
    InitHwnd();
    RequireTCP("AdoptConnected");
    RequireIdle("AdoptConnected");
    sockaddr_in peer{};
    socklen_t len = sizeof(peer);
    const int flags = fd < 0 ? -1 : ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET ||
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        if (fd >= 0) ::close(fd);
        return false;
    }
    AttachConnected(fd, peer);
    return m_state == sckConnected;
}

void Socket::AttachConnected(int fd, const sockaddr_in& peer) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    Attach(fd, false);
    m_remoteHostIP = WinsockModule::AddressToText(peer.sin_addr.s_addr);
    m_remotePort = ntohs(peer.sin_port);
    m_remoteHost = m_remoteHostIP;
    m_localPort = LocalPortOf(fd);
    SetState(sckConnected);
}

void Socket::SendData(std::string_view head, std::string_view body) { SendData(head, body, nullptr); }

void Socket::SendData(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    SocketLife::Busy busy(m_life);
    try {
        RequireTCP("SendData");
        if (m_state != sckConnected)
            RaiseSocketError(ErrInvalidState, "Socket.SendData", "Operation invalid in this state");
        if (head.empty() && body.empty()) return;
        m_sendPath.Send(head, body, std::move(keeper));
    } catch (...) {
        Globals::HandleError("Socket.SendData");
    }
}

void Socket::OnWritable() {
    SocketLife::Busy busy(m_life);
    if (m_fd == -1) return;
    if (m_connectPending) {
        m_connectPending = false;
        int error = 0;
        socklen_t len = sizeof(error);
        if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
        if (error != 0) {
            RaiseErrorEvent(WinsockModule::ErrorCode(error));
            return;
        }
        if (m_secureLink.Asked()) {
            // The connect's write event came: the handshake writes at once.
            m_writeBlocked = false;
            WatchWrite(false);
            m_secureLink.StartSecureHandshake();
            return;
        }
        // Writing waits for the first write event, as after any connect.
        m_writeBlocked = true;
        SetState(sckConnected);
        if (m_state != sckConnected) return;
        Raise("Connected", [&](SocketEvent& h) { h.Connected(*this, m_index); });
        return;
    }
    m_writeBlocked = false;
    const uint64_t serial = m_life.Serial();
    WriteWhatWaits();
    // The write event stays watched while the kernel takes no more, and
    // only then: turned off and on again at every write event, the loop
    // would update what it watches twice per event (the glib loop pays a
    // heap block and a wake-up of its own for each).
    if (serial == m_life.Serial() && m_fd != -1 && !m_connectPending && !m_writeBlocked) WatchWrite(false);
}

void Socket::WriteWhatWaits() {
    if (m_secureLink.OwnOutputFirst()) {
        // What the session made on its own (the handshake) goes first.
        int error = 0;
        if (!m_secureLink.FlushSecureOutput(error)) {
            if (error != 0) RaiseErrorEvent(WinsockModule::ErrorCode(error));
            return;
        }
        if (!m_secureLink.SecureEstablished()) return;
    }
    m_sendPath.SendOnWriteEvent();
}

void Socket::ReadableEvent() {
    m_kernelEmptied = false;
    if (m_readHolds != 0) {
        // Held while the kernel was empty (HoldReading): what came waits
        // there, unwatched, until the hold ends.
        WatchRead(false);
        return;
    }
    OnReadable();
}

void Socket::Received(ssize_t n, size_t asked) {
    if ((n > 0 && static_cast<size_t>(n) < asked) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
        m_kernelEmptied = true;
}

void Socket::OnReadable() {
    SocketLife::Busy busy(m_life);
    if (m_fd == -1) return;
    if (m_connectPending) {
        // A failed connect can show as readable before it shows as writable.
        OnWritable();
        return;
    }
    if (m_state == sckListening) {
        const int32_t requestID = m_fd;
        Raise("ConnectionRequest", [&](SocketEvent& h) { h.ConnectionRequest(*this, m_index, requestID); });
        return;
    }
    if (m_protocol == sckUDP) {
        char buffer[kMaxDatagram];
        sockaddr_in from{};
        socklen_t len = sizeof(from);
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof(buffer), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &len);
        // A datagram larger than the buffer is not delivered.
        if (n <= 0 || n > kMaxDatagram || m_state != sckOpen) return;
        m_remoteHostIP = WinsockModule::AddressToText(from.sin_addr.s_addr);
        m_remoteHost = m_remoteHostIP;
        m_remotePort = ntohs(from.sin_port);
        const std::string_view data(buffer, static_cast<size_t>(n));
        Raise("DataReceived", [&](SocketEvent& h) { h.DataReceived(*this, m_index, data); });
        return;
    }
    if (m_secureLink.PausedForStep()) return;
    // The client's flights are read as they come, outside the turns of the
    // steps and the gate: each costs a read and a few bytes.
    if (m_secureLink.FlightWanted() && m_state == sckConnected && !m_secureLink.ReadFlight()) return;
    if (Handshaking() && m_state == sckConnected && m_handler && !m_handler->HandshakeStepMayRun(*this, m_index))
        return;
    if (!m_secureLink.PassedHandshakeGate()) return;
    if (m_secureLink.FlightReady()) {
        m_secureLink.TakeHandshakeStep();
        return;
    }
    ReadStream();
}

void Socket::ReadStream() {
    const ReadRoom room;
    char* const buffer = room.Bytes();
    constexpr size_t capacity = kReceiveChunk;
    const uint64_t serial = m_life.Serial();
    StartWake();
    // What the last wake's turn left in the secure session comes first.
    if (m_secureLink.PlaintextHeld()) {
        m_secureLink.DeliverSecurePlaintext(buffer, capacity);
        if (!ReadsOn(serial, true, 0)) return;
    }
    for (int reads = 1;; ++reads) {
        // As much as the owner lets one receive take (the handler of the
        // last may have changed it). A secure link's bulk is read where its
        // session reads the records from (else it would be copied there from
        // the thread's room).
        const size_t wanted = m_readSize;
        size_t asked = wanted;
        char* const room = m_secureLink.StreamRoom(asked);
        const ssize_t n = ::recv(m_fd, room ? room : buffer, asked, 0);
        Received(n, asked);
        if (n > 0 && room) {
            m_secureLink.ReceivedInRoom(static_cast<size_t>(n), buffer, capacity);
            if (!m_secureLink.SecureEstablished() || !ReadsOn(serial, static_cast<size_t>(n) == asked, reads)) return;
            continue;
        }
        if (n > 0 && m_secureLink.Active() && !m_secureLink.StaysPlain(buffer, static_cast<size_t>(n))) {
            m_secureLink.ReceiveSecure(buffer, static_cast<size_t>(n), capacity);
            // Read on as a plain link does while the handshake is done and the turn lasts.
            if (!m_secureLink.SecureEstablished() || !ReadsOn(serial, static_cast<size_t>(n) == wanted, reads)) return;
            continue;
        }
        if (n > 0) {
            if (m_state != sckConnected) return;
            // Handed over where it lies: the framing copies only what it keeps.
            HandUp(std::string_view(buffer, static_cast<size_t>(n)));
            if (!ReadsOn(serial, static_cast<size_t>(n) == wanted, reads)) return;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        StreamEnded(n == 0 ? 0 : errno);
        return;
    }
}

void Socket::StreamEnded(int errnoValue) {
    // A peer of the secure link ends a handshake it turns down with an
    // alert; a link closed or reset in the middle of one was lost, as any
    // link can be, and proves nothing about the peer.
    if (Handshaking()) {
        m_secureLink.SecureLinkFailed(ClosedInHandshake, SecureEnd::Lost);
        return;
    }
    // After the handshake, a peer that closes says so first (close_notify):
    // an end without it is a lost link, or a cut made by someone between.
    m_secureLink.PeerStreamEnded();
    if (m_secureLink.Active() && !m_secureLink.PeerSaidClose()) {
        m_secureLink.SecureLinkFailed(EndedWithoutCloseNotify, SecureEnd::Lost);
        return;
    }
    // End of stream (0) or a failed connection: the close event.
    const int32_t error = errnoValue == 0 ? 0 : WinsockModule::ErrorCode(errnoValue);
    Reset();
    ConnectionClosed(error);
}

bool Socket::ReadsOn(uint64_t serial, bool bufferFilled, int reads) const {
    // A read that did not fill the buffer took all the kernel held: the
    // next would only say so (EAGAIN). Within the budget, the link that is
    // still this connection, open and reading is read again before the loop
    // looks at anything else: a busy stream costs one wake per budget, not
    // one per read, and others wait at most a budget's worth of reads.
    return bufferFilled && reads < kReadsPerWake && !m_wakeEnded && serial == m_life.Serial() && m_fd != -1 &&
           m_state == sckConnected && m_handler && Reading();
}

void Socket::SecureWith(std::shared_ptr<const SiteLinkKey> key, int32_t handshakeLimitMs,
                        PlainPeerRule plainPeerAllowed) {
    SocketSecureLink::PlainPeerRule rule;
    if (plainPeerAllowed) rule = [this, asked = std::move(plainPeerAllowed)] { return asked(*this); };
    m_secureLink.SecureWith(std::move(key), handshakeLimitMs, std::move(rule));
}

bool Socket::Handshaking() const { return m_secureLink.Handshaking(); }

void Socket::ReadSoon() {
    m_life.Post("Socket.WinsockProc", [this] {
        // A link that stopped reading meanwhile reads when it starts again.
        if (Reading()) ReadNow();
    });
}
