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

#include <QCoreApplication>
#include <QMetaObject>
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
#include "HandshakeGate.h"
#include "HandshakeWorkers.h"
#include "NameLookup.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"

namespace WinsockModule {
int32_t ErrorCode(int e) { return Win32::ErrnoToWinsock(e); }

std::string AddressToText(uint32_t address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in, text, sizeof(text)) || !*text) return "255.255.255.255";
    return text;
}

bool ParseAddress(const std::string& text, uint32_t& address) {
    const in_addr_t value = ::inet_addr(text.c_str());
    if (value == INADDR_NONE) return false;
    address = value;
    return true;
}
}  // namespace WinsockModule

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

// Keeps the socket alive while one of its procedures runs; the last one out
// destroys a socket that was released meanwhile.
struct Socket::Busy {
    Socket* s;
    explicit Busy(Socket* socket) : s(socket) { ++s->m_busy; }
    ~Busy() {
        if (--s->m_busy == 0 && s->m_releasePending) {
            s->m_releasePending = false;
            delete s;
        }
    }
    bool Released() const { return s->m_releasePending; }
};

Socket::Socket() : m_self(std::make_shared<Socket*>(this)) {}

Socket::~Socket() {
    *m_self = nullptr;
    m_releasePending = false;
    m_handler = nullptr;
    Reset();
    m_msgWnd.reset();
}

void Socket::Release(Socket* socket) {
    if (!socket) return;
    if (socket->m_busy > 0) {
        socket->m_handler = nullptr;
        socket->m_releasePending = true;
        socket->Reset();
        return;
    }
    delete socket;
}

