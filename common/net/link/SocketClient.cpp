#include "SocketClient.h"

#include "ErrorRecord.h"
#include "GlobalsErrors.h"
#include "GlobalsLog.h"
#include "SecureSession.h"
#include "SiteLinkKey.h"

SocketClient::SocketClient() {
    m_keepAlive.ThatTime = [this] { OnKeepAlive(); };
    m_keepAlive.SetEnabled(true);
    m_keepAlive.SetInterval(DefaultKeepAliveInterval);
}

SocketClient::~SocketClient() {
    m_keepAlive.SetInterval(0);
    m_life.reset();
    m_retryTimer.reset();
    m_connected = false;
    m_socket.reset();
}

void SocketClient::SetMsgWnd(std::shared_ptr<MessageWindow> window) {
    if (m_socket) RaiseError(382, "SocketClient.MsgWnd", "Property cannot be set at run time");
    m_msgWnd = std::move(window);
}

std::shared_ptr<MessageWindow> SocketClient::Window() {
    if (!m_msgWnd) m_msgWnd = std::make_shared<MessageWindow>();
    return m_msgWnd;
}

void SocketClient::SetRetryInterval(int32_t ms) {
    try {
        if (ms < 1) RaiseError(380, "SocketClient.RetryInterval", "Invalid property value");
        m_retryInterval = ms;
        if (m_retryTimer) m_retryTimer->SetInterval(ms);
    } catch (...) {
        Globals::HandleError("SocketClient.RetryInterval", true);
    }
}

void SocketClient::Init(const std::string& Hostname, int32_t Port, int32_t RetryInterval) {
    try {
        Reset();
        if (RetryInterval < 0) RaiseError(5, "SocketClient.Init", "Invalid procedure call or argument");
        if (RetryInterval > 0) m_retryInterval = RetryInterval;
        m_host = Hostname;
        m_port = Port;
        m_connected = false;
        RetryConnectNow();
    } catch (...) {
        Globals::HandleError("SocketClient.Init");
    }
}

bool SocketClient::Adopt(const std::string& Hostname, int32_t Port, int32_t RetryInterval, int connectedFd) {
    Reset();
    if (RetryInterval > 0) m_retryInterval = RetryInterval;
    m_host = Hostname;
    m_port = Port;
    SocketPtr socket = NewSocket(Window());
    if (!socket->AdoptConnected(connectedFd)) return false;
    m_socket = std::move(socket);
    m_connected = true;
    return true;
}

SocketPtr SocketClient::NewSocket(const std::shared_ptr<MessageWindow>& window) {
    // A new connection starts with nothing of the last one's bytes.
    m_buffer.Clear();
    SocketPtr socket(new Socket);
    socket->SetMsgWnd(window);
    socket->setEventHandler(this, -2);
    return socket;
}

void SocketClient::RetryConnectNow() {
    try {
        if (m_connected) return;
        const auto window = Window();
        if (!Win::IsWindow(window->hWnd())) return;
        if (m_retryTimer) {
            m_retryTimer->SetInterval(0);
            m_retryTimer.reset();
        }
        SocketPtr socket = NewSocket(window);
        if (LinkKey && !m_keyWatch.Started())
            m_keyWatch.Start(LinkKey, [this](const std::shared_ptr<const SiteLinkKey>& now) { DropLinkOfOtherKeys(now); });
        if (LinkKey)
            if (auto key = LinkKey()) socket->SecureWith(std::move(key), m_handshakeLimit);
        // The previous attempt's socket goes (and closes) as the new one takes its place.
        m_socket = std::move(socket);
        m_socket->Connect(m_host, m_port);
    } catch (...) {
        Globals::HandleError("SocketClient.RetryConnectNow");
    }
}

bool SocketClient::RetryConnectSoon() {
    std::weak_ptr<int> life = m_life;
    const uint64_t resets = m_resets;
    if (m_socket) m_socket->Reset();
    m_buffer.Clear();
    if (m_connected) {
        m_connected = false;
        if (ConnectionLost) ConnectionLost();
    } else {
        if (ConnectionRetryFailed) ConnectionRetryFailed();
    }
    // A handler that destroyed, reset or re-initialised the client has
    // decided what comes next.
    if (life.expired() || m_resets != resets) return false;
    auto timer = std::make_unique<CTimer>();
    timer->ThatTime = [this] { OnRetryTimer(); };
    timer->SetInterval(m_retryInterval);
    m_retryTimer = std::move(timer);
    return true;
}

void SocketClient::OnRetryTimer() {
    try {
        RetryConnectNow();
    } catch (...) {
        Globals::HandleError("SocketClient.tmr_ThatTime");
    }
}

void SocketClient::Reconnect() {
    try {
        if (RetryConnectSoon()) RetryConnectNow();
    } catch (...) {
        Globals::HandleError("SocketClient.Reconnect");
    }
}

void SocketClient::Drop() {
    try {
        RetryConnectSoon();
    } catch (...) {
        Globals::HandleError("SocketClient.Drop");
    }
}

