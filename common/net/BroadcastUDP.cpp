/*
 * Sends and receives UDP messages through one socket for all local interfaces and follows changes
 * of the address table. Init reads the table into m_rows, binds the socket and starts a timer;
 * SendAll and Send choose the interface from m_rows, and DataReceived hands incoming data to
 * MessageReceived. On each timer event OnRecheck compares a fresh table with m_rows and runs Init
 * again when they differ.
 */
#include "BroadcastUDP.h"

#include <netinet/in.h>

#include "ErrorRecord.h"
#include "GlobalsErrors.h"

BroadcastUDP::BroadcastUDP() { Reset(); }

BroadcastUDP::~BroadcastUDP() { Reset(); }

std::shared_ptr<MessageWindow> BroadcastUDP::Window() {
    if (!m_msgWnd) {
        m_msgWnd = std::make_shared<MessageWindow>();
        m_msgWnd->SetTitle("BroadcastUDP (auto-create)");
    }
    return m_msgWnd;
}

bool BroadcastUDP::Usable(const IpAddrRow& row) { return row.address != 0 && row.address != INADDR_NONE; }

bool BroadcastUDP::Init(int32_t Port, int32_t NewLocalIPCheckInterval) {
    try {
        m_localPort = 0;
        m_rows = m_reader();
        m_socket.reset();
        // One socket serves every interface (see the header); with no usable
        // interface there is nothing to open and Init fails.
        bool any = false;
        for (const IpAddrRow& row : m_rows) any = any || Usable(row);
        if (!any) return false;
        SocketPtr socket(new Socket);
        socket->SetMsgWnd(Window());
        socket->setEventHandler(this, 0);
        socket->SetProtocol(Socket::sckUDP);
        socket->Bind(Port, "");
        // The member is set only after Bind has returned, so an exception on the way leaves
        // m_socket empty and the send methods do nothing.
        m_socket = std::move(socket);
        m_localPort = m_socket->LocalPort();
        // With an unchanged interval the timer is kept. OnRecheck depends on that: it runs inside
        // this timer's callback and must not destroy it.
        if (!m_timer || m_timer->Interval() != NewLocalIPCheckInterval) {
            auto timer = std::make_unique<CTimer>();
            timer->ThatTime = [this] { OnRecheck(); };
            timer->SetInterval(NewLocalIPCheckInterval);
            m_timer = std::move(timer);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void BroadcastUDP::Reset() {
    if (m_timer) m_timer->SetInterval(0);
    m_timer.reset();
    m_socket.reset();
    m_rows.clear();
    m_localPort = 0;
}

int32_t BroadcastUDP::NewLocalIPCheckInterval() const {
    // There is no timer before the first successful Init, nor after Reset.
    if (!m_timer) RaiseError(91, "BroadcastUDP.NewLocalIPCheckInterval", "Object variable or With block variable not set");
    return m_timer->Interval();
}

void BroadcastUDP::SendAll(int32_t Port, const std::string& Data) {
    if (!m_socket) return;
    for (const IpAddrRow& row : m_rows) {
        if (!Usable(row)) continue;
        m_socket->SendTo(WinsockModule::AddressToText(row.broadcast), Port, Data, {row.ifIndex, row.address});
    }
}

void BroadcastUDP::Send(const std::string& IP, int32_t Port, const std::string& Data) {
    if (!m_socket) return;
    uint32_t target = 0;
    // An unreadable address becomes all one bits, which contain every network address, so the
    // first usable interface is chosen.
    if (!WinsockModule::ParseAddress(IP, target)) target = INADDR_NONE;
    for (const IpAddrRow& row : m_rows) {
        if (!Usable(row)) continue;
        // Every bit of the interface's network address set in the target.
        if ((row.network & target) == row.network) {
            m_socket->SendTo(IP, Port, Data, {row.ifIndex, row.address});
            return;
        }
    }
}

void BroadcastUDP::DataReceived(Socket& source, int16_t, const std::string& Data) {
    try {
        if (MessageReceived) MessageReceived(source.RemoteHostIP(), source.RemotePort(), Data);
    } catch (...) {
        Globals::HandleError("BroadcastUDP.SocketEvent_DataReceived");
    }
}

void BroadcastUDP::OnRecheck() {
    try {
        const std::vector<IpAddrRow> rows = m_reader();
        if (rows == m_rows) return;
        const int32_t interval = m_timer ? m_timer->Interval() : 0;
        // The port goes in by value, so Init can clear m_localPort first and still bind to the
        // same port again.
        if (!Init(m_localPort, interval)) {
            // The new table is kept even so: a failed rebuild is not retried.
            m_rows = rows;
            Util::ErrAssert(false, "Failed to reinitialize BroadcastUDP");
            if (m_timer) m_timer->SetInterval(0);
        }
    } catch (...) {
        Globals::HandleError("BroadcastUDP.tmr_ThatTime");
    }
}