template <class F>
void Socket::Raise(const char* eventName, F&& call) {
    if (!m_handler) return;
    try {
        call(*m_handler);
    } catch (...) {
        const ErrorRecord error = Globals::CaptureError();
        ReportEventError(eventName, error.Number, error.Description);
    }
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

void Socket::setEventHandler(SocketEvent* handler, int16_t Index) {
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
    m_msgWnd->SetTitle("Socket (auto-create)");
}

void Socket::Attach(int fd, bool watchWrite) {
    m_fd = fd;
    ++m_serial;
    m_streamEnded = false;
    m_secureFailure.clear();
    std::weak_ptr<Socket*> self = m_self;
    m_readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(m_readNotifier, &QSocketNotifier::activated, [self] {
        try {
            if (auto alive = self.lock(); alive && *alive) (*alive)->OnReadable();
        } catch (...) {
            Globals::HandleError("Socket.WinsockProc");
        }
    });
    if (watchWrite) MakeWriteNotifier();
}

void Socket::MakeWriteNotifier() {
    std::weak_ptr<Socket*> self = m_self;
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write);
    QObject::connect(m_writeNotifier, &QSocketNotifier::activated, [self] {
        try {
            if (auto alive = self.lock(); alive && *alive) (*alive)->OnWritable();
        } catch (...) {
            Globals::HandleError("Socket.WinsockProc");
        }
    });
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

void Socket::CloseHandle() {
    // The notifiers may be the ones whose signal is running: disable them now
    // and let the event loop delete them.
    for (QSocketNotifier** notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (!*notifier) continue;
        (*notifier)->setEnabled(false);
        (*notifier)->deleteLater();
        *notifier = nullptr;
    }
    if (m_fd != -1) ::close(m_fd);
    m_fd = -1;
    ++m_serial;
    // What was not sent goes with the connection, and so do its completions.
    m_sendBuffer.Clear();
    m_completionsDue = 0;
    m_partSegmentHeld = false;
    m_segment = 0;
    // The secure session is the connection's: the next one starts afresh.
    LeaveHandshakeGate();
    m_endedSecure = std::move(m_secure);
    m_handshakeAway = false;
    m_readPausedForStep = false;
    std::string().swap(m_secureOut);
    m_secureSent = 0;
    m_securePlain = 0;
}

void Socket::PauseNotifications(int32_t ms) {
    if (!m_readNotifier) return;
    m_readNotifier->setEnabled(false);
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    QTimer::singleShot(ms, [self, serial] {
        auto alive = self.lock();
        if (!alive || !*alive) return;
        Socket* s = *alive;
        if (s->m_serial == serial && s->m_readNotifier) s->m_readNotifier->setEnabled(true);
    });
}

void Socket::SetReading(bool on) {
    if (m_readNotifier && m_readNotifier->isEnabled() != on) m_readNotifier->setEnabled(on);
}

bool Socket::Reading() const { return m_readNotifier && m_readNotifier->isEnabled(); }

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
    Busy busy(this);
    // What waits for a cork, or the part segment a large send held back,
    // leaves before the close, as it would have without either.
    if (m_corked || m_partSegmentHeld) {
        m_corked = false;
        if (m_fd != -1 && m_state == sckConnected) WriteQueueQuietly();
    }
    if (m_fd != -1) {
        SayCloseNotify();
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

void Socket::SayCloseNotify() {
    // A deliberate close of an established secure link says so, so that the
    // peer can tell it from a cut; only when everything sent before it has
    // left (what waits would go with the close anyway).
    if (!m_secure || m_handshakeAway || !m_secure->Established() || m_secure->Failed() || m_secure->PeerEnded() ||
        m_streamEnded || m_state != sckConnected || QueuedBytes() > 0 || SecureOutputWaiting())
        return;
    m_secure->CloseNotify();
    m_secure->TakeOutput(m_secureOut);
    int ignored = 0;
    FlushSecureOutput(ignored);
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
    Busy busy(this);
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
    Busy busy(this);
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
        Raise("SendComplete", [&](SocketEvent& h) { h.SendComplete(*this, m_index); });
    } catch (...) {
        Globals::HandleError("Socket.SendTo", true);
    }
}

void Socket::Connect(const std::string& host, int32_t Port) {
    Busy busy(this);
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
    Busy busy(this);
    try {
        InitHwnd();
        RequireIdle("DNS");
        std::weak_ptr<Socket*> self = m_self;
        if (IsReverse) {
            m_lookupName = HostOrIP;
            SetState(sckResolving);
            m_reverseAddress = ::inet_addr(HostOrIP.c_str());
            m_lookup = NameLookup::Reverse(m_reverseAddress, [self](int32_t error, const std::string& result) {
                if (auto alive = self.lock(); alive && *alive) (*alive)->OnLookupDone(true, error, result);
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
    std::weak_ptr<Socket*> self = m_self;
    m_lookup = NameLookup::Forward(name, [self](int32_t error, const std::string& result) {
        if (auto alive = self.lock(); alive && *alive) (*alive)->OnLookupDone(false, error, result);
    });
    if (m_lookup == 0) {
        // Taken before the state change, whose handlers may make calls of their own.
        const int32_t code = WinsockModule::ErrorCode(errno);
        SetState(stateOnFailure);
        RaiseErrorEvent(code);
    }
}

void Socket::OnLookupDone(bool reverse, int32_t error, const std::string& result) {
    Busy busy(this);
    try {
        LookupDone(reverse, error, result);
    } catch (...) {
        Globals::HandleError(reverse ? "Socket.RevDNSProc" : "Socket.DNSProc");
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
    Busy busy(this);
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
    Busy busy(this);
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
    Busy busy(this);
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
    RefreshSegment(true);
    m_remoteHostIP = WinsockModule::AddressToText(peer.sin_addr.s_addr);
    m_remotePort = ntohs(peer.sin_port);
    m_remoteHost = m_remoteHostIP;
    m_localPort = LocalPortOf(fd);
    SetState(sckConnected);
}

void Socket::SendData(std::string_view head, std::string_view body) { SendData(head, body, nullptr); }

void Socket::SendData(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    Busy busy(this);
    try {
        RequireTCP("SendData");
        if (m_state != sckConnected)
            RaiseSocketError(ErrInvalidState, "Socket.SendData", "Operation invalid in this state");
        if (head.empty() && body.empty()) return;
        if (SendsDirectly(head.size() + body.size())) {
            SendDirectly(head, body, std::move(keeper));
            return;
        }
        m_sendBuffer.Append(head, body, std::move(keeper));
        if (WaitForCork()) return;
        SendSomeData(true, false);
    } catch (...) {
        Globals::HandleError("Socket.SendData");
    }
}

bool Socket::SendsDirectly(size_t bytes) const {
    // A secure link protects a chunk only once the previous chunk's records
    // have all left, and not before its handshake is done.
    const bool secureReady = !m_secure || (SecureEstablished() && !SecureOutputWaiting());
    return m_sendBuffer.Empty() && !m_inSend && !m_writeBlocked && secureReady && m_fd != -1 && !CorkHolds(bytes);
}

namespace {
// The pieces of head and body from offset on, at most limit bytes: count set, bytes returned.
size_t PiecesFrom(std::string_view head, std::string_view body, size_t offset, size_t limit, iovec* pieces,
                  size_t& count) {
    count = 0;
    size_t bytes = 0;
    for (std::string_view piece : {head, body}) {
        if (offset >= piece.size()) {
            offset -= piece.size();
            continue;
        }
        const size_t take = std::min(piece.size() - offset, limit - bytes);
        if (take == 0) break;
        pieces[count++] = iovec{const_cast<char*>(piece.data()) + offset, take};
        bytes += take;
        offset = 0;
    }
    return bytes;
}
}  // namespace

void Socket::SendDirectly(std::string_view head, std::string_view body, std::shared_ptr<const void> keeper) {
    const size_t total = head.size() + body.size();
    // A large send that follows another (a stream) leaves in whole segments
    // now; a part segment at its end waits (kWholeSegmentsFrom). A secure
    // link's records are cut by its session, not by the segments: its sends
    // are protected whole.
    const bool wholeSegments = total >= kWholeSegmentsFrom && !m_secure && FollowsALargeSend();
    if (wholeSegments) RefreshSegment(false);
    const size_t now = wholeSegments && WholeSegments(total) > 0 ? WholeSegments(total) : total;
    size_t taken = 0;
    int error = 0;
    bool blocked = false;
    while (taken < now) {
        iovec pieces[2];
        size_t count = 0;
        const size_t offered = PiecesFrom(head, body, taken, ChunkOf(now - taken), pieces, count);
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = count;
        // More behind this chunk: let the kernel fill whole segments; the last chunk pushes.
        const int more = now - taken > offered ? MSG_MORE : 0;
        ssize_t sent;
        if (m_secure) {
            sent = WriteSecureDirectly(pieces, count, offered);
        } else {
            do {
                sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | more);
            } while (sent < 0 && errno == EINTR);
        }
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) blocked = true;
            else error = errno;
            break;
        }
        taken += static_cast<size_t>(sent);
        // Part of a chunk: the kernel takes no more for now.
        if (static_cast<size_t>(sent) < offered) {
            blocked = true;
            break;
        }
    }
    // The gap to the next send is counted from the end of this one.
    if (total >= kWholeSegmentsFrom) m_lastLargeSend = std::chrono::steady_clock::now();
    if (error != 0) {
        // As a failed write from the buffer: the link goes, and nothing of this send is kept.
        RaiseErrorEvent(WinsockModule::ErrorCode(error));
        return;
    }
    // Only what the kernel did not take is kept (a held body's rest by
    // reference, the rest copied), before any handler runs.
    m_sendBuffer.Append(head.substr(std::min(taken, head.size())), body.substr(taken > head.size() ? taken - head.size() : 0),
                        std::move(keeper));
    if (blocked) {
        m_writeBlocked = true;
        WatchWrite(true);
    } else if (taken < total) {
        HoldPartSegment();
    }
    ReportDirectProgress(taken);
}

void Socket::ReportDirectProgress(size_t taken) {
    // Sends the handlers make meanwhile wait in the buffer behind this one,
    // as they would behind a send from the buffer.
    m_inSend = true;
    for (size_t reported = 0; reported < taken && m_handler;) {
        const size_t chunk = std::min(taken - reported, static_cast<size_t>(kSendChunk));
        reported += chunk;
        const size_t remaining = taken - reported + m_sendBuffer.Size();
        Raise("SendProgress", [&](SocketEvent& h) {
            h.SendProgress(*this, m_index, static_cast<int32_t>(chunk), static_cast<int32_t>(remaining));
        });
    }
    m_inSend = false;
    if (!m_handler || m_fd == -1 || m_state != sckConnected) return;
    if (m_sendBuffer.Empty()) PostSendComplete();
    else if (!m_writeBlocked) SendSomeData(true, false);
}

ssize_t Socket::WriteChunk(size_t limit) {
    if (m_secure) return WriteSecureChunk();
    iovec pieces[kChunkPieces];
    size_t count = 0;
    size_t n = m_sendBuffer.Gather(pieces, kChunkPieces, limit, count);
    // Out of pieces before the limit: the chunk still ends where a segment ends.
    if (n < limit && WholeSegments(n) > 0 && WholeSegments(n) < n)
        n = m_sendBuffer.Gather(pieces, kChunkPieces, WholeSegments(n), count);
    // More queued behind this chunk: let the kernel fill whole segments
    // instead of pushing each chunk on its own; the last chunk pushes.
    const int more = m_sendBuffer.Size() > n ? MSG_MORE : 0;
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = count;
    ssize_t sent;
    do {
        sent = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | more);
    } while (sent < 0 && errno == EINTR);
    return sent;
}

void Socket::DropSent(size_t sent) { m_sendBuffer.Drop(sent); }

bool Socket::FollowsALargeSend() const {
    return std::chrono::steady_clock::now() - m_lastLargeSend < std::chrono::milliseconds(kStreamGapMs);
}

size_t Socket::WholeSegments(size_t bytes) const { return m_segment == 0 ? bytes : bytes - bytes % m_segment; }

size_t Socket::ChunkOf(size_t bytes) const {
    if (bytes <= static_cast<size_t>(kSendChunk)) return bytes;
    // More follows this chunk: it ends where a segment ends.
    const size_t whole = WholeSegments(static_cast<size_t>(kSendChunk));
    return whole > 0 ? whole : static_cast<size_t>(kSendChunk);
}

size_t Socket::WriteLimit(bool final) const {
    const size_t queued = QueuedBytes();
    if (queued > static_cast<size_t>(kSendChunk) || final || !m_partSegmentHeld) return ChunkOf(queued);
    // The rest of a large send, and what joined it: whole segments now, a
    // part segment with the next send or at the loop's next pass.
    return WholeSegments(queued);
}

void Socket::RefreshSegment(bool now) {
    // The kernel's segment grows with the window the peer has shown (on
    // loopback from half a segment to all of it within the first sends);
    // a look costs a call, so a busy link looks once per this many writes.
    constexpr int writesPerLook = 16;
    if (!now && --m_writesBeforeSegmentLook > 0) return;
    m_writesBeforeSegmentLook = writesPerLook;
    int segment = 0;
    socklen_t size = sizeof(segment);
    if (m_fd == -1 || ::getsockopt(m_fd, IPPROTO_TCP, TCP_MAXSEG, &segment, &size) != 0 || segment <= 0) segment = 0;
    m_segment = static_cast<size_t>(segment);
}

void Socket::HoldPartSegment() {
    // The write event comes at the loop's next pass (the link is writable)
    // and writes it, unless a send takes it along first.
    m_partSegmentHeld = true;
    WatchWrite(true);
}

void Socket::SendSomeData(bool postCompletion, bool final) {
    if (m_inSend || QueuedBytes() == 0 || m_writeBlocked) return;
    // The handshake's end sends what waits.
    if (m_secure && !SecureEstablished()) return;
    // No nested send: data queued by a handler meanwhile is sent by this loop.
    m_inSend = true;
    while (m_state == sckConnected) {
        // A secure link's records are cut by its session, not by the segments.
        if (!m_secure) RefreshSegment(false);
        const size_t limit = m_secure ? static_cast<size_t>(kSendChunk) : WriteLimit(final);
        if (limit == 0) {
            HoldPartSegment();
            break;
        }
        const ssize_t sent = WriteChunk(limit);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // What waits now waits for the kernel; its write event writes all of it.
                m_partSegmentHeld = false;
                m_writeBlocked = true;
                WatchWrite(true);
            } else {
                const int32_t code = WinsockModule::ErrorCode(errno);
                m_inSend = false;
                RaiseErrorEvent(code);
                return;
            }
            break;
        }
        DropSent(static_cast<size_t>(sent));
        const size_t remaining = QueuedBytes();
        Raise("SendProgress", [&](SocketEvent& h) {
            h.SendProgress(*this, m_index, static_cast<int32_t>(sent), static_cast<int32_t>(remaining));
        });
        if (QueuedBytes() == 0) {
            m_partSegmentHeld = false;
            if (!m_handler) break;
            if (postCompletion) PostSendComplete();
            else Raise("SendComplete", [&](SocketEvent& h) { h.SendComplete(*this, m_index); });
            break;
        }
    }
    m_inSend = false;
}