void SocketClient::Reset() {
    try {
        ++m_resets;
        m_retryTimer.reset();
        m_connected = false;
        m_host.clear();
        m_port = 0;
        m_buffer.Clear();
        m_socket.reset();
    } catch (...) {
        Globals::HandleError("SocketClient.Reset");
    }
}

void SocketClient::SendData(std::string_view Data) { SendFrame(Data, nullptr); }

void SocketClient::SendData(std::shared_ptr<const std::string> Data) {
    const std::string_view message = Data ? std::string_view(*Data) : std::string_view();
    SendFrame(message, std::move(Data));
}

void SocketClient::SendFrame(std::string_view message, std::shared_ptr<const void> keeper) {
    try {
        if (m_socket && m_socket->State() == Socket::sckConnected) {
            char head[4];
            Frame::WriteLength(static_cast<int32_t>(message.size()), head);
            m_socket->SendData(std::string_view(head, sizeof(head)), message, std::move(keeper));
        } else {
            Globals::LogMessage("SocketClient not connected");
        }
    } catch (...) {
        Globals::HandleError("SocketClient.SendData");
    }
}

void SocketClient::DropLinkOfOtherKeys(const std::shared_ptr<const SiteLinkKey>& now) {
    if (!m_socket || m_socket->State() == Socket::sckDisconnected || !LinkKeyWatch::Outdated(*m_socket, now)) return;
    Globals::LogMessage(std::string("Closing 1") + LinkKeyWatch::LinesText);
    Drop();
}

void SocketClient::OnKeepAlive() {
    try {
        if (m_connected) SendData(std::string_view());
    } catch (...) {
        Globals::HandleError("SocketClient.m_tmrKeepAlive_ThatTime");
    }
}

void SocketClient::Connected(Socket&, int32_t) {
    try {
        m_connected = true;
        if (ConnectionEstablished) ConnectionEstablished();
    } catch (...) {
        Globals::HandleError("SocketClient.SocketEvent_Connected");
    }
}

void SocketClient::Closed(Socket&, int32_t) {
    try {
        RetryConnectSoon();
    } catch (...) {
        Globals::HandleError("SocketClient.SocketEvent_Closed");
    }
}

void SocketClient::Error(Socket& source, int32_t, int32_t number, const std::string& description) {
    try {
        if (number == Socket::ErrSecureLink && &source == m_socket.get()) {
            // Only a peer that proved it is not the key's holder (it holds
            // other keys, or sent bytes the key does not make) is refused;
            // any other failure is a lost link, tried again as one.
            const std::string& cause = source.SecureFailure();
            if (!LinkRefused || SecureSession::ByTheKeysHolder(cause)) {
                Globals::LogMessage(description);
            } else {
                // A handler that reset or re-initialised the client has decided what comes next.
                std::weak_ptr<int> life = m_life;
                const uint64_t resets = m_resets;
                LinkRefused(description);
                if (life.expired() || m_resets != resets) return;
            }
        }
        RetryConnectSoon();
    } catch (...) {
        Globals::HandleError("SocketClient.SocketEvent_Error");
    }
}

void SocketClient::DataReceived(Socket& source, int32_t, std::string_view Data) { BytesCame(source, Data, 0); }

char* SocketClient::ReceiveRoom(Socket& source, int32_t, size_t coming, size_t& wanted, size_t& room) {
    return &source == m_socket.get() ? m_buffer.RestRoom(coming, wanted, room) : nullptr;
}

void SocketClient::DataInRoom(Socket& source, int32_t, size_t size) { BytesCame(source, {}, size); }

void SocketClient::BytesCame(Socket& source, std::string_view Data, size_t inRoom) {
    std::weak_ptr<int> life = m_life;
    try {
        if (&source != m_socket.get()) return;  // a socket this client has given up
        if (inRoom > 0) m_buffer.RestFilled(inRoom);
        else m_buffer.Receive(Data);
        bool handedOut = false;
        for (;;) {
            std::string_view message;
            switch (m_buffer.Next(message)) {
                case FrameBuffer::Result::Overflow:
                    Globals::LogMessage("Input buffer too large, disconnecting");
                    RetryConnectSoon();
                    return;
                case FrameBuffer::Result::BadLength:
                    // A negative length can never become a frame: drop the
                    // link now rather than wait for the buffer to fill.
                    Globals::LogMessage("Invalid frame length, disconnecting");
                    RetryConnectSoon();
                    return;
                case FrameBuffer::Result::NeedMore:
                    // The messages of one receive are handled in one go; the
                    // next receive waits for the loop's next pass, so that a
                    // flood of small messages leaves the loop's other work
                    // (a window, its timers) its turn. Reads that complete no
                    // message (a large frame arriving) go on within the wake.
                    if (handedOut) source.EndWake();
                    return;
                case FrameBuffer::Result::Message:
                    handedOut = true;
                    if (MessageReceived) MessageReceived(message);
                    // Giving the link up emptied the buffer (the rest of this
                    // read went with it).
                    if (life.expired() || &source != m_socket.get()) return;
                    break;
            }
        }
    } catch (...) {
        // The rest of the read must not depend on the socket's buffer.
        if (!life.expired()) m_buffer.KeepRest();
        Globals::HandleError("SocketClient.SocketEvent_DataReceived");
    }
}