namespace {
// The thread's cork: how many SendCork objects are alive, and the sockets
// whose sends wait for the last one's end.
struct Cork {
    int depth = 0;
    std::vector<std::weak_ptr<Socket*>> waiting;
};
Cork& ThreadCork() {
    static thread_local Cork cork;
    return cork;
}
}  // namespace

Socket::SendCork::SendCork() { ++ThreadCork().depth; }

Socket::SendCork::~SendCork() {
    Cork& cork = ThreadCork();
    if (cork.depth > 1) {
        --cork.depth;
        return;
    }
    // Sends made while these go out (a completion's handler) go at once.
    std::vector<std::weak_ptr<Socket*>> waiting;
    waiting.swap(cork.waiting);
    cork.depth = 0;
    for (const auto& weak : waiting)
        if (const auto alive = weak.lock(); alive && *alive) (*alive)->SendCorked();
}

bool Socket::CorkHolds(size_t bytes) const { return ThreadCork().depth > 0 && QueuedBytes() + bytes < kCorkBytes; }

bool Socket::WaitForCork() {
    Cork& cork = ThreadCork();
    if (!CorkHolds(0)) return false;
    if (!m_corked) {
        m_corked = true;
        cork.waiting.push_back(m_self);
    }
    return true;
}

void Socket::WriteQueueQuietly() {
    // As much as the kernel takes now; a failure is the close's to report,
    // so nothing is raised here.
    if (m_secure && !SecureEstablished()) return;
    while (QueuedBytes() > 0) {
        const ssize_t sent = WriteChunk(WriteLimit(true));
        if (sent <= 0) return;
        DropSent(static_cast<size_t>(sent));
    }
}

void Socket::SendCorked() {
    if (!m_corked) return;
    m_corked = false;
    Busy busy(this);
    try {
        SendSomeData(true, true);
    } catch (...) {
        Globals::HandleError("Socket.SendData");
    }
}

void Socket::PostSendComplete() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    // One notice on its way reports every send that completes before it
    // arrives (a posted notice is a heap block: one per send was one per
    // message of a stream).
    if (m_completionsDue++ > 0) return;
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    QMetaObject::invokeMethod(
        app,
        [self, serial] {
            if (auto alive = self.lock(); alive && *alive) (*alive)->OnSendCompleteMessage(serial);
        },
        Qt::QueuedConnection);
}

void Socket::OnSendCompleteMessage(uint64_t serial) {
    Busy busy(this);
    // A notice for a descriptor that has been closed since is not this socket's.
    if (serial != m_serial || m_fd == -1) return;
    // Sends completed by the handlers below post a notice of their own.
    for (size_t due = std::exchange(m_completionsDue, size_t{0}); due > 0 && m_handler && m_fd != -1; --due)
        Raise("SendComplete", [&](SocketEvent& h) { h.SendComplete(*this, m_index); });
}

void Socket::OnWritable() {
    Busy busy(this);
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
        if (m_secureKey) {
            StartSecureHandshake();
            return;
        }
        RefreshSegment(true);
        // Writing waits for the first write event, as after any connect.
        m_writeBlocked = true;
        SetState(sckConnected);
        if (m_state != sckConnected) return;
        Raise("Connected", [&](SocketEvent& h) { h.Connected(*this, m_index); });
        return;
    }
    m_writeBlocked = false;
    const uint64_t serial = m_serial;
    WriteWhatWaits();
    // The write event stays watched while the kernel takes no more, and
    // only then: turned off and on again at every write event, the loop
    // would update what it watches twice per event (the glib loop pays a
    // heap block and a wake-up of its own for each).
    if (serial == m_serial && m_fd != -1 && !m_connectPending && !m_writeBlocked) WatchWrite(false);
}

void Socket::WriteWhatWaits() {
    if (m_secure && (!SecureEstablished() || m_securePlain == 0)) {
        // What the session made on its own (the handshake) goes first.
        int error = 0;
        if (!FlushSecureOutput(error)) {
            if (error != 0) RaiseErrorEvent(WinsockModule::ErrorCode(error));
            return;
        }
        if (!SecureEstablished()) return;
    }
    SendSomeData(false, true);
}

void Socket::OnReadable() {
    Busy busy(this);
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
    if (m_handshakeAway) {
        // The session is a worker's until its step ends; what came waits in the system.
        SetReading(false);
        m_readPausedForStep = true;
        return;
    }
    // The client's first flight is read as it comes, outside the turns of
    // the steps and the gate: it costs a read and a few bytes.
    if (m_secure && m_secure->FirstFlightWanted() > 0 && m_state == sckConnected && !ReadFirstFlight()) return;
    if (Handshaking() && m_state == sckConnected && m_handler && !m_handler->HandshakeStepMayRun(*this, m_index))
        return;
    if (!PassedHandshakeGate()) return;
    if (m_secure && m_secure->FirstFlightReady()) {
        TakeFirstHandshakeStep();
        return;
    }
    ReadStream();
}

namespace {
// The room a stream is read into: the thread's, which every link's reads
// reuse (an idle link keeps none, and a busy stream's reads land in memory
// still in the processor's caches), or one of its own for a read made while
// the thread's is in use (a handler that let the event loop run).
class ReadRoom {
public:
    ReadRoom() {
        Kept& kept = ThreadRoom();
        if (kept.leased) {
            m_own = std::make_unique_for_overwrite<char[]>(Socket::kReceiveChunk);
            m_bytes = m_own.get();
            return;
        }
        if (!kept.bytes) kept.bytes = std::make_unique_for_overwrite<char[]>(Socket::kReceiveChunk);
        kept.leased = true;
        m_bytes = kept.bytes.get();
    }
    ~ReadRoom() {
        if (!m_own) ThreadRoom().leased = false;
    }
    ReadRoom(const ReadRoom&) = delete;
    ReadRoom& operator=(const ReadRoom&) = delete;
    char* Bytes() const { return m_bytes; }

private:
    struct Kept {
        std::unique_ptr<char[]> bytes;
        bool leased = false;
    };
    static Kept& ThreadRoom() {
        static thread_local Kept kept;
        return kept;
    }
    std::unique_ptr<char[]> m_own;
    char* m_bytes = nullptr;
};
}  // namespace

void Socket::ReadStream() {
    const ReadRoom room;
    char* const buffer = room.Bytes();
    constexpr size_t capacity = kReceiveChunk;
    const uint64_t serial = m_serial;
    m_wakeEnded = false;
    m_readOfWake = 0;
    for (int reads = 1;; ++reads) {
        const ssize_t n = ::recv(m_fd, buffer, capacity, 0);
        if (n > 0 && m_secure && !StaysPlain(buffer, static_cast<size_t>(n))) {
            ReceiveSecure(buffer, static_cast<size_t>(n), capacity);
            return;
        }
        if (n > 0) {
            if (m_state != sckConnected) return;
            // Handed over where it lies: the framing copies only what it keeps.
            const std::string_view data(buffer, static_cast<size_t>(n));
            m_readOfWake = reads;
            Raise("DataReceived", [&](SocketEvent& h) { h.DataReceived(*this, m_index, data); });
            if (!ReadsOn(serial, static_cast<size_t>(n) == capacity, reads)) return;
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
        SecureLinkFailed(ClosedInHandshake);
        return;
    }
    // After the handshake, a peer that closes says so first (close_notify):
    // an end without it is a lost link, or a cut made by someone between.
    if (m_secure && !m_secure->PeerEnded()) {
        m_streamEnded = true;
        SecureLinkFailed(EndedWithoutCloseNotify, true);
        return;
    }
    // End of stream (0) or a failed connection: the close event.
    const int32_t error = errnoValue == 0 ? 0 : WinsockModule::ErrorCode(errnoValue);
    m_streamEnded = true;
    Reset();
    ConnectionClosed(error);
}

bool Socket::ReadsOn(uint64_t serial, bool bufferFilled, int reads) const {
    // A read that did not fill the buffer took all the kernel held: the
    // next would only say so (EAGAIN). Within the budget, the link that is
    // still this connection, open and reading is read again before the loop
    // looks at anything else: a busy stream costs one wake per budget, not
    // one per read, and others wait at most a budget's worth of reads.
    return bufferFilled && reads < kReadsPerWake && !m_wakeEnded && serial == m_serial && m_fd != -1 &&
           m_state == sckConnected && m_handler && Reading();
}

// ---------------------------------------------------------------- the secure link

void Socket::SecureWith(std::shared_ptr<const SiteLinkKey> key, int32_t handshakeLimitMs,
                        PlainPeerRule plainPeerAllowed) {
    m_secureKey = std::move(key);
    m_handshakeLimitMs = handshakeLimitMs;
    m_plainPeerAllowed = std::move(plainPeerAllowed);
    // The server's end: the client speaks first, so the session only waits.
    if (m_secureKey && m_fd != -1 && m_state == sckConnected && !m_secure) {
        m_secure = std::make_shared<SecureSession>(m_secureKey, SecureSession::Role::Server);
        ArmHandshakeDeadline();
    }
}

bool Socket::Handshaking() const { return m_secure && (m_handshakeAway || !m_secure->Established()); }

bool Socket::SecureEstablished() const { return m_secure && !m_handshakeAway && m_secure->Established(); }

bool Socket::PassedHandshakeGate() {
    // Only the server's end waits: its session exists from the accept on,
    // in the Connected state, and the client speaks first.
    if (m_handshakeTicket != 0 || !Handshaking() || m_state != sckConnected) return true;
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    const auto wake = [self, serial](uint64_t ticket) {
        // The place is this link's from now on: its bytes are read with the
        // next wake (a first flight already read is taken on at once).
        auto alive = self.lock();
        Socket* s = alive ? *alive : nullptr;
        if (!s || s->m_serial != serial || s->m_handshakeTicket != 0 || !s->Handshaking()) return false;
        s->m_handshakeTicket = ticket;
        s->SetReading(true);
        if (s->m_secure->FirstFlightReady()) s->ReadSoon();
        return true;
    };
    const auto expired = [self, serial](uint64_t ticket) {
        auto alive = self.lock();
        Socket* s = alive ? *alive : nullptr;
        if (s && s->m_serial == serial && s->m_handshakeTicket == ticket) s->HandshakePlaceExpired();
    };
    m_handshakeTicket = HandshakeGate::ForThisThread().Enter(wake, expired);
    if (m_handshakeTicket != 0) return true;
    SetReading(false);
    return false;
}

void Socket::HandshakePlaceExpired() {
    // Taken back for links that waited while this one's peer kept it. A
    // link whose step waits on this end's turn or worker keeps going; one
    // whose peer owes the next flight has HandshakeGate::kOwedMs more to
    // send some of it: a workstation in a storm answers late but answers,
    // and ending its handshake would only bring it back to start again.
    if (!Handshaking() || m_handshakeAway || BytesWaiting()) return;
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    const uint64_t steps = m_handshakeSteps;
    QTimer::singleShot(static_cast<int>(HandshakeGate::kOwedMs), [self, serial, steps] {
        auto alive = self.lock();
        Socket* s = alive ? *alive : nullptr;
        if (!s || s->m_serial != serial || s->m_handshakeSteps != steps) return;
        try {
            s->HandshakeFlightOverdue();
        } catch (...) {
            Globals::HandleError("Socket.HandshakeFlightOverdue");
        }
    });
}

void Socket::HandshakeFlightOverdue() {
    // Nothing of the flight came since the place went: the handshake ends
    // here, and its SSL object with it.
    if (!Handshaking() || m_handshakeAway || BytesWaiting()) return;
    Busy busy(this);
    SecureLinkFailed(HandshakeFlightOverdueCause);
}

bool Socket::BytesWaiting() const {
    int waiting = 0;
    return m_fd != -1 && ::ioctl(m_fd, FIONREAD, &waiting) == 0 && waiting > 0;
}

void Socket::ReadSoon() {
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    QTimer::singleShot(0, [self, serial] {
        auto alive = self.lock();
        Socket* s = alive ? *alive : nullptr;
        if (!s || s->m_serial != serial) return;
        try {
            s->ReadNow();
        } catch (...) {
            Globals::HandleError("Socket.WinsockProc");
        }
    });
}

bool Socket::ReadFirstFlight() {
    const ReadRoom room;
    const size_t wanted = std::min(m_secure->FirstFlightWanted(), static_cast<size_t>(kReceiveChunk));
    const ssize_t n = ::recv(m_fd, room.Bytes(), wanted, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (n <= 0) {
        StreamEnded(n == 0 ? 0 : errno);
        return false;
    }
    if (StaysPlain(room.Bytes(), static_cast<size_t>(n))) {
        const std::string_view data(room.Bytes(), static_cast<size_t>(n));
        m_readOfWake = 1;
        Raise("DataReceived", [&](SocketEvent& h) { h.DataReceived(*this, m_index, data); });
        return false;
    }
    m_secure->Received(room.Bytes(), static_cast<size_t>(n));
    if (m_secure->Failed()) {
        SecureLinkFailed(m_secure->Failure());
        return false;
    }
    return m_secure->FirstFlightReady();
}

void Socket::TakeFirstHandshakeStep() {
    if (!HandOverHandshakeStep()) AdvanceHandshake();
}

void Socket::LeaveHandshakeGate() {
    if (m_handshakeTicket == 0) return;
    HandshakeGate::ForThisThread().Leave(std::exchange(m_handshakeTicket, uint64_t{0}));
}

bool Socket::StaysPlain(const char* data, size_t size) {
    if (!m_plainPeerAllowed) return false;
    const PlainPeerRule rule = std::move(m_plainPeerAllowed);
    m_plainPeerAllowed = nullptr;
    // A TLS client begins with a handshake record (22, then version 3.x); a
    // plain frame that began so would be longer than any first message.
    const bool record = data[0] == 0x16 && (size < 2 || data[1] == 0x03);
    if (record || !rule(*this)) return false;
    LeaveHandshakeGate();
    m_secure.reset();
    m_secureKey.reset();
    m_plainByRule = true;
    return true;
}

std::string Socket::SecureLinkRefusal(const std::string& cause) const {
    return "Secure link with " + m_remoteHostIP + ":" + std::to_string(m_remotePort) + " refused: " + cause;
}

std::string Socket::SecureLinkLoss(const std::string& cause) const {
    return "Secure link with " + m_remoteHostIP + ":" + std::to_string(m_remotePort) + " lost: " + cause;
}

void Socket::StartSecureHandshake() {
    // The state stays Connecting until the handshake is done.
    m_secure = std::make_shared<SecureSession>(m_secureKey, SecureSession::Role::Client);
    m_writeBlocked = false;
    WatchWrite(false);
    ArmHandshakeDeadline();
    AdvanceHandshake();
}

void Socket::ArmHandshakeDeadline() {
    if (m_handshakeLimitMs <= 0) return;
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    const int32_t limit = m_handshakeLimitMs;
    QTimer::singleShot(limit, [self, serial, limit] {
        auto alive = self.lock();
        if (!alive || !*alive) return;
        Socket* s = *alive;
        if (s->m_serial != serial || !s->Handshaking()) return;
        Busy busy(s);
        try {
            s->SecureLinkFailed("no handshake within " + std::to_string(limit) + " ms");
        } catch (...) {
            Globals::HandleError("Socket.HandshakeDeadline");
        }
    });
}

bool Socket::AdvanceHandshake() {
    ++m_handshakeSteps;
    const SecureSession::Step step = m_secure->Handshake();
    m_secure->TakeOutput(m_secureOut);
    if (step == SecureSession::Step::Failed) {
        SecureLinkFailed(m_secure->Failure());
        return false;
    }
    // The client's last flight waits for the first frame, which the
    // Connected handler usually queues: both then go in one segment, and
    // the server wakes once for them.
    const bool lastFlightWaits = step == SecureSession::Step::Done && m_state == sckConnecting;
    if (!lastFlightWaits && !FlushSecureOutputOrFail()) return false;
    if (step == SecureSession::Step::Pending) return false;
    LeaveHandshakeGate();
    SecureHandshakeDone();
    return m_fd != -1 && m_secure;
}

void Socket::SecureHandshakeDone() {
    if (m_state == sckConnecting) {
        // The client's end: the link is up only now.
        SetState(sckConnected);
        if (m_state != sckConnected) return;
        Raise("Connected", [&](SocketEvent& h) { h.Connected(*this, m_index); });
    } else {
        Raise("HandshakeDone", [&](SocketEvent& h) { h.HandshakeDone(*this, m_index); });
    }
    if (m_fd == -1 || !m_secure) return;
    // A corked send takes what waits along when the cork ends.
    if (QueuedBytes() > 0 && WaitForCork()) return;
    if (QueuedBytes() == 0) {
        FlushSecureOutputOrFail();
        return;
    }
    SendSomeData(true, true);
}

bool Socket::FlushSecureOutputOrFail() {
    int error = 0;
    if (FlushSecureOutput(error) || error == 0) return true;
    RaiseErrorEvent(WinsockModule::ErrorCode(error));
    return false;
}

void Socket::SecureLinkFailed(const std::string& cause, bool lost) {
    LeaveHandshakeGate();
    // What the session made for the peer (its alert) goes first when the
    // kernel takes it at once, so that the peer can tell why.
    if (m_secure && !m_handshakeAway) m_secure->TakeOutput(m_secureOut);
    int ignored = 0;
    if (m_fd != -1 && !m_streamEnded) FlushSecureOutput(ignored);
    m_secureFailure = cause;
    RaiseErrorEvent(ErrSecureLink, lost ? SecureLinkLoss(cause) : SecureLinkRefusal(cause));
}

bool Socket::FlushSecureOutput(int& error) {
    error = 0;
    while (SecureOutputWaiting()) {
        ssize_t sent;
        do {
            sent = ::send(m_fd, m_secureOut.data() + m_secureSent, m_secureOut.size() - m_secureSent, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeBlocked = true;
                WatchWrite(true);
            } else {
                error = errno;
            }
            return false;
        }
        m_secureSent += static_cast<size_t>(sent);
    }
    m_secureOut.clear();
    m_secureSent = 0;
    return true;
}

ssize_t Socket::WriteSecureChunk() {
    for (;;) {
        if (SecureOutputWaiting()) {
            const int more = QueuedBytes() > m_securePlain ? MSG_MORE : 0;
            ssize_t sent;
            do {
                sent = ::send(m_fd, m_secureOut.data() + m_secureSent, m_secureOut.size() - m_secureSent,
                              MSG_NOSIGNAL | more);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0) return -1;
            m_secureSent += static_cast<size_t>(sent);
            if (SecureOutputWaiting()) {
                // Part of it left: the kernel takes no more for now.
                errno = EAGAIN;
                return -1;
            }
            // A chunk's worth stays allocated only while links are busy.
            if (m_secureOut.capacity() > 2 * static_cast<size_t>(kSendChunk)) std::string().swap(m_secureOut);
            else m_secureOut.clear();
            m_secureSent = 0;
            if (m_securePlain > 0) {
                const size_t done = m_securePlain;
                m_securePlain = 0;
                return static_cast<ssize_t>(done);
            }
        }
        if (QueuedBytes() == 0) return 0;
        // The session protects the pieces where they lie (only a piece too
        // short for a record of its own is joined with what follows it).
        iovec pieces[kChunkPieces];
        size_t count = 0;
        const size_t n = m_sendBuffer.Gather(pieces, kChunkPieces, static_cast<size_t>(kSendChunk), count);
        if (!m_secure->Write(pieces, count)) {
            errno = EPROTO;
            return -1;
        }
        m_secure->TakeOutput(m_secureOut);
        m_securePlain = n;
    }
}

ssize_t Socket::WriteSecureDirectly(const iovec* pieces, size_t count, size_t offered) {
    // Protected where the caller's bytes lie. Records that do not all leave
    // wait as the buffer's do: they stand for the chunk's plaintext, which
    // the caller then keeps at the front of the send buffer.
    if (!m_secure->Write(pieces, count)) {
        errno = EPROTO;
        return -1;
    }
    m_secure->TakeOutput(m_secureOut);
    m_securePlain = offered;
    return WriteSecureChunk();
}

void Socket::ReceiveSecure(char* buffer, size_t size, size_t capacity) {
    m_secure->Received(buffer, size);
    if (!m_secure->Established()) {
        // The server's end (connected from the accept on) hands its steps over.
        if (m_state == sckConnected && HandOverHandshakeStep()) return;
        if (!AdvanceHandshake()) return;
    }
    DeliverSecurePlaintext(buffer, capacity);
}

bool Socket::HandOverHandshakeStep() {
    struct Result {
        SecureSession::Step step = SecureSession::Step::Pending;
        std::string flight;
    };
    std::weak_ptr<Socket*> self = m_self;
    const uint64_t serial = m_serial;
    std::shared_ptr<SecureSession> session = m_secure;
    auto result = std::make_shared<Result>();
    ++m_handshakeSteps;
    m_handshakeAway = HandshakeWorkers::Instance().Run(
        [session, result] {
            try {
                result->step = session->Handshake();
                session->TakeOutput(result->flight);
            } catch (...) {
                result->step = SecureSession::Step::Failed;
            }
        },
        [self, serial, session, result] {
            auto alive = self.lock();
            Socket* s = alive ? *alive : nullptr;
            // A link closed meanwhile (or another connection) has no use for it.
            if (!s || s->m_serial != serial || s->m_secure != session) return;
            Busy busy(s);
            try {
                s->HandshakeStepEnded(static_cast<int>(result->step), std::move(result->flight));
            } catch (...) {
                Globals::HandleError("Socket.HandshakeStep");
            }
        });
    return m_handshakeAway;
}

void Socket::HandshakeStepEnded(int step, std::string flight) {
    m_handshakeAway = false;
    m_secureOut += flight;
    if (std::exchange(m_readPausedForStep, false)) SetReading(true);
    if (step == static_cast<int>(SecureSession::Step::Failed)) {
        SecureLinkFailed(m_secure->Failed() ? m_secure->Failure() : SecureSession::InternalError);
        return;
    }
    if (!FlushSecureOutputOrFail() || step == static_cast<int>(SecureSession::Step::Pending)) return;
    LeaveHandshakeGate();
    SecureHandshakeDone();
    if (m_fd == -1 || !m_secure) return;
    // The client's last flight usually brings its first frame along.
    const ReadRoom room;
    DeliverSecurePlaintext(room.Bytes(), kReceiveChunk);
}

void Socket::DeliverSecurePlaintext(char* buffer, size_t capacity) {
    // The plaintext is taken into the same buffer (what came is in the
    // session now) and handed up a buffer's worth at a time, as a plain
    // read hands up what one receive took.
    for (;;) {
        size_t filled = 0;
        long taken = 0;
        while (filled < capacity && (taken = m_secure->Read(buffer + filled, capacity - filled)) > 0)
            filled += static_cast<size_t>(taken);
        if (taken < 0) {
            SecureLinkFailed(m_secure->Failure());
            return;
        }
        if (filled == 0 || m_state != sckConnected) return;
        const std::string_view data(buffer, filled);
        Raise("DataReceived", [&](SocketEvent& h) { h.DataReceived(*this, m_index, data); });
        if (m_fd == -1 || !m_secure || filled < capacity) return;
    }
}
